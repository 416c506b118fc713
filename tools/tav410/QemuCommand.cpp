// tav410 qemu: boots the shipped images in OVMF through the real-firmware harness's script,
// by default on the TX410 PCI card of the project's QEMU.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Cli.h"
#include "FileBytes.h"
#include "Locations.h"
#include "OptionRom.h"
#include "OutputDirectory.h"

namespace tav410tool {

namespace {

// The harness's exit statuses when QEMU itself failed (it has printed QEMU's message), when
// the run was stopped before its end (signalled, or QEMU stopped from outside), and when it
// refused what it was given before QEMU started (it has said why: a firmware file that is not
// a flash image of the machine).
constexpr int kHarnessQemuFailed = 3;
constexpr int kHarnessStopped = 4;
constexpr int kHarnessRefused = 5;

// A SIGINT or SIGTERM to this process goes on to the harness, which stops its machine; the
// tool waits for that, then ends by the same signal.
volatile sig_atomic_t gHarness = 0;
volatile sig_atomic_t gStopSignal = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM};

extern "C" void ForwardStop(int Signal) {
  gStopSignal = Signal;
  if (gHarness > 0) kill(static_cast<pid_t>(gHarness), Signal);
}

// Runs the harness and waits for it, passing a stop on; the harness's wait status.
bool RunHarness(std::vector<std::string> &Args, int &Status) {
  struct sigaction Forward = {};
  Forward.sa_handler = ForwardStop;
  sigemptyset(&Forward.sa_mask);
  struct sigaction Previous[2];
  for (int I = 0; I < 2; ++I) sigaction(kStopSignals[I], &Forward, &Previous[I]);
  gStopSignal = 0;
  const pid_t Child = fork();
  if (Child == 0) {
    std::vector<char *> Argv;
    for (std::string &A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    execvp("python3", Argv.data());
    _exit(127);
  }
  gHarness = Child;
  // A stop that came between fork and here has not reached the harness yet.
  if (Child > 0 && gStopSignal != 0) kill(Child, gStopSignal);
  bool Waited = false;
  if (Child > 0) {
    while (!(Waited = waitpid(Child, &Status, 0) >= 0) && errno == EINTR) {
    }
  }
  gHarness = 0;
  for (int I = 0; I < 2; ++I) sigaction(kStopSignals[I], &Previous[I], nullptr);
  return Waited;
}

// Whether the run put a picture (.png) anywhere under Dir since Started; a folder used before
// may hold older ones.
bool WrotePictures(const std::string &Dir, std::filesystem::file_time_type Started) {
  std::error_code Error;
  for (std::filesystem::recursive_directory_iterator It(Dir, Error), End; !Error && It != End;
       It.increment(Error)) {
    if (It->path().extension() == ".png" && It->is_regular_file(Error) &&
        It->last_write_time(Error) >= Started)
      return true;
  }
  return false;
}

// Why the file at Path cannot be the card's option ROM on the processor Arch, or "".
std::string RomProblem(const std::string &Path, const std::string &Arch) {
  std::vector<uint8_t> Rom;
  const std::string Unread = ReadFileBytes(Path, Rom);
  if (!Unread.empty()) return Unread;
  const optionrom::InspectResult Result = optionrom::InspectOptionRom(Rom);
  if (!Result.Ok()) return Path + " is not a PCI option ROM: " + Result.Error;
  // The firmware starts the image of its own processor only; a ROM without one boots for
  // nothing.
  const uint16_t Machine = Arch == "aarch64" ? 0xAA64 : Arch == "riscv64" ? 0x5064 : 0x8664;
  const char *Name = Arch == "aarch64" ? "AArch64" : Arch == "riscv64" ? "RISC-V 64" : "x64";
  std::string Has;
  for (const optionrom::RomDescription &Image : Result.Images) {
    if (Image.CodeType != optionrom::layout::CodeTypeEfi) continue;
    if (Image.EfiMachineType == Machine) return "";
    char Type[16];
    std::snprintf(Type, sizeof(Type), "0x%04X", Image.EfiMachineType);
    Has += std::string(Has.empty() ? "" : ", ") + Type;
  }
  if (Has.empty()) return Path + " holds no EFI image (code type 3) for the firmware to start";
  char Wanted[16];
  std::snprintf(Wanted, sizeof(Wanted), "0x%04X", Machine);
  return Path + " holds no " + Name + " EFI image (machine type " + Wanted + ") for --arch " + Arch +
         "'s firmware to start, only images of machine type " + Has + " ('tav410 rom --inspect " + Path +
         "' lists them)";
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
  const std::string Arch = Call.Args.Value("arch", "x86_64");
  if (Arch != "x86_64" && Arch != "aarch64" && Arch != "riscv64")
    return Call.UsageError("--arch takes x86_64, aarch64 or riscv64, not '" + Arch + "'");
  const std::string Firmware = Call.Args.Value("firmware");
  if (Call.Args.Has("firmware") && Firmware != "2022.11" && Firmware != "2025.02" && Firmware != "strict" &&
      Firmware != "verifying")
    return Call.UsageError("--firmware takes 2022.11, 2025.02, strict or verifying, not '" + Firmware + "'");
  // The OVMF that checks option-ROM signatures is a Secure Boot build of x86-64's.
  const bool Verifying = Firmware == "verifying";
  if (Verifying && (Arch != "x86_64" || Call.Args.Has("emulated") || Call.Args.Has("strictnx")))
    return Call.UsageError(
        "--firmware verifying is an x86-64 OVMF that checks the card's option-ROM signature with Secure "
        "Boot on: not with --arch aarch64 or riscv64, --emulated or --strictnx");
  if (Call.Args.Has("progress") && Call.Args.Has("no-progress"))
    return Call.UsageError("--progress and --no-progress: choose one");
  const bool Trace = Call.Args.Has("trace");
  if (Trace && (Call.Args.Has("emulated") || Call.Args.Has("secure-boot") || Verifying ||
                Call.Args.Has("rom") || Call.Args.Has("shell") || Call.Args.Has("vnc") ||
                Call.Args.Has("display") || Call.Args.Has("strictnx") || Firmware == "strict"))
    return Call.UsageError(
        "--trace is a run of its own on the TX410 card, the driver loaded from the disk and no ROM: not with "
        "--emulated, --secure-boot, --firmware verifying or strict, --strictnx, --rom, --shell, --vnc or "
        "--display");
  if (Firmware == "strict" && (Arch != "x86_64" || Call.Args.Has("emulated") ||
                               Call.Args.Has("secure-boot") || Call.Args.Has("strictnx")))
    return Call.UsageError(
        "--firmware strict is built for the card's run on x86_64: not with --arch aarch64, --emulated, "
        "--secure-boot or --strictnx");
  // Debian 12 has no RISC-V firmware; Debian 13's has neither Secure Boot nor a strictnx build.
  if (Arch == "riscv64" && Call.Args.Has("firmware") && Firmware != "2025.02")
    return Call.UsageError("--arch riscv64 boots Debian 13's firmware, 2025.02, the only RISC-V one");
  if (Arch == "riscv64" && Call.Args.Has("secure-boot"))
    return Call.UsageError("--secure-boot: Debian 13's RISC-V firmware has no Secure Boot");
  if (Arch == "riscv64" && Call.Args.Has("strictnx"))
    return Call.UsageError("--strictnx: Debian 13's RISC-V firmware has no strictnx build");
  const bool OwnFirmware = Call.Args.Has("code") || Call.Args.Has("vars");
  if (OwnFirmware && !(Call.Args.Has("code") && Call.Args.Has("vars")))
    return Call.UsageError("--code and --vars go together: a firmware's code and its variable store");
  if (OwnFirmware && (Call.Args.Has("firmware") || Call.Args.Has("strictnx")))
    return Call.UsageError(
        "--code and --vars are a firmware of your own; --firmware and --strictnx pick Debian's");
  if (Call.Args.Has("strictnx") && Firmware != "2025.02")
    return Call.UsageError("--strictnx is a build of the 2025.02 firmware; add --firmware 2025.02");
  if (Call.Args.Has("strictnx") && (Call.Args.Has("emulated") || Call.Args.Has("secure-boot") ||
                                    Call.Args.Has("shell") || Call.Args.Has("vnc")))
    return Call.UsageError(
        "--strictnx's firmware has no shell: it runs the card's checks only, without --emulated, "
        "--secure-boot, --shell or --vnc");
  if (Arch != "x86_64" && Call.Args.Has("emulated"))
    return Call.UsageError("--emulated runs in Debian's x86-64 QEMU only; the card's runs take --arch " +
                           Arch);
  if (Call.Args.Has("emulated") && Call.Args.Has("secure-boot"))
    return Call.UsageError("--emulated and --secure-boot are two runs; choose one");
  if (Call.Args.Has("vnc") && Call.Args.Has("display"))
    return Call.UsageError("--vnc and --display are two ways to watch; choose one");
  const bool SecureBoot = Call.Args.Has("secure-boot") || Verifying;
  const bool OtherRun = Call.Args.Has("emulated") || SecureBoot;
  if (Call.Args.Has("vnc") && OtherRun)
    return Call.UsageError(
        "--vnc watches the TX410 card; it does not go with --emulated, --secure-boot or --firmware "
        "verifying");
  if (Call.Args.Has("rom") && Call.Args.Has("emulated"))
    return Call.UsageError("--rom is the TX410 card's ROM; the --emulated run has no card");
  if (Call.Args.Has("shell") && OtherRun)
    return Call.UsageError(
        "--shell opens the shell of the TX410 card's machine; it does not go with --emulated, --secure-boot "
        "or --firmware verifying");
  if (Call.Args.Has("shell") && Call.Args.Has("display"))
    return Call.UsageError(
        "--shell keeps this terminal for the shell; watch the screen with --vnc :N instead");
  // Only Debian's QEMU of the emulated run has a window; the project's QEMU has none.
  if (Call.Args.Has("display") && SecureBoot)
    return Call.UsageError(
        "--display: the Secure Boot run is on the TX410 card, in the project's QEMU, which has no "
        "window; only the --emulated run opens one");
  if (Call.Args.Has("display") && !Call.Args.Has("emulated"))
    return Call.UsageError(
        "--display: the project's QEMU for the TX410 card has no window; watch the card's screen "
        "with --vnc :N");
  const std::string Vnc = Call.Args.Value("vnc");
  uint64_t VncDisplay = 0;
  if (Call.Args.Has("vnc") &&
      (Vnc.size() < 2 || Vnc[0] != ':' || !ParseUnsigned(Vnc.substr(1), 99, VncDisplay)))
    return Call.UsageError("--vnc takes a display ':N' with N from 0 to 99, not '" + Vnc + "'");
  if (Call.Args.Has("rom")) {
    const std::string Problem = RomProblem(Call.Args.Value("rom"), Arch);
    if (!Problem.empty()) return Call.Failure(Problem);
  }
  const std::string TraceFile = Call.Args.Value("trace");
  if (Trace) {
    std::error_code Error;
    const std::filesystem::path Where = std::filesystem::absolute(TraceFile, Error);
    const std::filesystem::path Folder = Where.parent_path();
    if (TraceFile.empty() || std::filesystem::is_directory(Where, Error))
      return Call.Failure("--trace " + TraceFile +
                          ": give a file to write the device's trace to, not a folder");
    if (!std::filesystem::is_directory(Folder, Error) || access(Folder.c_str(), W_OK | X_OK) != 0)
      return Call.Failure("the device's trace cannot be written to " + TraceFile + ": " + Folder.string() +
                          (std::filesystem::exists(Folder, Error) ? " is not a folder this user can write in"
                                                                  : " does not exist"));
  }
  // The harness builds the project's QEMU from the TX410 device's sources and boots the probe
  // and emulator images of a full build: all of them live in a checkout and its build tree,
  // none ships with an install.
  const Locations &Found = FindLocations();
  if (Found.Harness.empty())
    return Call.Failure(
        std::string(Found.Installed ? "this installed tav410 cannot boot QEMU"
                                    : "no QEMU harness beside this tool") +
        ": the run needs the harness (FirmwareHarness/qemu/tav410_qemu.py), the TX410 device's sources its "
        "QEMU "
        "is built from and the harness images of a full build (Tav410Probe.efi), which a checkout and its "
        "build "
        "tree have and an install does not; run build/<preset>/tools/tav410/tav410 qemu there");
  const std::string Script = Found.Harness;
  if (!std::filesystem::exists(Script)) return Call.Failure("no QEMU harness at " + Script);
  const std::string OutDir = Call.Args.Value("out", "out/qemu");
  const std::string DirProblem = PrepareOutputDirectory(OutDir);
  if (!DirProblem.empty()) return Call.Failure(DirProblem);

  const char *Run = Verifying                      ? "secureboot-verifying"
                    : Call.Args.Has("secure-boot") ? "secureboot"
                    : Call.Args.Has("emulated")    ? "boot"
                    : Trace                        ? "trace"
                                                   : "device";
  std::vector<std::string> Args = {"python3", Script,   Run,  "--images", Found.Images, "--out",
                                   OutDir,    "--arch", Arch, "--name",   "tav410 qemu"};
  // A limit the user gave is reported as theirs; the default's is taken for a hang.
  if (Call.Args.Has("timeout")) Args.insert(Args.end(), {"--timeout", std::to_string(Timeout)});
  if (Call.Args.Has("progress")) Args.push_back("--progress");
  if (Call.Args.Has("no-progress")) Args.push_back("--no-progress");
  if (Trace) Args.insert(Args.end(), {"--trace", TraceFile});
  if (!Found.PngTool.empty()) Args.insert(Args.end(), {"--png-tool", Found.PngTool});
  if (Call.Args.Has("display")) Args.push_back("--display");
  if (Call.Args.Has("vnc")) Args.insert(Args.end(), {"--vnc", Vnc});
  if (Call.Args.Has("rom")) Args.insert(Args.end(), {"--rom", Call.Args.Value("rom")});
  if (Call.Args.Has("shell")) Args.push_back("--shell");
  if (SecureBoot || Trace) {
    // On a firmware whose store trusts a test key of its own (2025.02), the run signs the
    // images anew and packs their ROM with this tool; the trace run compares with it.
    std::error_code Unresolved;
    const std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Unresolved);
    if (!Unresolved) Args.insert(Args.end(), {"--tav410", Self.string()});
  }
  if (Call.Args.Has("firmware") && !Verifying) Args.insert(Args.end(), {"--firmware", Firmware});
  if (Call.Args.Has("strictnx")) Args.push_back("--strictnx");
  if (OwnFirmware)
    Args.insert(Args.end(), {"--code", Call.Args.Value("code"), "--vars", Call.Args.Value("vars")});

  Call.Out.flush();
  int Status = 0;
  const std::filesystem::file_time_type Started = std::filesystem::file_time_type::clock::now();
  if (!RunHarness(Args, Status)) return Call.Failure("cannot run the QEMU harness (python3)");
  if (gStopSignal != 0) {
    const int Signal = gStopSignal;
    Call.Err << "tav410 qemu: stopped by " << (Signal == SIGINT ? "SIGINT" : "SIGTERM")
             << "; the machine it started is stopped, and nothing was checked\n";
    Call.Err.flush();
    Call.Out.flush();
    // Ended by the signal, as the shell that sent it expects of a program that stopped.
    std::signal(Signal, SIG_DFL);
    std::raise(Signal);
    return kExitFailure;
  }
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0) {
    // The run a person ends (the shell, or the screen on VNC) checks nothing.
    const bool Kept = Call.Args.Has("vnc") || Call.Args.Has("shell");
    if (Kept)
      Call.Out << "machine closed; serial log: " << OutDir << "/serial.log\n";
    else if (Trace)
      Call.Out << "the device's trace: " << TraceFile << "; serial log: " << OutDir << "\n";
    else if (WrotePictures(OutDir, Started))
      Call.Out << "serial log and screenshots: " << OutDir << "\n";
    else
      Call.Out << "serial logs: " << OutDir << " (this run takes no screenshots)\n";
    return kExitOk;
  }
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == 127) return Call.Failure("python3 is not installed");
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == kHarnessQemuFailed)
    return Call.Failure("QEMU could not run the machine (its own message is above)");
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == kHarnessRefused)
    return Call.Failure("the run was refused before QEMU started (the reason is above)");
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == kHarnessStopped)
    return Call.Failure("the machine was stopped before the run ended (see above); nothing was checked");
  return Call.Failure("the boot in OVMF failed; see " + OutDir);
}

}  // namespace tav410tool
