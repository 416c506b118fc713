// tav410 registers [--out FILE]: the register reference, docs/registers.md.
#include <fstream>
#include <sstream>

#include "Cli.h"
#include "RegisterReference.h"

namespace tav410tool {

int RegistersCommand(const Invocation &Call) {
  if (!Call.Args.Positional.empty())
    return Call.UsageError("unexpected argument '" + Call.Args.Positional[0] + "'");
  std::ostringstream Text;
  const std::string Problem = WriteRegisterReference(Text);
  if (!Problem.empty()) return Call.Failure(Problem);
  if (!Call.Args.Has("out")) {
    Call.Out << Text.str();
    return kExitOk;
  }
  const std::string Path = Call.Args.Value("out");
  std::ofstream File(Path, std::ios::binary | std::ios::trunc);
  File << Text.str();
  File.close();
  if (!File) return Call.Failure("cannot write " + Path);
  return kExitOk;
}

}  // namespace tav410tool
