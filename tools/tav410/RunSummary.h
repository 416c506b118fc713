// What `tav410 run` prints after the work: the mode, its timing row and synthesizer word, the
// accesses of each stage, the serial port, and the three views of the mode side by side.
#pragma once

#include <ostream>
#include <string>

#include "Protocol/GraphicsOutput.h"
#include "TraceAnnotator.h"
#include "Tx410Scanout.h"

namespace tav410tool {

struct RunSummary {
  uint32_t Mode;
  uint32_t PllWord;  // PLL_CONTROL after the mode set
  TraceCounts Start, SetMode, TestCard;
  std::string SerialOutput;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Gop;
  tx410::ScanoutGeometry Scanout;
  tx410::SinkMode Sink;
  std::string PicturePath;  // "" when no picture was saved
  std::string TracePath;
};

void PrintRunSummary(std::ostream &Out, const RunSummary &Summary);

}  // namespace tav410tool
