/*
 * Runs the driver on a simulated device and checks the frame from two sides: what GOP reports and
 * reads back, and what the device would send to a monitor. DriveTestCard does the GOP side and
 * marks where each stage ends in the trace; ScanOutMonitor decodes the other side from the
 * device's state. RunTestCard compares the two, writes the picture and the trace, then prints the
 * summary. Driver and file failures end the run at once, while disagreements are collected and
 * reported last, so the files are there to look at.
 */
#include "TestCardRun.h"

#include <fstream>

#include "Cli.h"
#include "FramePicture.h"
#include "ModeAgreement.h"
#include "OutputDirectory.h"
#include "Progress.h"
#include "RunSummary.h"
#include "Tav410Host.h"
#include "TestCard.h"
#include "TraceListing.h"
#include "Tx410Registers.h"

namespace tav410tool {

namespace {

constexpr const char *kPrefix = "tav410 run: ";
// Anything larger is not a picture a TX410 can scan out; refuse rather than allocate it.
constexpr uint64_t kMaxScanoutPixels = 4096ull * 4096;

// Where each stage of the run ends in the session's trace.
struct StageEnds {
  // Each stage begins where the one before it ends, so these three marks are enough to divide the
  // trace.
  size_t Start = 0;
  size_t SetMode = 0;
  size_t TestCard = 0;
};

// GOP's side of the run: Start, the mode set, the test card and the frame read back through
// Blt into GopFrame. Empty on success, else what failed.
std::string DriveTestCard(const TestCardRunOptions &Options, Progress &Steps, DriverSession &Session,
                          StageEnds &Ends, std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> &GopFrame) {
  Steps.Step("loading the driver and starting it on a simulated TX410");
  const std::string StartProblem = Session.LoadAndStart();
  if (!StartProblem.empty()) return StartProblem;
  Ends.Start = Session.Mark();

  Steps.Step("setting mode " + std::to_string(Options.Mode));
  EFI_STATUS Status = Session.SetMode(Options.Mode);
  // The mark is taken before the status is checked, so it covers the accesses of a failed mode set
  // too.
  Ends.SetMode = Session.Mark();
  if (EFI_ERROR(Status)) return "SetMode(" + std::to_string(Options.Mode) + ") failed";
  // Calling an empty std::function throws, so the hook is tested first.
  if (Options.AfterModeSet) Options.AfterModeSet(Session);

  Steps.Step("drawing the test card through Blt");
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = Session.Gop();
  // A copy, taken after the mode set so that it describes the mode now current.
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info = *Gop->Mode->Info;
  Status = DrawTestCard(Gop, TestCardTitle(Options.Mode, Info.HorizontalResolution, Info.VerticalResolution,
                                           mTav410VideoModes[Options.Mode].RefreshRate));
  if (EFI_ERROR(Status)) return "a test-card Blt failed";
  // One pixel for each place on the screen, 307200 at 640 x 480, since the read-back below stores
  // its rows without gaps.
  GopFrame.assign((size_t)Info.HorizontalResolution * Info.VerticalResolution, {});
  Status = Gop->Blt(Gop, GopFrame.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, Info.HorizontalResolution,
                    Info.VerticalResolution, 0);
  // Marked after the read-back, so its accesses count towards the test card stage.
  Ends.TestCard = Session.Mark();
  if (EFI_ERROR(Status)) return "reading the frame back through Blt failed";
  return "";
}

// What a monitor on the chip shows: the scan-out's geometry, the sink's mode and the picture,
// which stays empty when its size is none a TX410 can scan out.
struct MonitorView {
  tx410::ScanoutGeometry Geometry;
  tx410::SinkMode Sink;
  framepicture::Picture Picture;
};

MonitorView ScanOutMonitor(const DriverSession &Session) {
  const tx410::ScanoutSource Source = Session.ScanoutSource();
  MonitorView View{tx410::DecodeScanoutGeometry(Source), tx410::DecodeSinkMode(Source), {}};
  // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and look like an empty
  // screen.
  const uint64_t PixelCount = (uint64_t)View.Geometry.Width * View.Geometry.Height;
  // A size of zero or above 16777216 pixels skips only the picture. The geometry and sink mode are
  // still returned, so the caller can report them.
  if (PixelCount != 0 && PixelCount <= kMaxScanoutPixels) {
    View.Picture.Width = View.Geometry.Width;
    View.Picture.Height = View.Geometry.Height;
    View.Picture.Pixels.resize(PixelCount);
    tx410::ScanOut(Source, View.Geometry, View.Picture.Pixels.data(), PixelCount);
  }
  return View;
}

// The run's trace file: Start's bring-up and mode set, the mode set asked for and the card,
// each annotated as `tav410 trace` lists them; the accesses of each stage go to Summary.
// Empty on success, else what failed.
std::string WriteRunTrace(const std::string &Path, const DriverSession &Session, const StageEnds &Ends,
                          RunSummary &Summary) {
  // Stops at the last mark, so whatever the session records later stays out of the file.
  const std::vector<tx410::Tx410TraceRecord> Trace = Session.Events(0, Ends.TestCard);
  // Both event lists start at 0, so the index found in Start's part is valid in the whole trace as
  // well.
  const size_t BringUpEnd = EndOfBringUp(Session.Events(0, Ends.Start));
  // Both Start sections pass the same Summary.Start because the summary has one row for that
  // stage. The counts must be zero and Summary.Mode set before this call.
  const std::pair<std::string, std::vector<TraceLine>> Sections[] = {
      {"Start: bring-up", AnnotateTrace(Trace, &Summary.Start, 0, BringUpEnd)},
      {"Start: SetMode(0)", AnnotateTrace(Trace, &Summary.Start, BringUpEnd, Ends.Start)},
      {"SetMode(" + std::to_string(Summary.Mode) + ")" +
           (Summary.Mode == 0 ? ": mode 0 is current, only the frame is cleared" : ""),
       AnnotateTrace(Trace, &Summary.SetMode, Ends.Start, Ends.SetMode)},
      {"test card, scroll and read-back",
       AnnotateTrace(Trace, &Summary.TestCard, Ends.SetMode, Ends.TestCard)}};
  // A failed open sets the stream's error state, which stays set through the writes that follow,
  // so the single test at the end reports it.
  std::ofstream File(Path);
  for (const auto &Section : Sections) {
    WriteListing(File, Section.first, Section.second);
    File << "\n";
  }
  return File ? "" : "cannot write " + Path;
}

}  // namespace

std::string PictureFileName(uint32_t Mode) {
  return "tav410-mode" + std::to_string(Mode) + ".png";
}

std::string TraceFileName(uint32_t Mode) {
  return "trace-mode" + std::to_string(Mode) + ".txt";
}

int RunTestCard(const TestCardRunOptions &Options, std::ostream &Out, std::ostream &Err) {
  // The mode is later an index into mTav410VideoModes, here and in the summary, so one past the
  // end must stop here.
  if (Options.Mode >= TAV410_MODE_COUNT) {
    Err << kPrefix << "no mode " << Options.Mode << "\n";
    return kExitFailure;
  }
  // Done before the simulation, so an unusable folder is reported without waiting for the run.
  const std::string DirProblem = PrepareOutputDirectory(Options.OutDir);
  if (!DirProblem.empty()) {
    Err << kPrefix << DirProblem << "\n";
    return kExitFailure;
  }

  // The 5 is the number of Step calls: three in DriveTestCard and two below. Keep it in line when
  // a step is added.
  Progress Steps(Err, Options.Progress, 5);
  DriverSession Session;
  StageEnds Ends;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> GopFrame;
  const std::string DriveProblem = DriveTestCard(Options, Steps, Session, Ends, GopFrame);
  if (!DriveProblem.empty()) {
    // Progress writes to Err too, so it is finished before the message goes there.
    Steps.Done();
    Err << kPrefix << DriveProblem << "\n";
    return kExitFailure;
  }

  Steps.Step("scanning out what a monitor would show");
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info = *Session.Gop()->Mode->Info;
  const MonitorView Monitor = ScanOutMonitor(Session);
  // These problems do not end the run; they are printed after the summary and decide the exit
  // code.
  std::vector<std::string> Problems =
      CompareWithGop(Info, mTav410VideoModes[Options.Mode].RefreshRate, Monitor.Geometry, Monitor.Sink);
  // Same geometry; now the pixels themselves.
  if (Problems.empty()) {
    // Pixels are compared only when the modes agree, since frames of different sizes have no
    // matching positions.
    const std::string PixelProblem = ComparePictureWithGop(Info, GopFrame, Monitor.Picture);
    if (!PixelProblem.empty()) Problems.push_back(PixelProblem);
  }

  Steps.Step("writing the picture and the trace");
  // The empty braces zero the counts and clear the paths; an empty PicturePath makes the summary
  // leave out its picture line.
  RunSummary Summary{};
  Summary.Mode = Options.Mode;
  Summary.TracePath = Options.OutDir + "/" + TraceFileName(Options.Mode);
  std::string WriteProblem;
  // An empty picture means that ScanOutMonitor refused the size. It counts as a disagreement, and
  // the trace is still written.
  if (Monitor.Picture.Pixels.empty()) {
    Problems.push_back("no picture to save: the scanned-out size is " +
                       std::to_string(Monitor.Geometry.Width) + " x " +
                       std::to_string(Monitor.Geometry.Height));
  } else {
    Summary.PicturePath = Options.OutDir + "/" + PictureFileName(Options.Mode);
    const std::string PngProblem = framepicture::WritePng(Summary.PicturePath, Monitor.Picture);
    if (!PngProblem.empty()) WriteProblem = "cannot write " + Summary.PicturePath + ": " + PngProblem;
  }
  // Skipped when the picture could not be written, so the first file problem is the one reported.
  if (WriteProblem.empty()) WriteProblem = WriteRunTrace(Summary.TracePath, Session, Ends, Summary);
  Steps.Done();
  if (!WriteProblem.empty()) {
    Err << kPrefix << WriteProblem << "\n";
    return kExitFailure;
  }

  // The remaining fields are filled only now, as nothing before this point needs them; the trace
  // writer has already filled the counts.
  Summary.PllWord = Session.Device().PeekRegister(tx410::PLL_CONTROL::Offset);
  Summary.SerialOutput = Session.Firmware().SerialOutput();
  Summary.Gop = Info;
  Summary.Scanout = Monitor.Geometry;
  Summary.Sink = Monitor.Sink;
  PrintRunSummary(Out, Summary);
  for (const std::string &Problem : Problems)
    Err << kPrefix << "GOP and monitor disagree: " << Problem << "\n";
  // The summary is already on Out at this point, so a run that disagrees prints its figures and
  // still fails.
  if (!Problems.empty()) return kExitFailure;
  Out << "GOP, scanout and sink agree (size, pitch, refresh, picture)\n";
  return kExitOk;
}

}  // namespace tav410tool
