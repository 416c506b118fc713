// What the targets that run the whole driver share: the simulation set to run fast (the
// simulation's own settings), and the one harness per process that every input runs on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "SimDriverEnvironment.h"

using sim::DeferredFills;
using sim::RunSimulationFast;

// Built on first use and never destroyed: the simulation outlives every input.
template <typename Harness>
int RunOnHarness(const uint8_t *Data, size_t Size) {
  static Harness *TheHarness = new Harness();
  FuzzInput Input(Data, Size);
  TheHarness->Run(Input);
  return 0;
}
