// tav410 trace [--mode N] [--bring-up] [--diff M] [--format text|csv]
// tav410 trace --device-trace FILE [--format text|csv] | trace --compare FILE
#include "Cli.h"
#include "DeviceTraceCommand.h"
#include "DriverSession.h"
#include "ModeOption.h"
#include "ModeSetTrace.h"
#include "Progress.h"
#include "Tav410Host.h"
#include "TraceCsv.h"
#include "TraceListing.h"

namespace tav410tool {

namespace {

// The annotated mode set of Mode, from a fresh Start that went on to mode From first.
std::string TraceModeSetFrom(uint32_t From, uint32_t Mode, std::vector<TraceLine> &Lines) {
  // A new session for each call keeps register values left by an earlier mode set out of this
  // trace.
  DriverSession Session;
  const std::string Problem = Session.LoadAndStart();
  if (!Problem.empty()) return Problem;
  // From 0 needs no call, because Start itself sets mode 0.
  if (From != 0 && EFI_ERROR(Session.SetMode(From))) return "SetMode(" + std::to_string(From) + ") failed";
  // Marks the trace after the move to From, so that neither Start nor that move appears in the
  // lines. Access numbers still count from the beginning of the session.
  const size_t Begin = Session.Mark();
  if (EFI_ERROR(Session.SetMode(Mode))) return "SetMode(" + std::to_string(Mode) + ") failed";
  Lines = AnnotateTrace(Session.Events(), nullptr, Begin);
  return "";
}

// From becomes the lowest mode that is neither of the two: modes 0 and 2 start from 1, modes 1 and
// 2 from 0. The search never goes past 2, so the driver needs at least three modes.
int Diff(const Invocation &Call, uint32_t Mode, uint32_t Other) {
  // Both mode sets start from the same third mode, so only the mode itself differs.
  uint32_t From = 0;
  while (From == Mode || From == Other) From++;
  Progress Steps(Call.Err, Call.Interactive, 2);
  std::vector<TraceLine> A, B;
  Steps.Step("setting mode " + std::to_string(Mode));
  std::string Problem = TraceModeSetFrom(From, Mode, A);
  // After a failure the second mode set is not tried, and the first message is the one reported.
  if (Problem.empty()) {
    Steps.Step("setting mode " + std::to_string(Other));
    Problem = TraceModeSetFrom(From, Other, B);
  }
  Steps.Done();
  if (!Problem.empty()) return Call.Failure(Problem);
  Call.Out << "# SetMode(" << Mode << ") '-' against SetMode(" << Other << ") '+', both from mode " << From
           << "\n";
  const std::vector<std::string> Hunks = DiffListings(A, B);
  // Finding no differences is a result, not a failure: the exit code is the same either way.
  if (Hunks.empty()) Call.Out << "no differences\n";
  for (const std::string &Line : Hunks) Call.Out << Line << "\n";
  return kExitOk;
}

}  // namespace

int TraceCommand(const Invocation &Call) {
  if (!Call.Args.Positional.empty())
    return Call.UsageError("unexpected argument '" + Call.Args.Positional[0] + "'");
  uint32_t Mode = 0, Other = 0;
  // An empty string means the option was accepted. This runs before the file options are looked
  // at, so a malformed --mode is reported as such even beside --compare.
  const std::string BadMode = ParseModeOption(Call.Args, "mode", 0, Mode);
  if (!BadMode.empty()) return Call.UsageError(BadMode);
  const std::string Format = Call.Args.Value("format", "text");
  if (Format != "text" && Format != "csv")
    return Call.UsageError("--format must be text or csv, not '" + Format + "'");
  const bool Csv = Format == "csv";
  // Handles the two options that work on a file; once one is present, the loop body always
  // returns. Giving both is caught in the first pass, where "compare" is found beside
  // "device-trace".
  for (const char *File : {"device-trace", "compare"}) {
    if (!Call.Args.Has(File)) continue;
    for (const char *Other : {"mode", "bring-up", "diff", "device-trace", "compare"}) {
      // The list holds both file options, so the option being handled must not be counted as a
      // conflict with itself.
      if (std::string(Other) != File && Call.Args.Has(Other))
        return Call.UsageError("--" + std::string(File) + " and --" + Other + " do not go together");
    }
    // Only the listing of a device trace can be CSV, so this return has to precede the --compare
    // check on Csv.
    if (std::string(File) == "device-trace") return ListDeviceTrace(Call, Call.Args.Value(File), Csv);
    if (Csv) return Call.UsageError("--compare does not go with --format csv");
    return CompareDeviceTrace(Call, Call.Args.Value(File));
  }
  if (Call.Args.Has("diff")) {
    const std::string BadOther = ParseModeOption(Call.Args, "diff", 0, Other);
    if (!BadOther.empty()) return Call.UsageError(BadOther);
    if (Call.Args.Has("bring-up")) return Call.UsageError("--bring-up and --diff do not go together");
    if (Csv) return Call.UsageError("--diff compares listings; it does not go with --format csv");
    return Diff(Call, Mode, Other);
  }

  Progress Steps(Call.Err, Call.Interactive, 1);
  Steps.Step("starting the driver on a simulated TX410 and setting mode " + std::to_string(Mode));
  ModeSetTrace ModeSet;
  // Fills one trace for both parts of the output, with the two positions that split it.
  const std::string Problem = TraceModeSet(Mode, ModeSet);
  Steps.Done();
  if (!Problem.empty()) return Call.Failure(Problem);
  const std::vector<tx410::Tx410TraceRecord> &Trace = ModeSet.Events;
  const size_t BringUpEnd = ModeSet.BringUpEnd;
  const size_t ModeSetBegin = ModeSet.ModeSetBegin;
  const bool BringUp = Call.Args.Has("bring-up");
  if (Csv) {
    Call.Out << kTraceCsvHeader << "\n";
    if (BringUp) WriteTraceCsv(Call.Out, Trace, 0, BringUpEnd);
    // Records between BringUpEnd and ModeSetBegin, where there are any, are printed in neither
    // part, with or without --bring-up.
    WriteTraceCsv(Call.Out, Trace, ModeSetBegin, Trace.size());
    return kExitOk;
  }
  if (BringUp) {
    WriteListing(Call.Out, "bring-up (Start, before its first mode set)",
                 AnnotateTrace(Trace, nullptr, 0, BringUpEnd));
    Call.Out << "\n";
  }
  // The listing is cut from the same full trace as the bring-up, so its access numbers carry on
  // from there and do not restart at 1.
  WriteListing(Call.Out,
               "SetMode(" + std::to_string(Mode) + ")" + (Mode == 0 ? ", as Start runs it" : ", after Start"),
               AnnotateTrace(Trace, nullptr, ModeSetBegin));
  return kExitOk;
}

}  // namespace tav410tool
