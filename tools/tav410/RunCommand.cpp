// tav410 run [--mode N] [--out DIR]
#include "Cli.h"
#include "Tav410Private.h"
#include "TestCardRun.h"

namespace tav410tool {

int RunCommand(const Invocation &Call) {
  if (!Call.Args.Positional.empty())
    return Call.UsageError("unexpected argument '" + Call.Args.Positional[0] + "'");
  TestCardRunOptions Options;
  uint64_t Mode = 0;
  if (Call.Args.Has("mode") && !ParseUnsigned(Call.Args.Value("mode"), TAV410_MODE_COUNT - 1, Mode)) {
    return Call.UsageError("--mode must be 0, 1, 2 or 3, not '" + Call.Args.Value("mode") + "'");
  }
  Options.Mode = (uint32_t)Mode;
  Options.OutDir = Call.Args.Value("out", "out");
  Options.Progress = Call.Interactive;
  const int Code = RunTestCard(Options, Call.Out, Call.Err);
  return Code;
}

}  // namespace tav410tool
