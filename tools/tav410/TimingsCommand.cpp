// tav410 timings: the driver's timing table and the rows its GOP modes reach.
#include <cstdio>

#include "Cli.h"
#include "Tav410Host.h"

namespace tav410tool {

int TimingsCommand(const Invocation &Call) {
  if (!Call.Args.Positional.empty())
    return Call.UsageError("unexpected argument '" + Call.Args.Positional[0] + "'");
  // Both tables format their rows into this one buffer. snprintf cuts a row that is too long
  // instead of writing past the end.
  char Line[240];
  Call.Out << "row  active       total        hsync start/width/pol  vsync start/width/pol  pixel clock   "
              "refresh    PLL_CONTROL\n";
  for (UINT16 Row = 0; Row < TAV410_TIMING_COUNT; Row++) {
    const TAV410_VIDEO_TIMING &T = mTav410VideoTimings[Row];
    // The rate is worked out in thousandths of a hertz so that integer division keeps three
    // decimals. The product needs 64 bits: PixelClock * 1000 passes 32 bits from about 4.3 MHz. A
    // clock of 25175000 Hz over 800 x 525 gives 59940, printed as 59.940 Hz.
    const uint64_t MilliHz = (uint64_t)T.PixelClock * 1000 / ((uint64_t)T.HorizontalTotal * T.VerticalTotal);
    std::snprintf(
        Line, sizeof(Line),
        "%3u  %4u x %-4u  %4u x %-4u  %4u / %3u / %u         %4u / %2u / %u           %9u Hz  %2u.%03u Hz  "
        "0x%08X",
        Row, T.HorizontalActive, T.VerticalActive, T.HorizontalTotal, T.VerticalTotal, T.HorizontalSyncStart,
        T.HorizontalSyncWidth, T.HorizontalSyncPolarity, T.VerticalSyncStart, T.VerticalSyncWidth,
        T.VerticalSyncPolarity, T.PixelClock, (unsigned)(MilliHz / 1000), (unsigned)(MilliHz % 1000),
        tav410::PllControlWordFor(T.PixelClock));
    Call.Out << Line << "\n";
  }
  Call.Out << "\nGOP mode  resolution  bpp  lookup keys         row\n";
  for (UINT32 Mode = 0; Mode < TAV410_MODE_COUNT; Mode++) {
    const TAV410_VIDEO_MODE &M = mTav410VideoModes[Mode];
    const TAV410_VIDEO_TIMING *T =
        Tav410FindTiming(M.HorizontalResolution, M.VerticalResolution, M.RefreshRate);
    // The text ends without a newline; the row number or "none" below completes it.
    std::snprintf(Line, sizeof(Line), "%8u  %4u x %-4u %2u  %4u, %4u, %2u Hz    ", Mode,
                  M.HorizontalResolution, M.VerticalResolution, M.ColorDepth, M.HorizontalResolution,
                  M.VerticalResolution, M.RefreshRate);
    Call.Out << Line;
    if (T) {
      // T points into mTav410VideoTimings, so the difference is an element index, the same number
      // the first table prints as its row.
      Call.Out << (T - mTav410VideoTimings) << "\n";
    } else {
      Call.Out << "none\n";
    }
  }
  return kExitOk;
}

}  // namespace tav410tool
