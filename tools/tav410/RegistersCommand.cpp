// tav410 registers [--out FILE]: the register reference, docs/registers.md.
#include <sstream>

#include "Cli.h"
#include "FileBytes.h"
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
  const std::string Reference = Text.str();
  const std::string Unwritten = WriteFileBytes(Call.Args.Value("out"), Reference.data(), Reference.size());
  if (!Unwritten.empty()) return Call.Failure(Unwritten);
  return kExitOk;
}

}  // namespace tav410tool
