#include "TestCardRun.h"

#include <cstdio>
#include <fstream>

#include "Cli.h"
#include "FramePicture.h"
#include "ModeAgreement.h"
#include "OutputDirectory.h"
#include "Progress.h"
#include "SynthesizerText.h"
#include "Tav410Timings.h"
#include "Tav410VideoModes.h"
#include "TestCard.h"
#include "TraceListing.h"
#include "Tx410Registers.h"

namespace tav410tool {

namespace {

constexpr const char *kPrefix = "tav410 run: ";
// Anything larger is not a picture a TX410 can scan out; refuse rather than allocate it.
constexpr uint64_t kMaxScanoutPixels = 4096ull * 4096;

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

}  // namespace

std::string PictureFileName(uint32_t Mode) {
  return "tav410-mode" + std::to_string(Mode) + ".png";
}

std::string TraceFileName(uint32_t Mode) {
  return "trace-mode" + std::to_string(Mode) + ".txt";
}

int RunTestCard(const TestCardRunOptions &Options, std::ostream &Out, std::ostream &Err) {
  if (Options.Mode >= TAV410_MODE_COUNT) {
    Err << kPrefix << "no mode " << Options.Mode << "\n";
    return kExitFailure;
  }
  const std::string DirProblem = PrepareOutputDirectory(Options.OutDir);
  if (!DirProblem.empty()) {
    Err << kPrefix << DirProblem << "\n";
    return kExitFailure;
  }

  Progress Steps(Err, Options.Progress, 5);
  Steps.Step("loading the driver and starting it on a simulated TX410");
  DriverSession Session;
  const std::string StartProblem = Session.LoadAndStart();
  if (!StartProblem.empty()) {
    Steps.Done();
    Err << kPrefix << StartProblem << "\n";
    return kExitFailure;
  }
  const size_t StartEnd = Session.Mark();

  Steps.Step("setting mode " + std::to_string(Options.Mode));
  EFI_STATUS Status = Session.SetMode(Options.Mode);
  const size_t SetModeEnd = Session.Mark();
  if (EFI_ERROR(Status)) {
    Steps.Done();
    Err << kPrefix << "SetMode(" << Options.Mode << ") failed\n";
    return kExitFailure;
  }
  if (Options.AfterModeSet) Options.AfterModeSet(Session);

  Steps.Step("drawing the test card through Blt");
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = Session.Gop();
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info = *Gop->Mode->Info;
  const TAV410_VIDEO_MODE &VideoMode = mTav410VideoModes[Options.Mode];
  Status = DrawTestCard(Gop, TestCardTitle(Options.Mode, Info.HorizontalResolution, Info.VerticalResolution,
                                           VideoMode.RefreshRate));
  if (EFI_ERROR(Status)) {
    Steps.Done();
    Err << kPrefix << "a test-card Blt failed\n";
    return kExitFailure;
  }
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> GopFrame((size_t)Info.HorizontalResolution *
                                                      Info.VerticalResolution);
  Status = Gop->Blt(Gop, GopFrame.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, Info.HorizontalResolution,
                    Info.VerticalResolution, 0);
  const size_t DrawEnd = Session.Mark();
  if (EFI_ERROR(Status)) {
    Steps.Done();
    Err << kPrefix << "reading the frame back through Blt failed\n";
    return kExitFailure;
  }

  Steps.Step("scanning out what a monitor would show");
  const tx410::ScanoutSource Source = Session.ScanoutSource();
  const tx410::ScanoutGeometry Geometry = tx410::DecodeScanoutGeometry(Source);
  const tx410::SinkMode Sink = tx410::DecodeSinkMode(Source);
  std::vector<std::string> Problems = CompareWithGop(Info, VideoMode.RefreshRate, Geometry, Sink);
  framepicture::Picture Picture;
  const uint64_t PixelCount = (uint64_t)Geometry.Width * Geometry.Height;
  if (PixelCount != 0 && PixelCount <= kMaxScanoutPixels) {
    Picture.Width = Geometry.Width;
    Picture.Height = Geometry.Height;
    Picture.Pixels.resize(PixelCount);
    tx410::ScanOut(Source, Geometry, Picture.Pixels.data(), PixelCount);
  }
  if (Problems.empty()) {
    // Same geometry; now the pixels themselves.
    for (uint32_t Y = 0; Y < Info.VerticalResolution && Problems.empty(); Y++) {
      for (uint32_t X = 0; X < Info.HorizontalResolution; X++) {
        const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &P = GopFrame[(size_t)Y * Info.HorizontalResolution + X];
        const uint32_t Gop = ((uint32_t)P.Red << 16) | ((uint32_t)P.Green << 8) | P.Blue;
        if (Picture.At(X, Y) != Gop) {
          char Text[120];
          std::snprintf(Text, sizeof(Text), "picture: pixel (%u, %u) is 0x%06X on the monitor, 0x%06X in GOP",
                        X, Y, Picture.At(X, Y), Gop);
          Problems.push_back(Text);
          break;
        }
      }
    }
  }

  Steps.Step("writing the picture and the trace");
  const std::string PicturePath = Options.OutDir + "/" + PictureFileName(Options.Mode);
  const std::string TracePath = Options.OutDir + "/" + TraceFileName(Options.Mode);
  if (Picture.Pixels.empty()) {
    Problems.push_back("no picture to save: the scanned-out size is " + std::to_string(Geometry.Width) +
                       " x " + std::to_string(Geometry.Height));
  } else {
    const std::string PngProblem = framepicture::WritePng(PicturePath, Picture);
    if (!PngProblem.empty()) {
      Steps.Done();
      Err << kPrefix << "cannot write " << PicturePath << ": " << PngProblem << "\n";
      return kExitFailure;
    }
  }
  TraceCounts StartCounts, SetModeCounts, DrawCounts;
  const std::vector<tx410::Tx410TraceRecord> Trace = Session.Events(0, DrawEnd);
  const size_t BringUpEnd = EndOfBringUp(Session.Events(0, StartEnd));
  {
    std::ofstream File(TracePath);
    const std::pair<std::string, std::vector<TraceLine>> Sections[] = {
        {"Start: bring-up", AnnotateTrace(Trace, &StartCounts, 0, BringUpEnd)},
        {"Start: SetMode(0)", AnnotateTrace(Trace, &StartCounts, BringUpEnd, StartEnd)},
        {"SetMode(" + std::to_string(Options.Mode) + ")" +
             (Options.Mode == 0 ? ": mode 0 is current, nothing to do" : ""),
         AnnotateTrace(Trace, &SetModeCounts, StartEnd, SetModeEnd)},
        {"test card, scroll and read-back", AnnotateTrace(Trace, &DrawCounts, SetModeEnd, DrawEnd)}};
    for (const auto &Section : Sections) {
      WriteListing(File, Section.first, Section.second);
      File << "\n";
    }
    if (!File) {
      Steps.Done();
      Err << kPrefix << "cannot write " << TracePath << "\n";
      return kExitFailure;
    }
  }
  Steps.Done();

  // The summary.
  const TAV410_VIDEO_TIMING *Timing =
      Tav410FindTiming(VideoMode.HorizontalResolution, VideoMode.VerticalResolution, VideoMode.RefreshRate);
  const uint32_t PllWord = Session.Device().PeekRegister(tx410::PLL_CONTROL::Offset);
  Out << "mode " << Options.Mode << ": " << VideoMode.HorizontalResolution << " x "
      << VideoMode.VerticalResolution << ", " << VideoMode.ColorDepth << " bits per pixel, "
      << VideoMode.RefreshRate << " Hz\n";
  if (Timing != nullptr) {
    Out << "timing row " << (Timing - mTav410VideoTimings) << ": " << Timing->HorizontalTotal << " x "
        << Timing->VerticalTotal << " total, pixel clock " << Timing->PixelClock << " Hz\n";
  } else {
    Out << "timing row: none\n";
  }
  Out << "PLL_CONTROL: " << DescribePllWord(PllWord);
  if (Timing != nullptr) Out << ", " << DescribePllError(PllWord, Timing->PixelClock);
  Out << "\n";
  Out << "accesses      BAR 1 reads  BAR 1 writes  HDMI reads  HDMI writes  delay units  vsync waits  BAR 0 "
         "calls\n";
  const std::pair<std::string, const TraceCounts *> Phases[] = {
      {"Start", &StartCounts},
      {"SetMode(" + std::to_string(Options.Mode) + ")", &SetModeCounts},
      {"test card", &DrawCounts}};
  for (const auto &Phase : Phases) {
    const TraceCounts &C = *Phase.second;
    char Row[160];
    std::snprintf(Row, sizeof(Row), "%-12s %12llu %13llu %11llu %12llu %12llu %12llu %12llu\n",
                  Phase.first.c_str(), (unsigned long long)C.Bar1Reads, (unsigned long long)C.Bar1Writes,
                  (unsigned long long)C.HdmiReads, (unsigned long long)C.HdmiWrites,
                  (unsigned long long)C.DelayUnits, (unsigned long long)C.VsyncWaits,
                  (unsigned long long)C.Bar0Calls);
    Out << Row;
  }
  Out << "serial port:\n" << Indent(Session.Firmware().SerialOutput());
  Out << "GOP:     " << Info.HorizontalResolution << " x " << Info.VerticalResolution << ", pitch "
      << Info.PixelsPerScanLine * 4 << " bytes, " << VideoMode.RefreshRate << " Hz\n";
  Out << "scanout: " << DescribeScanout(Geometry) << "\n";
  Out << "sink:    " << DescribeSinkMode(Sink) << "\n";
  if (!Picture.Pixels.empty()) Out << "picture: " << PicturePath << "\n";
  Out << "trace:   " << TracePath << "\n";
  if (!Problems.empty()) {
    for (const std::string &Problem : Problems)
      Err << kPrefix << "GOP and monitor disagree: " << Problem << "\n";
    return kExitFailure;
  }
  Out << "GOP, scanout and sink agree (size, pitch, refresh, picture)\n";
  return kExitOk;
}

}  // namespace tav410tool
