// Turns a raw trace of BAR accesses and delays into lines a board engineer reads against
// the programming model: register names, decoded fields, HDMI core accesses through
// HDMI_PORT folded into one line each, delays and vertical-sync waits summarised in place.
#pragma once

#include <cstddef>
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
// The same for an HDMI core register's byte.
std::string DecodeHdmiFields(uint8_t Index, uint8_t Value);
// The HDMI core register's name at an index, or "" when it has none.
std::string HdmiRegisterName(uint8_t Index);
// "HDMI[0x31 HTOTAL_LOW]", or "HDMI[0x44]" for an HDMI core register the map does not know.
std::string HdmiRegisterText(uint8_t Index);

// One access on its own, as a line shows it when nothing folds it with others:
// "DC0_STRIDE <= 0x0A000A00  StrideLow=2560 StrideHigh=2560", "BAR0[0x000000] fill ...".
std::string AccessText(const tx410::Tx410TraceRecord &Access);

// One line of an annotated trace and the accesses it stands for. Accesses are numbered in
// trace order, 1 for the trace's first; a delay line stands for none (both numbers 0).
struct TraceLine {
  std::string Text;
  uint8_t Phase = 0;  // the driver's phase (TAV410_PHASE) the line falls in; 0 before any marker
  uint64_t FirstAccess = 0;
  uint64_t LastAccess = 0;
  uint8_t Bar = 0;  // where the first of its accesses went
  uint64_t Offset = 0;
  // The HDMI core register write the line stands for, where it is one.
  bool HdmiWrite = false;
  uint8_t HdmiIndex = 0;
  uint8_t HdmiValue = 0;
};

// The number the access at Trace[Index] has, or the next access after it has: 1 + the
// accesses before it.
uint64_t AccessNumberAt(const std::vector<tx410::Tx410TraceRecord> &Trace, size_t Index);

// The lines of Trace[From, To), numbered as accesses of the whole Trace. Phase markers print
// nothing (Counts leaves them out too); the phase of a line is the last marker before it in
// the stretch.
std::vector<TraceLine> AnnotateTrace(const std::vector<tx410::Tx410TraceRecord> &Trace,
                                     TraceCounts *Counts = nullptr, size_t From = 0, size_t To = SIZE_MAX);

}  // namespace tav410tool
