// Turns a raw trace of BAR accesses and delays into lines a board engineer reads against
// the programming model: register names, decoded fields, HDMI core accesses through
// HDMI_PORT folded into one line each, delays and vertical-sync waits summarised in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tav410tool {

struct TraceEvent {
  enum class Kind { Read, Write, Delay };
  Kind Type = Kind::Read;
  uint8_t Bar = 1;
  uint64_t Offset = 0;
  uint32_t Width = 2;  // EFI_PCI_IO_PROTOCOL_WIDTH
  uint64_t Count = 1;
  uint32_t Value = 0;  // the first value moved (the fill value for fill widths)
  uint32_t DelayUnits = 0;

  static TraceEvent Read(uint64_t Offset, uint32_t Value) { return {Kind::Read, 1, Offset, 2, 1, Value, 0}; }
  static TraceEvent Write(uint64_t Offset, uint32_t Value) {
    return {Kind::Write, 1, Offset, 2, 1, Value, 0};
  }
  static TraceEvent Delay(uint32_t Units) { return {Kind::Delay, 0, 0, 0, 0, 0, Units}; }
};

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

std::vector<std::string> AnnotateTrace(const std::vector<TraceEvent> &Events, TraceCounts *Counts = nullptr);

// Lines only in A ("- ") and only in B ("+ "), in trace order, from a longest common
// subsequence of the two; equal lines are left out.
std::vector<std::string> DiffLines(const std::vector<std::string> &A, const std::vector<std::string> &B);

}  // namespace tav410tool
