// tav410 trace [--mode N] [--bring-up] [--diff M]
#include "Cli.h"
#include "DriverSession.h"
#include "ModeOption.h"
#include "Progress.h"
#include "Tav410Private.h"

namespace tav410tool {

namespace {

// The annotated mode set of Mode, from a fresh Start that went on to mode From first.
std::string TraceModeSetFrom(uint32_t From, uint32_t Mode, std::vector<std::string> &Lines) {
  DriverSession Session;
  const std::string Problem = Session.LoadAndStart();
  if (!Problem.empty()) return Problem;
  if (From != 0 && EFI_ERROR(Session.SetMode(From))) return "SetMode(" + std::to_string(From) + ") failed";
  const size_t Begin = Session.Mark();
  if (EFI_ERROR(Session.SetMode(Mode))) return "SetMode(" + std::to_string(Mode) + ") failed";
  Lines = AnnotateTrace(Session.Events(Begin));
  return "";
}

void Print(std::ostream &Out, const std::vector<std::string> &Lines) {
  for (const std::string &Line : Lines) Out << Line << "\n";
}

}  // namespace

int TraceCommand(const Invocation &Call) {
  if (!Call.Args.Positional.empty())
    return Call.UsageError("unexpected argument '" + Call.Args.Positional[0] + "'");
  uint32_t Mode = 0, Other = 0;
  int Code = kExitOk;
  if (!ParseModeOption(Call, "mode", 0, Mode, Code)) return Code;
  if (Call.Args.Has("diff")) {
    if (!ParseModeOption(Call, "diff", 0, Other, Code)) return Code;
    if (Call.Args.Has("bring-up")) return Call.UsageError("--bring-up and --diff do not go together");
    // Both mode sets start from the same third mode, so only the mode itself differs.
    uint32_t From = 0;
    while (From == Mode || From == Other) From++;
    Progress Steps(Call.Err, Call.Interactive, 2);
    std::vector<std::string> A, B;
    Steps.Step("setting mode " + std::to_string(Mode));
    std::string Problem = TraceModeSetFrom(From, Mode, A);
    if (Problem.empty()) {
      Steps.Step("setting mode " + std::to_string(Other));
      Problem = TraceModeSetFrom(From, Other, B);
    }
    Steps.Done();
    if (!Problem.empty()) return Call.Failure(Problem);
    Call.Out << "# SetMode(" << Mode << ") '-' against SetMode(" << Other << ") '+', both from mode " << From
             << "\n";
    Print(Call.Out, DiffLines(A, B));
    return kExitOk;
  }

  Progress Steps(Call.Err, Call.Interactive, 2);
  Steps.Step("starting the driver on a simulated TX410");
  DriverSession Session;
  const std::string Problem = Session.LoadAndStart();
  if (!Problem.empty()) {
    Steps.Done();
    return Call.Failure(Problem);
  }
  const std::vector<tx410::Tx410TraceRecord> StartEvents = Session.Events();
  const size_t BringUpEnd = EndOfBringUp(StartEvents);
  std::vector<tx410::Tx410TraceRecord> ModeSet;
  if (Mode == 0) {
    // Start's own SetMode(0) is the mode set to show.
    ModeSet.assign(StartEvents.begin() + (std::ptrdiff_t)BringUpEnd, StartEvents.end());
  } else {
    Steps.Step("setting mode " + std::to_string(Mode));
    const size_t Begin = Session.Mark();
    if (EFI_ERROR(Session.SetMode(Mode))) {
      Steps.Done();
      return Call.Failure("SetMode(" + std::to_string(Mode) + ") failed");
    }
    ModeSet = Session.Events(Begin);
  }
  Steps.Done();
  if (Call.Args.Has("bring-up")) {
    Call.Out << "# bring-up (Start, before its first mode set)\n";
    Print(Call.Out, AnnotateTrace(std::vector<tx410::Tx410TraceRecord>(
                        StartEvents.begin(), StartEvents.begin() + (std::ptrdiff_t)BringUpEnd)));
    Call.Out << "\n";
  }
  Call.Out << "# SetMode(" << Mode << ")" << (Mode == 0 ? ", as Start runs it" : ", after Start") << "\n";
  Print(Call.Out, AnnotateTrace(ModeSet));
  return kExitOk;
}

}  // namespace tav410tool
