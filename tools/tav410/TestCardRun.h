// tav410 run as a library call: the driver in the simulation, the test card, the picture a
// monitor would show, the trace, the summary and the agreement check.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "DriverSession.h"

namespace tav410tool {

struct TestCardRunOptions {
  uint32_t Mode = 0;
  std::string OutDir = "out";
  bool Progress = false;
  // Runs right after the mode set, before the card is drawn (tests disturb the device here).
  std::function<void(DriverSession &)> AfterModeSet;
};

// The picture and trace files a run writes for Mode.
std::string PictureFileName(uint32_t Mode);
std::string TraceFileName(uint32_t Mode);

// Returns the exit code: kExitOk, or kExitFailure with the reason on Err.
int RunTestCard(const TestCardRunOptions &Options, std::ostream &Out, std::ostream &Err);

}  // namespace tav410tool
