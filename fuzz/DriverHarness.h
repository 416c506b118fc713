// What the targets that run the whole driver share: the simulation set to run fast, and the
// one harness per process that every input runs on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DriverEnvironment.h"
#include "FuzzInput.h"

// The 32 MiB frame-buffer clear recorded per page and completed on first access.
inline sim::Tx410ControllerOptions DeferredFills() {
  sim::Tx410ControllerOptions Options;
  Options.DeferLargeFills = true;
  return Options;
}

// None of this changes what the driver does or sees; it only spends less host time on it.
inline void RunSimulationFast(sim::Firmware &Firmware) {
  // A frame-sized scratch buffer filled whole costs more than the rest of a mode set.
  Firmware.LimitFreshPoolFill(4096);
  Firmware.RecycleLargePoolBlocks(1 << 20);
  // The driver's busy-waits are counted but not spun: they were most of a mode set's time.
  sim::SetDelaysTakeNoTime(true);
}

// Built on first use and never destroyed: the simulation outlives every input.
template <typename Harness>
int RunOnHarness(const uint8_t *Data, size_t Size) {
  static Harness *TheHarness = new Harness();
  FuzzInput Input(Data, Size);
  TheHarness->Run(Input);
  return 0;
}
