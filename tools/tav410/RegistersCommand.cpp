// tav410 registers [--out FILE]: the register reference, docs/registers.md.
#include <filesystem>
#include <sstream>

#include "Cli.h"
#include "FileBytes.h"
#include "OutputDirectory.h"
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
  // The file's folder is made if missing, as `rom --out` and `run --out` make theirs.
  const std::string Path = Call.Args.Value("out");
  const std::string Folder = std::filesystem::path(Path).parent_path().string();
  if (!Folder.empty()) {
    const std::string FolderProblem = PrepareOutputDirectory(Folder);
    if (!FolderProblem.empty()) return Call.Failure(FolderProblem);
  }
  const std::string Reference = Text.str();
  const std::string Unwritten = WriteFileBytes(Path, Reference.data(), Reference.size());
  if (!Unwritten.empty()) return Call.Failure(Unwritten);
  return kExitOk;
}

}  // namespace tav410tool
