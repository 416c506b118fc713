// What one mode change costs the chip, counted from the register sequences of the
// programming model rather than from the driver: BAR 1 accesses, HDMI core accesses and
// busy-wait delay units. The benchmark prints these next to what the simulated chip saw.
#pragma once

#include <cstdint>

namespace bench {

struct ChipCost {
  uint64_t Bar1Reads = 0;
  uint64_t Bar1Writes = 0;
  uint64_t HdmiReads = 0;
  uint64_t HdmiWrites = 0;
  uint64_t DelayUnits = 0;

  uint64_t Bar1Accesses() const { return Bar1Reads + Bar1Writes; }
  uint64_t HdmiAccesses() const { return HdmiReads + HdmiWrites; }
};

// DC0_CONTROL bit 11 while channel 0 runs (ENABLE_CONTROL bit 1 and DC0_CONTROL bit 8 set):
// every read of DC0_CONTROL is one step of a frame, low for the first half of the frame's
// reads and high for the rest. Phase is the step the next such read lands on.
struct VsyncSignalShape {
  uint32_t ReadsPerFrame;
  uint32_t Phase;
};

// GOP SetMode from one running mode to another, both with a timing row and a PHY band
// (true of all four modes): channels off from fully on, HDMI transmitter, pixel clock and
// channel 0, the frame-buffer clear (a BAR 0 access, not counted here), channels on. The
// VSYNC_STATUS poll is answered at its first read.
ChipCost ModeChangeCost(VsyncSignalShape Signal);

}  // namespace bench
