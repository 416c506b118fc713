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

// The harness's command line: the user's options as given (the harness holds the rules of
// which runs go where), and what the tool finds for it.
std::vector<std::string> HarnessArguments(const Invocation &Call, const Locations &Found,
                                          const std::string &OutDir) {
  std::vector<std::string> Args = {"python3", Found.Harness, "--images", Found.Images,
                                   "--out",   OutDir,        "--name",   "tav410 qemu"};
  for (const OptionSpec &Option : Call.Command.Options) {
    if (Option.Name == "out" || !Call.Args.Has(Option.Name)) continue;
    Args.push_back("--" + Option.Name);
    if (!Option.ValueName.empty()) Args.push_back(Call.Args.Value(Option.Name));
  }
  if (!Found.PngTool.empty()) Args.insert(Args.end(), {"--png-tool", Found.PngTool});
  // On a firmware whose store trusts a test key of its own (2025.02), the Secure Boot run signs
  // the images anew and packs their ROM with this tool; the trace run compares with it.
  std::error_code Unresolved;
  const std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Unresolved);
  if (!Unresolved) Args.insert(Args.end(), {"--tav410", Self.string()});
  return Args;
}

}  // namespace

int QemuCommand(const Invocation &Call) {
  if (!Call.Args.Positional.empty())
    return Call.UsageError("unexpected argument '" + Call.Args.Positional[0] + "'");
  // The ROM is read with the tool's own parser, which names what the ROM holds instead.
  if (Call.Args.Has("rom")) {
    const std::string Problem = RomProblem(Call.Args.Value("rom"), Call.Args.Value("arch", "x86_64"));
    if (!Problem.empty()) return Call.Failure(Problem);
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
  std::vector<std::string> Args = HarnessArguments(Call, Found, OutDir);

  const bool Trace = Call.Args.Has("trace");
  const std::string TraceFile = Call.Args.Value("trace");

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
  // The harness refuses what its table of runs does not hold with the usage, exit status 2,
  // before anything is read, fetched or started: its message is above.
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == kExitUsage) return kExitUsage;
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
