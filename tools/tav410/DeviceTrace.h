// The TX410 QEMU device's own trace (`-trace 'tx410_*'`, QEMU's log backend, as `-D FILE`
// writes it beside other log lines): its BAR 1 accesses as trace records the annotator reads
// like the simulation's, the HDMI core access each made, and the display updates between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Tx410Device.h"

namespace tav410tool {

// An HDMI core register access made through HDMI_PORT.
struct HdmiAccess {
  bool Write = false;
  uint8_t Index = 0;
  uint8_t Value = 0;
  bool operator==(const HdmiAccess &Other) const {
    return Write == Other.Write && Index == Other.Index && Value == Other.Value;
  }
};

// A display update at which what the screen shows changed.
struct DisplayUpdate {
  uint64_t AccessesBefore = 0;  // BAR 1 accesses of the trace before it
  std::string Text;             // "channel on 640x480 pitch 2560 format 2"
};

struct DeviceTrace {
  std::vector<tx410::Tx410TraceRecord> Accesses;  // BAR 1, 32-bit, in the device's order
  std::vector<uint64_t> Lines;                    // the file's line of each access (1 = first)
  std::vector<std::optional<HdmiAccess>> Hdmi;    // the HDMI core access each one made
  std::vector<DisplayUpdate> Updates;
};

// Reads Text, a QEMU log. Lines that are not the device's events (guest errors, other events)
// are passed over; each event may carry QEMU's "PID@SECONDS.MICROSECONDS:" in front. Empty on
// success, else what is wrong, beginning with "line N: " where a line is at fault: an event of
// the device that does not read as the trace format has it (a cut-off one included), a register
// name the chip's map does not give that place, an HDMI access that no HDMI_PORT access made,
// a last line without its end, or a log without any event of the device.
std::string ReadDeviceTrace(const std::string &Text, DeviceTrace &Trace);

// The HDMI core accesses of a trace of BAR 1 accesses as HDMI_PORT makes them: a write with
// the write strobe writes the word's index and data; a read after a write with the read strobe
// reads the register that strobe chose. One entry per record, empty for the others.
std::vector<std::optional<HdmiAccess>> HdmiAccessesOf(const std::vector<tx410::Tx410TraceRecord> &Trace);

}  // namespace tav410tool
