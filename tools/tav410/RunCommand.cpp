// tav410 run [--mode N] [--out DIR]
#include "Cli.h"
#include "ModeOption.h"
#include "TestCardRun.h"

namespace tav410tool {

// Only parses: the checks of the mode against the table and of the output folder are left to
// RunTestCard, whose exit code is returned as it is.
int RunCommand(const Invocation &Call) {
  if (!Call.Args.Positional.empty())
    return Call.UsageError("unexpected argument '" + Call.Args.Positional[0] + "'");
  TestCardRunOptions Options;
  const std::string BadMode = ParseModeOption(Call.Args, "mode", 0, Options.Mode);
  if (!BadMode.empty()) return Call.UsageError(BadMode);
  Options.OutDir = Call.Args.Value("out", "out");
  // Progress steps are asked for only in an interactive call.
  Options.Progress = Call.Interactive;
  return RunTestCard(Options, Call.Out, Call.Err);
}

}  // namespace tav410tool
