// A mode set as `tav410 trace` shows it, for the listing and the register reference alike: a
// fresh Start, then SetMode(Mode), except for mode 0, whose mode set is Start's own.
#pragma once

#include <string>
#include <vector>

#include "Tx410Device.h"

namespace tav410tool {

struct ModeSetTrace {
  std::vector<tx410::Tx410TraceRecord> Events;  // from Start's first access
  size_t BringUpEnd = 0;                        // the bring-up is Events[0, BringUpEnd)
  size_t ModeSetBegin = 0;                      // the mode set is Events[ModeSetBegin, end)
};

// Empty on success, else what failed.
std::string TraceModeSet(uint32_t Mode, ModeSetTrace &Trace);

}  // namespace tav410tool
