// tav410 qemu [ARGS...]: boots the driver in OVMF through the project's QEMU script.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "Cli.h"

namespace tav410tool {

namespace {

// The boot script of the real-firmware harness.
std::string FindBootScript() {
  const std::filesystem::path Dir = std::filesystem::path(TAV410_SOURCE_DIR) / "FirmwareHarness" / "qemu";
  for (const char *Name : {"run-ovmf.sh", "boot.sh", "run.sh"}) {
    if (std::filesystem::exists(Dir / Name)) return (Dir / Name).string();
  }
  return "";
}

}  // namespace

int QemuCommand(const Invocation &Call) {
  if (Call.Args.Help) {
    Call.Out << "usage: tav410 " << Call.Command.Usage << "\n\n" << Call.Command.Help;
    return kExitOk;
  }
  const std::string Script = FindBootScript();
  if (Script.empty()) {
    return Call.Failure(std::string("no QEMU boot script in ") + TAV410_SOURCE_DIR + "/FirmwareHarness/qemu");
  }
  Call.Out.flush();
  const pid_t Child = fork();
  if (Child < 0) return Call.Failure("cannot start " + Script);
  if (Child == 0) {
    std::vector<char *> Argv;
    Argv.push_back(const_cast<char *>(Script.c_str()));
    for (const std::string &A : Call.Args.Positional) Argv.push_back(const_cast<char *>(A.c_str()));
    Argv.push_back(nullptr);
    execv(Script.c_str(), Argv.data());
    _exit(127);
  }
  int Status = 0;
  if (waitpid(Child, &Status, 0) < 0) return Call.Failure("lost the QEMU script");
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0) return kExitOk;
  return Call.Failure(Script + " failed (exit " +
                      std::to_string(WIFEXITED(Status) ? WEXITSTATUS(Status) : -1) + ")");
}

}  // namespace tav410tool
