// tav410 run [--mode N] [--out DIR]
#include "Cli.h"
#include "ModeOption.h"
#include "TestCardRun.h"

namespace tav410tool {

int RunCommand(const Invocation &Call) {
  if (!Call.Args.Positional.empty())
    return Call.UsageError("unexpected argument '" + Call.Args.Positional[0] + "'");
  TestCardRunOptions Options;
  int Code = kExitOk;
  if (!ParseModeOption(Call, "mode", 0, Options.Mode, Code)) return Code;
  Options.OutDir = Call.Args.Value("out", "out");
  Options.Progress = Call.Interactive;
  return RunTestCard(Options, Call.Out, Call.Err);
}

}  // namespace tav410tool
