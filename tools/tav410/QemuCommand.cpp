// tav410 qemu: boots the shipped images in OVMF through the real-firmware harness's script.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "Cli.h"
#include "OutputDirectory.h"

namespace tav410tool {

int QemuCommand(const Invocation &Call) {
  if (!Call.Args.Positional.empty())
    return Call.UsageError("unexpected argument '" + Call.Args.Positional[0] + "'");
  uint64_t Timeout = 300;
  if (Call.Args.Has("timeout") &&
      (!ParseUnsigned(Call.Args.Value("timeout"), 86400, Timeout) || Timeout == 0)) {
    return Call.UsageError("--timeout must be a number of seconds from 1 to 86400, not '" +
                           Call.Args.Value("timeout") + "'");
  }
  const std::string Script = std::string(TAV410_SOURCE_DIR) + "/FirmwareHarness/qemu/tav410_qemu.py";
  if (!std::filesystem::exists(Script)) return Call.Failure("no QEMU harness at " + Script);
  const std::string OutDir = Call.Args.Value("out", "out/qemu");
  const std::string DirProblem = PrepareOutputDirectory(OutDir);
  if (!DirProblem.empty()) return Call.Failure(DirProblem);

  std::vector<std::string> Args = {
      "python3",  Script,           Call.Args.Has("secure-boot") ? "secureboot" : "boot",
      "--images", TAV410_IMAGE_DIR, "--out",
      OutDir,     "--timeout",      std::to_string(Timeout)};
#ifdef TAV410_BMP2PNG
  Args.insert(Args.end(), {"--png-tool", TAV410_BMP2PNG});
#endif
  if (Call.Args.Has("display")) Args.push_back("--display");

  Call.Out.flush();
  const pid_t Child = fork();
  if (Child < 0) return Call.Failure("cannot start python3");
  if (Child == 0) {
    std::vector<char *> Argv;
    for (std::string &A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    execvp("python3", Argv.data());
    _exit(127);
  }
  int Status = 0;
  if (waitpid(Child, &Status, 0) < 0) return Call.Failure("lost the QEMU harness");
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0) {
    Call.Out << "serial log and screenshots: " << OutDir << "\n";
    return kExitOk;
  }
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == 127) return Call.Failure("python3 is not installed");
  return Call.Failure("the boot in OVMF failed; see " + OutDir);
}

}  // namespace tav410tool
