// tav410 qemu: boots the shipped images in OVMF through the real-firmware harness's script,
// by default on the TX410 PCI card of the project's QEMU.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Cli.h"
#include "FileBytes.h"
#include "OptionRom.h"
#include "OutputDirectory.h"

namespace tav410tool {

namespace {

// The harness's exit status when QEMU itself failed; it has printed QEMU's message.
constexpr int kHarnessQemuFailed = 3;

// Why the file at Path cannot be the card's option ROM, or "".
std::string RomProblem(const std::string &Path) {
  std::vector<uint8_t> Rom;
  const std::string Unread = ReadFileBytes(Path, Rom);
  if (!Unread.empty()) return Unread;
  const optionrom::InspectResult Result = optionrom::InspectOptionRom(Rom);
  if (!Result.Ok()) return Path + " is not a PCI option ROM: " + Result.Error;
  for (const optionrom::RomDescription &Image : Result.Images) {
    if (Image.CodeType == optionrom::layout::CodeTypeEfi) return "";
  }
  return Path + " holds no EFI image (code type 3) for the firmware to start";
}

}  // namespace

int QemuCommand(const Invocation &Call) {
  if (!Call.Args.Positional.empty())
    return Call.UsageError("unexpected argument '" + Call.Args.Positional[0] + "'");
  uint64_t Timeout = 300;
  if (Call.Args.Has("timeout") &&
      (!ParseUnsigned(Call.Args.Value("timeout"), 86400, Timeout) || Timeout == 0)) {
    return Call.UsageError("--timeout must be a number of seconds from 1 to 86400, not '" +
                           Call.Args.Value("timeout") + "'");
  }
  if (Call.Args.Has("emulated") && Call.Args.Has("secure-boot"))
    return Call.UsageError("--emulated and --secure-boot are two runs; choose one");
  if (Call.Args.Has("vnc") && Call.Args.Has("display"))
    return Call.UsageError("--vnc and --display are two ways to watch; choose one");
  const bool OtherRun = Call.Args.Has("emulated") || Call.Args.Has("secure-boot");
  if (Call.Args.Has("vnc") && OtherRun)
    return Call.UsageError("--vnc watches the TX410 card; it does not go with --emulated or --secure-boot");
  if (Call.Args.Has("rom") && OtherRun)
    return Call.UsageError("--rom is the TX410 card's ROM; it does not go with --emulated or --secure-boot");
  if (Call.Args.Has("shell") && OtherRun)
    return Call.UsageError(
        "--shell opens the shell of the TX410 card's machine; it does not go with --emulated or "
        "--secure-boot");
  if (Call.Args.Has("shell") && Call.Args.Has("display"))
    return Call.UsageError(
        "--shell keeps this terminal for the shell; watch the screen with --vnc :N instead");
  const std::string Vnc = Call.Args.Value("vnc");
  uint64_t VncDisplay = 0;
  if (Call.Args.Has("vnc") &&
      (Vnc.size() < 2 || Vnc[0] != ':' || !ParseUnsigned(Vnc.substr(1), 99, VncDisplay)))
    return Call.UsageError("--vnc takes a display ':N' with N from 0 to 99, not '" + Vnc + "'");
  if (Call.Args.Has("rom")) {
    const std::string Problem = RomProblem(Call.Args.Value("rom"));
    if (!Problem.empty()) return Call.Failure(Problem);
  }
  const std::string Script = std::string(TAV410_SOURCE_DIR) + "/FirmwareHarness/qemu/tav410_qemu.py";
  if (!std::filesystem::exists(Script)) return Call.Failure("no QEMU harness at " + Script);
  const std::string OutDir = Call.Args.Value("out", "out/qemu");
  const std::string DirProblem = PrepareOutputDirectory(OutDir);
  if (!DirProblem.empty()) return Call.Failure(DirProblem);

  const char *Run = Call.Args.Has("secure-boot") ? "secureboot"
                    : Call.Args.Has("emulated")  ? "boot"
                                                 : "device";
  std::vector<std::string> Args = {"python3",  Script,           Run,
                                   "--images", TAV410_IMAGE_DIR, "--out",
                                   OutDir,     "--timeout",      std::to_string(Timeout)};
#ifdef TAV410_BMP2PNG
  Args.insert(Args.end(), {"--png-tool", TAV410_BMP2PNG});
#endif
  if (Call.Args.Has("display")) Args.push_back("--display");
  if (Call.Args.Has("vnc")) Args.insert(Args.end(), {"--vnc", Vnc});
  if (Call.Args.Has("rom")) Args.insert(Args.end(), {"--rom", Call.Args.Value("rom")});
  if (Call.Args.Has("shell")) Args.push_back("--shell");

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
    // The runs a person ends, not the checks.
    const bool Kept =
        Call.Args.Has("vnc") || Call.Args.Has("shell") || (Call.Args.Has("display") && !OtherRun);
    Call.Out << (Kept ? "machine closed; serial log: " : "serial log and screenshots: ") << OutDir << "\n";
    return kExitOk;
  }
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == 127) return Call.Failure("python3 is not installed");
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == kHarnessQemuFailed)
    return Call.Failure("QEMU could not run the machine (its own message is above)");
  return Call.Failure("the boot in OVMF failed; see " + OutDir);
}

}  // namespace tav410tool
