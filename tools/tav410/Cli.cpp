/*
 * Turns the tool's argument list into one call of a subcommand's handler and hands back the exit
 * code. One row of a static table holds a subcommand's name, the texts that describe it, the
 * options its parser accepts and the function that does the work. RunTav410 first deals with an
 * empty command line, help and the version, then finds the row for the first argument, parses the
 * rest against that row's options and calls the handler with an Invocation that bundles row,
 * parsed arguments and streams. Command-line mistakes are reported on Err with exit code 2,
 * requested help goes to Out with 0.
 */
#include "Cli.h"

#include "ModeOption.h"
#include "TraceCsv.h"
#include "Version.h"

namespace tav410tool {

// Takes the usage line from the row this call was made for, so a handler passes only the problem
// itself. For pll and "unknown option '--x'" it prints "tav410 pll: unknown option '--x'" and then
// "usage: tav410 pll HZ...". The code is returned rather than passed to exit, so a caller can end
// with "return Call.UsageError(...)" and its locals are still destroyed.
int Invocation::UsageError(const std::string &Problem) const {
  Err << "tav410 " << Command.Name << ": " << Problem << "\n";
  Err << "usage: tav410 " << Command.Usage << "\n";
  return kExitUsage;
}

// For work that failed although the command line was well formed: the usage line is left out
// because it would not help, and the exit code is 1 instead of 2, so a script can tell the two
// cases apart.
int Invocation::Failure(const std::string &Problem) const {
  Err << "tav410 " << Command.Name << ": " << Problem << "\n";
  return kExitFailure;
}

// Builds the table on the first call and returns the same vector from then on, so references to
// its rows and the pointers inside them stay valid while the program runs. The overview, "help
// <command>" and the dispatch in RunTav410 all walk it from the front: the order of the rows is
// the order in which commands are listed, and if two rows shared a name only the first could be
// reached.
const std::vector<Subcommand> &Subcommands() {
  // A static string, because the "run" row keeps only the pointer that c_str() returns; a plain
  // local would leave that pointer dangling once this function returned. The string must also stay
  // unmodified after the table is built. The mode range is put in by ModeRange(), but the defaults
  // (mode 0 and the directory "out") are plain text here, so a changed default in RunCommand needs
  // a change here too.
  static const std::string RunHelp =
      "Loads the driver's host build into the firmware simulation, starts it on a simulated\n"
      "TX410, sets mode N (default 0), draws a test card through GOP Blt, scrolls it with a\n"
      "video-to-video Blt and reads the frame back. Writes DIR/tav410-mode<N>.png (the picture\n"
      "display channel 0 scans out, as a monitor would show it) and DIR/trace-mode<N>.txt\n"
      "(every register access, annotated, as 'tav410 trace' lists them). Prints a summary and\n"
      "checks that the GOP mode, the scanned-out picture and the mode the HDMI sink receives\n"
      "agree; any disagreement is an error.\n"
      "\n"
      "  --mode N   GOP mode " +
      ModeRange() +
      "\n"
      "  --out DIR  output directory, created if missing (default: out)\n";
  // Static for the same reason as RunHelp, and likewise defined before the table that takes its
  // pointer. The CSV header line comes from kTraceCsvHeader, so the help shows the columns under
  // the names that constant gives them. It is wrapped in std::string because + cannot join a
  // string literal to another plain character array or pointer. The remaining rows have fixed
  // texts and can use literals, which live as long as the program does.
  static const std::string TraceHelp =
      "Prints the driver's register accesses for a mode set of mode N (default 0), one line\n"
      "each: the numbers of its accesses in the trace since Start, the BAR offset, the\n"
      "register's name and decoded fields. HDMI core accesses through HDMI_PORT are folded\n"
      "into one line each with the core register's name, delays and vertical-sync waits\n"
      "summarised in place. '## <phase>' opens each phase the driver marks (power-down, HDMI\n"
      "transmitter, pixel clock and display channel 0, frame-buffer clear, power-up).\n"
      "\n"
      "  --bring-up       also show the one-time bring-up that Start runs before the first mode set\n"
      "  --diff M         set mode N and mode M from the same state and show where they differ:\n"
      "                   '-' for mode N only, '+' for mode M only, a shared line around each\n"
      "                   change, '@@ -A +B @@ <phase>' where the change begins (access A in\n"
      "                   mode N's trace, B in mode M's); 'no differences' when there are none\n"
      "  --format csv     one row per BAR access instead, to compare with a bus capture:\n"
      "                   " +
      std::string(kTraceCsvHeader) +
      "\n"
      "\n"
      "The QEMU TX410 device's own trace of the card (QEMU's log with its tx410_* events, from\n"
      "-trace 'tx410_*' and -D FILE; other log lines are passed over, PID@SECONDS: in front\n"
      "or not; '-' reads standard input):\n"
      "  --device-trace FILE  list its BAR 1 accesses as above, without phases (the device has no\n"
      "                   markers and traces no delay), its display updates in place; or as CSV\n"
      "  --compare FILE   hold it against the host simulation's trace of the same sequence: Start\n"
      "                   (the bring-up and mode 0), SetMode 1, 2, 3, then 0. Equal access by\n"
      "                   access (kind, offset, value, and the HDMI core access through HDMI_PORT),\n"
      "                   except for what the time of an access decides in the vertical-sync\n"
      "                   status the driver's wait polls: a run of VSYNC_STATUS reads counts as one,\n"
      "                   a run of polls (DC0_CONTROL read, VSYNC_STATUS poll word, reads,\n"
      "                   acknowledgement) alike but for DC0_CONTROL bit 11 counts as one, and bit\n"
      "                   11 of DC0_CONTROL is compared nowhere. Prints each part's accesses and\n"
      "                   polls on both sides; a difference fails with the first access that differs\n"
      "                   on each side, the host's phase and the device's line\n"
      "A file that is not a device trace (no tx410_ event), an event that does not read as the\n"
      "device writes it, a last line cut off: the line number, and exit 1.\n";
  // Each row fills Subcommand by position: name, usage, summary, help, options, handler. The
  // option list is what ParseArguments is given, while usage and help are only printed, and
  // nothing in this file compares them, so an option that is added or renamed has to be changed in
  // all three. An empty second string marks a flag, as in {"shell", ""}; otherwise it names the
  // value, as in {"mode", "N"}. "help", "-h", "--help" and "--version" cannot serve as command
  // names, since RunTav410 tests for them before it searches the table. --help needs no entry,
  // because the parser reports it through Arguments::Help.
  static const std::vector<Subcommand> Commands = {
      {"run",
       "run [--mode N] [--out DIR]",
       "run the driver on a simulated TX410, draw a test card, save the picture and the trace",
       RunHelp.c_str(),
       {{"mode", "N"}, {"out", "DIR"}},
       RunCommand},
      {"trace",
       "trace [--mode N] [--bring-up] [--diff M] [--format text|csv] | trace --device-trace FILE [--format "
       "text|csv] | trace --compare FILE",
       "show the annotated register trace of a mode set, or the card's from QEMU against it",
       TraceHelp.c_str(),
       {{"mode", "N"},
        {"bring-up", ""},
        {"diff", "M"},
        {"format", "text|csv"},
        {"device-trace", "FILE"},
        {"compare", "FILE"}},
       TraceCommand},
      {"pll",
       "pll HZ...",
       "search the pixel-clock synthesizer setting for each clock",
       "For each pixel clock in Hz, shows what the driver's synthesizer search finds from the\n"
       "12 MHz reference: multiplier M, fraction F (1/32768), post-divider n (divide by\n"
       "2^(n+1)), band, the PLL_CONTROL word and the clock as the search reckons it (whole kHz,\n"
       "truncated), then the exact clock the word makes and its error in Hz and ppm. A clock\n"
       "the synthesizer cannot reach is an error that names the range it can.\n",
       {},
       PllCommand},
      {"timings",
       "timings",
       "list the display timing table and the GOP modes that use it",
       "Prints the nine display timings the driver carries, and for each GOP mode the row\n"
       "its lookup reaches.\n",
       {},
       TimingsCommand},
      {"explain",
       "explain LINE... | explain - | explain --log FILE [--image FILE]",
       "say which diagnostic site of the driver a serial line comes from and what it means",
       "Reads lines the driver printed on the serial port and names the site each comes from:\n"
       "the source file and the number it prints, the file and line of the print in the driver's\n"
       "sources (the number is the site's fixed code, not a source line), what went wrong there\n"
       "and what follows, and what the status printed with it is. Takes Start's\n"
       "'line:274,Status:Unsupported', an assertion 'ASSERT Tav410(736): !EFI_ERROR (Status)', and\n"
       "an 'ASSERT_EFI_ERROR (Status = ...)' line before it, which gives the assertion its status,\n"
       "or alone, read as the status it names; one line per argument, or several in one. A status\n"
       "is a name as the driver prints it (Unsupported) or a number, 64-bit (0x8000000000000003)\n"
       "or 32-bit (0x80000003), read as the status it is.\n"
       "\n"
       "  -           read a whole firmware log from standard input\n"
       "  --log FILE  read a whole firmware log from FILE (serial.log or serial.txt of 'tav410 qemu')\n"
       "  --image FILE  with a log: place its exception dumps in FILE too (an image with its\n"
       "                <name>.debug beside it), beside the build's images\n"
       "A log's lines that are not the driver's are passed over; each diagnostic is explained in\n"
       "order, after its line number in the log. A log without a line of the driver is an error.\n"
       "The firmware's exception dumps in a log (x86-64, AArch64, RISC-V 64) are placed in the\n"
       "build's images: the image and offset of the faulting address and of the callers the dump\n"
       "lists, and there the function and source line (from <name>.debug beside the image, by\n"
       "llvm-symbolizer); a fault outside them is said to be. A dump cut short, or one whose image\n"
       "is none of the build's, is an error that names its line.\n",
       {{"log", "FILE"}, {"image", "FILE"}},
       ExplainCommand},
      {"registers",
       "registers [--out FILE]",
       "write the register reference: every register's fields and what each mode writes",
       "Writes the register reference as Markdown (docs/registers.md is this output): for every\n"
       "BAR 1 register and HDMI core register of the chip's map its place and fields, and the\n"
       "values the driver writes into it in each phase of the bring-up and of each mode's mode\n"
       "set, from the driver's traces in the simulation.\n"
       "\n"
       "  --out FILE  write to FILE instead of standard output, its folder created if missing\n",
       {{"out", "FILE"}},
       RegistersCommand},
      {"rom",
       "rom [EFI...] [--out ROM] [--bar-size BYTES] | rom --inspect ROM",
       "pack driver images, one per processor, into one PCI option ROM, or show a ROM's fields",
       "Builds a PCI expansion ROM (vendor 0x1E5C, device 0x0410) that chains one image per EFI\n"
       "file, in the order given: each with its 0xAA55 header and EFI fields, its PCIR structure\n"
       "and the file ending exactly where its image ends; only the last is flagged last. Each\n"
       "file must be a PE32+ EFI boot-service driver (subsystem 11) for x64 (0x8664), AArch64\n"
       "(0xAA64) or RISC-V 64 (0x5064), at most one per processor. Firmware starts the image of\n"
       "its own processor. The ROM must fit the card's ROM BAR.\n"
       "\n"
       "  EFI...         the driver images (default: the build's: x86-64, AArch64, RISC-V 64)\n"
       "  --out ROM      where to write the ROM, its folder created if missing (default:\n"
       "                 out/Tav410Dxe.rom, beside what 'tav410 run' and 'tav410 qemu' write)\n"
       "  --bar-size B   the card's ROM BAR, in bytes or with K (default 64K, what most cards decode);\n"
       "                 a ROM past 64K packs for a larger one, with a warning\n"
       "  --inspect ROM  print every field of each image of ROM and the processor it is for: header,\n"
       "                 EFI fields, PCIR, the last-image flag, length, checksum (and whether it\n"
       "                 matters), and whether the EFI image is signed; a broken chain fails and\n"
       "                 names the image at fault\n",
       {{"out", "ROM"}, {"inspect", "ROM"}, {"bar-size", "BYTES"}},
       RomCommand},
      {"qemu",
       "qemu [--arch x86_64|aarch64|riscv64] [--firmware 2022.11|2025.02|strict|verifying|board | --firmware "
       "2025.02 "
       "--strictnx | --code FILE --vars FILE] [--emulated | --secure-boot | --trace FILE] [--rom ROM] "
       "[--shell] "
       "[--vnc :N | --display] [--driver-in-firmware] [--out DIR] [--timeout S] [--progress | --no-progress]",
       "boot the driver in OVMF under QEMU, on a TX410 PCI card",
       "Boots Debian's OVMF under QEMU with a fresh disk and variable store. By default the\n"
       "machine is the project's QEMU (scripts/build-qemu.sh, built on first use, then cached)\n"
       "with a TX410 PCI card whose option ROM holds the driver: OVMF starts it from the card,\n"
       "the shell's commands and the probe run on the real PCI function, the serial log is\n"
       "checked, and the TX410's screen is saved as screen.png. Needs the images of a full build\n"
       "and the packages of scripts/install-deps.sh. When QEMU itself fails, its own message is\n"
       "shown first and nothing is checked. Ctrl-C (SIGINT) or SIGTERM stops the run and the\n"
       "machine it started; the tool says so and ends by that signal.\n"
       "\n"
       "  --arch A       the machine: x86_64 (default; q35 and OVMF), aarch64 (virt, a Cortex-A57\n"
       "                 and Debian's AArch64 firmware, which starts the ROM's AArch64 image and,\n"
       "                 with --secure-boot, verifies the card's option ROM) or riscv64 (virt and\n"
       "                 Debian 13's RISC-V firmware on OpenSBI, which starts the ROM's RISC-V 64\n"
       "                 image; with --secure-boot, the project's own build of it with Secure Boot,\n"
       "                 scripts/build-riscv-secureboot.sh, which verifies the card's option ROM)\n"
       "  --firmware R   Debian's EDK II firmware of release R: 2022.11 (default; Debian 12's) or 2025.02\n"
       "                 (Debian 13's), each at the version scripts/fetched.list pins, fetched once by\n"
       "                 scripts/fetch-firmware.sh, whatever this machine has installed; or strict: the\n"
       "                 strictest EDK II build of the listed edk2 source (scripts/build-ovmf-strict.sh:\n"
       "                 guard pages, page 0 unmapped, ASSERTs that halt) on x86_64 and aarch64, which\n"
       "                 fails on any exception or ASSERT in its serial or debug log; or verifying:\n"
       "                 an OVMF that checks option-ROM signatures as real machines do\n"
       "                 (scripts/build-ovmf-verifying.sh, x86_64), booted with Secure Boot on: the signed\n"
       "                 ROM must start and the unsigned one be refused, or, with --rom, that ROM start;\n"
       "                 or board: a board's firmware with the driver in its own volume\n"
       "                 (scripts/build-board-firmware.sh), the card without a ROM unless --rom gives one\n"
       "  --strictnx     with --firmware 2025.02: its strictnx build (EFI_MEMORY_ATTRIBUTE_PROTOCOL, data\n"
       "                 no-execute), which has no shell: the probe runs as the boot application\n"
       "  --code FILE    a firmware of your own: its code (pflash unit 0) and, with --vars FILE, the\n"
       "                 template of its variable store (for --secure-boot, enrolled with keys that\n"
       "                 trust the build's signing key); each a readable flash image (an EFI firmware\n"
       "                 volume) of a size QEMU's machine takes: on x86_64 each a multiple of 4 KiB, at\n"
       "                 most 8 MiB together (OVMF_CODE_4M.fd and OVMF_VARS_4M.fd, or the 2 MiB\n"
       "                 OVMF_CODE.fd and OVMF_VARS.fd), 64 MiB each on aarch64, 32 MiB each on\n"
       "                 riscv64; the card's checks then run as the removable-media boot\n"
       "                 application, with or without a shell\n"
       "  --driver-in-firmware  with --code: the card has no ROM (unless --rom gives one), the\n"
       "                 driver comes from the firmware's own volume (as --firmware board's)\n"
       "  --emulated     the emulated TX410 instead, with the driver loaded from the disk (x86_64)\n"
       "  --secure-boot  OVMF with the test keys enrolled: signed disk images start, unsigned ones are\n"
       "                 refused; this OVMF starts the card's option ROM signed or not (on 2025.02 the\n"
       "                 images are signed anew with the firmware package's own test key); with --rom,\n"
       "                 that ROM alone is put on the card, and its driver must start\n"
       "  --trace FILE   write the TX410 device's trace (QEMU's log with its tx410_* events) to FILE: the\n"
       "                 card without a ROM, the driver loaded from the disk, Start and SetMode 1, 2, 3,\n"
       "                 0 traced, held against the host's as 'tav410 trace --compare FILE' does\n"
       "  --rom ROM      the card's option ROM (default: the build's Tav410Dxe.rom), e.g. one that\n"
       "                 'tav410 rom' packed or the signed Tav410Dxe.signed.rom; it must hold an EFI\n"
       "                 image for --arch's processor\n"
       "  --shell        leave the UEFI shell on this terminal (the serial console), the driver\n"
       "                 started from the card's ROM, until 'reset' powers the machine off (Ctrl-A X\n"
       "                 ends QEMU); with --vnc :N the card's screen is on VNC meanwhile\n"
       "  --vnc :N       keep the machine running, the TX410's screen on VNC display N (port 5900+N\n"
       "                 of this machine), until 'reset' in its shell powers it off\n"
       "  --display      open QEMU's window, for the --emulated run (Debian's QEMU); the project's\n"
       "                 QEMU for the card has none: watch the card with --vnc\n"
       "  --out DIR      disk image, serial log and screenshots (default: out/qemu)\n"
       "  --timeout S    seconds for each boot (default: 300; a machine still running then is\n"
       "                 taken for a hang)\n"
       "  --progress     say each stage of the boot as it comes (firmware, driver, shell, every fifth\n"
       "                 cycle, screendump): the default when standard error is a terminal;\n"
       "                 --no-progress: never\n"
       "\n"
       "Which runs go on which processor and firmware is the harness's table\n"
       "(FirmwareHarness/qemu/matrix.py, docs/platforms.md); the harness refuses the rest.\n"
       "\n"
       "Exit status: 0 passed (or a kept machine closed), 1 a check failed or the input was refused\n"
       "(a firmware file that is no flash image, a ROM without this processor's image), 2 a usage\n"
       "error.\n",
       {{"arch", "A"},
        {"firmware", "R"},
        {"strictnx", ""},
        {"code", "FILE"},
        {"vars", "FILE"},
        {"emulated", ""},
        {"secure-boot", ""},
        {"rom", "ROM"},
        {"shell", ""},
        {"vnc", ":N"},
        {"display", ""},
        {"trace", "FILE"},
        {"out", "DIR"},
        {"timeout", "S"},
        {"progress", ""},
        {"no-progress", ""},
        {"driver-in-firmware", ""}},
       QemuCommand},
  };
  // A reference, not a copy: Invocation keeps a reference to its row, which must still exist while
  // the handler runs.
  return Commands;
}

namespace {

// The stream is a parameter because the same text serves two purposes: it is the answer to a
// request for help, on Out, and the reminder after a mistake, on Err. The commands come from the
// table, so a new row appears here without further work.
void PrintOverview(std::ostream &S) {
  S << "usage: tav410 <command> [options]\n\ncommands:\n";
  for (const Subcommand &C : Subcommands()) {
    // Pads each name to 11 columns so that the summaries line up: "run" has 3 characters and gets
    // 8 spaces, "registers" has 9 and gets 2. The subtraction is unsigned, so a name may have at
    // most 11 characters; a longer one would wrap to a huge count and make the std::string
    // constructor throw. At exactly 11 no space would be left before the summary, so 10 is the
    // practical limit.
    S << "  " << C.Name << std::string(11 - std::string(C.Name).size(), ' ') << C.Summary << "\n";
  }
  S << "\n'tav410 <command> --help' or 'tav410 help <command>' describes a command; 'tav410 --version'\n"
       "shows the driver's version and this build.\n";
}

}  // namespace

// Works by elimination, and the order matters: the empty list is handled first because the later
// steps read Args[0], and the words that are not commands are tested before the table is searched.
// The branches return at once, so a call prints the overview at most once and runs at most one
// handler. The streams are passed in instead of using std::cin, std::cout and std::cerr directly,
// which lets a caller supply its own and read back what was written.
int RunTav410(const std::vector<std::string> &Args, std::istream &In, std::ostream &Out, std::ostream &Err,
              bool Interactive) {
  // Running the tool with no arguments counts as a mistake, so the overview goes to Err with exit
  // code 2. The same text asked for with --help goes to Out with 0, where it can be piped into a
  // pager.
  if (Args.empty()) {
    Err << "tav410: no command given\n";
    PrintOverview(Err);
    return kExitUsage;
  }
  // The three spellings share this branch completely, so "tav410 --help run" and "tav410 -h run"
  // describe a command just as "tav410 help run" does. Only the first argument is looked at here;
  // in "tav410 run --help" the first argument is "run", and the request is found later by the
  // parser.
  if (Args[0] == "--help" || Args[0] == "-h" || Args[0] == "help") {
    if (Args.size() == 1) {
      PrintOverview(Out);
      return kExitOk;
    }
    // "tav410 help run" is "tav410 run --help".
    for (const Subcommand &C : Subcommands()) {
      // Args[1] exists, since the list is neither empty nor of length one at this point. Name is a
      // const char *, but the other operand is a std::string, so the characters are compared and
      // not the addresses.
      if (Args[1] != C.Name) continue;
      // Checked only after the command was recognised, so "help run trace" complains about
      // "trace", while "help nonsense trace" falls out of the loop and complains about "nonsense",
      // the earlier mistake.
      if (Args.size() > 2) {
        Err << "tav410: help describes one command; unexpected argument '" << Args[2] << "'\n";
        PrintOverview(Err);
        return kExitUsage;
      }
      // Calls itself with the arguments in the usual order, so that both forms print their text
      // from one place. The recursion is one level deep: the first argument is now a name from the
      // table, which does not match the help words, and the call goes on to the dispatch loop
      // below.
      return RunTav410({C.Name, "--help"}, In, Out, Err, Interactive);
    }
    Err << "tav410: no command '" << Args[1] << "' to describe\n";
    PrintOverview(Err);
    return kExitUsage;
  }
  // Recognised only as the first argument. After a command name, as in "tav410 run --version", it
  // reaches that command's parser as an ordinary option.
  if (Args[0] == "--version") {
    if (Args.size() > 1) {
      Err << "tav410: --version takes no argument; unexpected '" << Args[1] << "'\n";
      PrintOverview(Err);
      return kExitUsage;
    }
    PrintVersion(Out);
    return kExitOk;
  }
  for (const Subcommand &C : Subcommands()) {
    if (Args[0] != C.Name) continue;
    // Made before parsing for two reasons: the parser writes into its Args member, which starts
    // out empty, and UsageError needs the row and Err to report what the parser found. It holds
    // references to the streams and the row, so it must not outlive this call; handlers get it by
    // const reference and use it while they run.
    Invocation Call{C, {}, In, Out, Err, Interactive};
    // Drops the command's name: {"run", "--mode", "2"} leaves {"--mode", "2"}. For a command
    // without arguments begin() + 1 equals end(), and the parser gets an empty list.
    const std::vector<std::string> Rest(Args.begin() + 1, Args.end());
    const std::string Problem = ParseArguments(Rest, C.Options, Call.Args);
    // Tested before Help, so the help flag counts only when the parser reports no problem. An
    // empty string means success.
    if (!Problem.empty()) return Call.UsageError(Problem);
    if (Call.Args.Help) {
      // Returns before the handler is called, so asking for help starts no work. The usage line
      // and the longer text come from the same row.
      Out << "usage: tav410 " << C.Usage << "\n\n" << C.Help;
      return kExitOk;
    }
    // The handler's result becomes the exit code unchanged, so handlers must return one of the
    // three kExit values to keep to the tool's convention.
    return C.Handler(Call);
  }
  // Reached when no row matched, whatever follows the first argument: "tav410 nonsense --help"
  // also ends here with exit code 2, because options are parsed only once a command is known.
  Err << "tav410: unknown command '" << Args[0] << "'\n";
  PrintOverview(Err);
  return kExitUsage;
}

}  // namespace tav410tool
