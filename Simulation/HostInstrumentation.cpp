// What the driver spends in busy-wait delays, which no device could observe, and the phases
// of its work it marks.
#include <utility>

#include "Library/InstrumentationLib.h"
#include "SimFirmware.h"

namespace sim {

namespace {
uint64_t gDelayUnits = 0;
std::function<void(UINT8)> gDelayObserver;
bool gDelaysTakeNoTime = false;
std::function<void(const VOID *, UINT8)> gPhaseObserver;
}  // namespace

uint64_t DelayUnitsSpent() {
  return gDelayUnits;
}
void SetDelayObserver(std::function<void(UINT8 Count)> Observer) {
  gDelayObserver = std::move(Observer);
}
void SetDelaysTakeNoTime(bool NoTime) {
  gDelaysTakeNoTime = NoTime;
}
void SetPhaseObserver(std::function<void(const VOID *Device, UINT8 Phase)> Observer) {
  gPhaseObserver = std::move(Observer);
}

}  // namespace sim

UINT8 InstrumentDelayUnits(UINT8 Count) {
  sim::gDelayUnits += Count;
  if (sim::gDelayObserver) {
    sim::gDelayObserver(Count);
  }
  return sim::gDelaysTakeNoTime ? 0 : Count;
}

void InstrumentPhase(const VOID *Device, UINT8 Phase) {
  if (sim::gPhaseObserver) {
    sim::gPhaseObserver(Device, Phase);
  }
}
