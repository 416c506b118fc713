// The processor halt of the host build. A failed assertion ends in CpuDeadLoop; tests trap
// it with RunTrappingHalt (longjmp back out of the code under test), let it return under
// AssertionsContinue, or, with neither, the process stops with a message.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Library/BaseLib.h"
#include "SimFirmware.h"

namespace sim {

namespace {
std::vector<std::jmp_buf *> gTraps;
bool gAssertionsContinue = false;
uint64_t gHalts = 0;
}  // namespace

// The body runs in a frame of its own so that setjmp's caller holds nothing that a
// longjmp could leave half-updated.
bool RunTrappingHalt(const std::function<void()> &Body) {
  std::jmp_buf Trap;
  gTraps.push_back(&Trap);
  if (setjmp(Trap) != 0) {
    gTraps.pop_back();
    return true;
  }
  Body();
  gTraps.pop_back();
  return false;
}

AssertionsContinue::AssertionsContinue() : Previous_(gAssertionsContinue) {
  gAssertionsContinue = true;
}
AssertionsContinue::~AssertionsContinue() {
  gAssertionsContinue = Previous_;
}

uint64_t HaltCount() {
  return gHalts;
}

}  // namespace sim

void CpuDeadLoop() {
  sim::gHalts++;
  if (sim::gAssertionsContinue) {
    return;
  }
  if (!sim::gTraps.empty()) {
    std::longjmp(*sim::gTraps.back(), 1);
  }
  std::fprintf(stderr, "sim: processor halted (CpuDeadLoop) outside sim::RunTrappingHalt\n");
  if (sim::Firmware *Current = sim::Firmware::CurrentOrNull()) {
    std::fprintf(stderr, "sim: serial output so far:\n%s\n", Current->SerialOutput().c_str());
  }
  std::abort();
}
