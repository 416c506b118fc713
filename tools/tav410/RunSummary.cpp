/*
 * Turns one finished run into a text report and changes nothing. PrintRunSummary looks up the mode
 * and its timing row in the driver's tables, then prints them beside the values measured in the
 * run, so that a difference can be seen by eye. The caller must have filled the whole RunSummary,
 * including the counts, which the trace writer gathers.
 */
#include "RunSummary.h"

#include <cstdio>

#include "ModeAgreement.h"
#include "SynthesizerText.h"
#include "Tav410Host.h"

namespace tav410tool {

namespace {

// Handles text with or without a final newline: "a\nb" and "a\nb\n" both give two indented lines.
// A blank line inside the text is kept, and empty text becomes "(nothing)" so that the heading
// never stands alone.
std::string Indent(const std::string &Text) {
  std::string Out;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    Out += "  " + Text.substr(Start, End - Start) + "\n";
    Start = End + 1;
  }
  return Out.empty() ? "  (nothing)\n" : Out;
}

void PrintCounts(std::ostream &Out, const RunSummary &S) {
  Out << "accesses      BAR 1 reads  BAR 1 writes  HDMI reads  HDMI writes  delay units  vsync waits  BAR 0 "
         "calls\n";
  // The table points into S instead of copying the counts, which is fine for the length of this
  // call.
  const std::pair<std::string, const TraceCounts *> Stages[] = {
      {"Start", &S.Start},
      {"SetMode(" + std::to_string(S.Mode) + ")", &S.SetMode},
      {"test card", &S.TestCard}};
  for (const auto &Stage : Stages) {
    const TraceCounts &C = *Stage.second;
    char Row[160];
    // The widths put each number's last digit under the end of its heading: "BAR 1 reads" ends at
    // column 25, and so does 12 + 1 + 12. Change the two together.
    std::snprintf(Row, sizeof(Row), "%-12s %12llu %13llu %11llu %12llu %12llu %12llu %12llu\n",
                  Stage.first.c_str(), (unsigned long long)C.Bar1Reads, (unsigned long long)C.Bar1Writes,
                  (unsigned long long)C.HdmiReads, (unsigned long long)C.HdmiWrites,
                  (unsigned long long)C.DelayUnits, (unsigned long long)C.VsyncWaits,
                  (unsigned long long)C.Bar0Calls);
    Out << Row;
  }
}

}  // namespace

void PrintRunSummary(std::ostream &Out, const RunSummary &S) {
  // S.Mode is used as an index without a check, so it must be below TAV410_MODE_COUNT; RunTestCard
  // refuses others before it starts.
  const TAV410_VIDEO_MODE &VideoMode = mTav410VideoModes[S.Mode];
  const TAV410_VIDEO_TIMING *Timing =
      Tav410FindTiming(VideoMode.HorizontalResolution, VideoMode.VerticalResolution, VideoMode.RefreshRate);
  Out << "mode " << S.Mode << ": " << VideoMode.HorizontalResolution << " x " << VideoMode.VerticalResolution
      << ", " << VideoMode.ColorDepth << " bits per pixel, " << VideoMode.RefreshRate << " Hz\n";
  if (Timing != nullptr) {
    // Subtracting the start of the table turns the pointer into a row number. This holds only
    // while Tav410FindTiming returns a pointer into that same table.
    Out << "timing row " << (Timing - mTav410VideoTimings) << ": " << Timing->HorizontalTotal << " x "
        << Timing->VerticalTotal << " total, pixel clock " << Timing->PixelClock << " Hz\n";
  } else {
    Out << "timing row: none\n";
  }
  Out << "PLL_CONTROL: " << DescribePllWord(S.PllWord);
  if (Timing != nullptr) Out << ", " << DescribePllError(S.PllWord, Timing->PixelClock);
  Out << "\n";
  PrintCounts(Out, S);
  Out << "serial port:\n" << Indent(S.SerialOutput);
  // GOP's mode information gives its pitch in pixels and has no refresh rate. The pitch is
  // therefore multiplied by 4 bytes, so 640 pixels give 2560, and the rate is taken from the mode
  // table.
  Out << "GOP:     " << S.Gop.HorizontalResolution << " x " << S.Gop.VerticalResolution << ", pitch "
      << S.Gop.PixelsPerScanLine * 4 << " bytes, " << VideoMode.RefreshRate << " Hz\n";
  Out << "scanout: " << DescribeScanout(S.Scanout) << "\n";
  Out << "sink:    " << DescribeSinkMode(S.Sink) << "\n";
  if (!S.PicturePath.empty()) Out << "picture: " << S.PicturePath << "\n";
  Out << "trace:   " << S.TracePath << "\n";
}

}  // namespace tav410tool
