// tav410 trace --device-trace FILE and --compare FILE: the QEMU device's trace of the card,
// listed as the host's is, and held against the host simulation's trace of the same mode sets.
#pragma once

#include <string>

#include "Cli.h"

namespace tav410tool {

// FILE, or standard input for "-": listed like the host's trace (without phases), or as CSV.
int ListDeviceTrace(const Invocation &Call, const std::string &File, bool Csv);

// FILE against the host simulation's trace of Start and a SetMode of each other mode, then back
// to mode 0 (TraceComparison.h says what counts as equal); a difference fails.
int CompareDeviceTrace(const Invocation &Call, const std::string &File);

}  // namespace tav410tool
