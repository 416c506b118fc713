// Turns a raw trace of BAR accesses and delays into lines a board engineer reads against
// the programming model: register names, decoded fields, HDMI core accesses through
// HDMI_PORT folded into one line each, delays and vertical-sync waits summarised in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tx410Device.h"

namespace tav410tool {

// Figures over a stretch of trace, for summaries.
struct TraceCounts {
  uint64_t Bar1Reads = 0;
  uint64_t Bar1Writes = 0;
  uint64_t Bar0Calls = 0;
  uint64_t HdmiReads = 0;   // HDMI core register reads through HDMI_PORT
  uint64_t HdmiWrites = 0;  // HDMI core register writes, latched ones included
  uint64_t DelayUnits = 0;
  uint64_t VsyncWaits = 0;
};

// The register's name at a BAR 1 offset, or "" when it has none.
std::string RegisterName(uint64_t Offset);
// The register's fields decoded from a value, e.g. "ActiveMinusOne=639 TotalMinusOne=799"
// (only the fields that are not zero); "" if none.
std::string DecodeFields(uint64_t Offset, uint32_t Value);

// The lines of a trace; phase markers print nothing (Counts leaves them out too).
std::vector<std::string> AnnotateTrace(const std::vector<tx410::Tx410TraceRecord> &Records,
                                       TraceCounts *Counts = nullptr);

// Lines only in A ("- ") and only in B ("+ "), in trace order, from a longest common
// subsequence of the two; equal lines are left out.
std::vector<std::string> DiffLines(const std::vector<std::string> &A, const std::vector<std::string> &B);

}  // namespace tav410tool
