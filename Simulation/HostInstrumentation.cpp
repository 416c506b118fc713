// What the driver spends in busy-wait delays, which no device could observe.
#include <utility>

#include "Library/InstrumentationLib.h"
#include "SimFirmware.h"

namespace sim {

namespace {
uint64_t gDelayUnits = 0;
std::function<void(UINT8)> gDelayObserver;
}  // namespace

uint64_t DelayUnitsSpent() {
  return gDelayUnits;
}
void SetDelayObserver(std::function<void(UINT8 Count)> Observer) {
  gDelayObserver = std::move(Observer);
}

}  // namespace sim

void InstrumentDelayUnits(UINT8 Count) {
  sim::gDelayUnits += Count;
  if (sim::gDelayObserver) {
    sim::gDelayObserver(Count);
  }
}
