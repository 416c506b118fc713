#!/usr/bin/env python3
"""Boots the Tav410Dxe images in Debian's OVMF under QEMU and checks the serial log.

Each run gets a fresh FAT disk image and a fresh copy of the variable store. The run fails
on a missing line, on an ASSERT line, on a line of the TX410 device in QEMU's guest-error log,
or when the machine does not power off in time. When QEMU itself fails (it exits with an
error), its own message is printed first and the log is not checked; the exit status is then
3. SIGINT or SIGTERM stops the run and its machine, and a machine stopped from outside ends
the run too: nothing is checked then, and the exit status is 4. --firmware picks Debian's
firmware of EDK II 2022.11 (the default) or 2025.02 (machine.py's profiles), or one the project
builds: strict (strict_firmware.py), verifying or board; --code and --vars boot a firmware of
one's own, whose files are refused before QEMU starts, exit status 5, when they cannot be the
machine's flash. Where each run goes is matrix.py's table: anything else is refused with the
usage, exit status 2, before anything is fetched, built or started.

The machine (machine.py) and the scenarios (scenarios/, one module each):
"""

import argparse
import json
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

# The harness runs from the source tree: no __pycache__ beside its modules.
sys.dont_write_bytecode = True

from machine import (BAD_INPUT_STATUS, NAME, NO_WINDOW, PROFILES, QEMU_FAILED_STATUS, SCRIPTS, STOPPED_STATUS, X86_64,
                     BadInput, Failure, Images, QemuFailed, Stages, Stopped, check_output_folder, need_tools,
                     script_file, stop_on_signals)
from scenarios import SCENARIOS
import matrix
import platforms_page
import strict_firmware

DEFAULT_TIMEOUT = matrix.DEFAULT_SECONDS


def description():
    lines = [__doc__]
    for name, module in SCENARIOS.items():
        text = " ".join(module.__doc__.split())
        lines += textwrap.wrap(text, 94, break_on_hyphens=False, initial_indent=f"  {name:<11} ", subsequent_indent=" " * 14)
    return "\n".join(lines)


class Parser(argparse.ArgumentParser):
    """Its refusals begin with the command's name, as tav410's do: the reason, then the usage."""

    def error(self, message):
        # An option's own check says which option it is.
        message = re.sub(r"^argument [^:]+: (?=--)", "", message)
        self.exit(2, f"{self.prog}: {message}\n{self.format_usage()}")


def seconds(text):
    if not text.isdigit() or not 1 <= int(text) <= 86400:
        raise argparse.ArgumentTypeError(f"--timeout must be a number of seconds from 1 to 86400, not '{text}'")
    return int(text)


def vnc_display(text):
    if not re.fullmatch(r":[0-9]{1,2}", text):
        raise argparse.ArgumentTypeError(f"--vnc takes a display ':N' with N from 0 to 99, not '{text}'")
    return text


# The runs an option picks in place of the run's name (tav410 qemu's way).
PICKS = {"emulated": "boot", "secure_boot": "secureboot", "trace": "trace"}
# What each option that only some runs take is, for the refusal that names those runs.
OPTION_USE = {
    "rom": "--rom is the card's option ROM",
    "shell": "--shell leaves the UEFI shell of the card's machine on this terminal",
    "vnc": "--vnc keeps the machine running with the TX410 card's screen on VNC",
    "display": "--display opens the window of Debian's QEMU, which the emulated run (--emulated) boots; the "
               "project's QEMU for the TX410 card has no window: watch the card's screen with --vnc :N",
    "trace": "--trace writes the trace run's device trace",
    "driver_in_firmware": "--driver-in-firmware takes the driver from a firmware of one's own (--code)",
}


def option_given(args, option):
    if option in ("display", "vnc"):
        return args.display is True if option == "display" else isinstance(args.display, str)
    return bool(getattr(args, option))


def pick(parser, args):
    """The run and the firmware (a row of matrix.FIRMWARES) the options ask for, or the usage
    error that names what the table has."""
    picked = [option for option in PICKS if getattr(args, option)]
    said = [f"--{option.replace('_', '-')}" for option in picked]
    if len(picked) > 1:
        parser.error(f"{' and '.join(said)} are two runs; choose one")
    chosen = PICKS[picked[0]] if picked else None
    if args.scenario and chosen and args.scenario != chosen:
        parser.error(f"{said[0]} is the {chosen} run, not {args.scenario}")
    run = args.scenario or chosen or "device"
    if (args.code is None) != (args.vars is None):
        parser.error("--code and --vars go together: a firmware's code and its variable store")
    if args.code and (args.firmware or args.strictnx):
        parser.error("--code and --vars are a firmware of one's own; --firmware and --strictnx pick another")
    if args.strictnx and args.firmware != "2025.02":
        parser.error("--strictnx is a build of the 2025.02 firmware; add --firmware 2025.02")
    # The verifying OVMF is there for the Secure Boot run it verifies.
    if args.firmware == "verifying" and (run == "secureboot" or not args.scenario and not picked):
        run = "secureboot-verifying"
    row = matrix.RUNS[run]
    if args.code:
        firmware = "own"
    elif args.strictnx:
        firmware = "strictnx"
    elif args.firmware:
        firmware = args.firmware
    else:
        # The processor's first release, or else the one firmware the run has on it.
        on = [name for name in matrix.FIRMWARES if name != "own" and row.cell(args.arch, name)]
        first = PROFILES[args.arch].releases()[0]
        firmware = on[0] if len(on) == 1 and first not in on else first
    source = matrix.FIRMWARES[firmware]
    if args.arch not in source.processors:
        has = [name for name, other in matrix.FIRMWARES.items() if args.arch in other.processors]
        parser.error(f"{args.arch} has no firmware {firmware} (it has {', '.join(has)})")
    if row.cell(args.arch, firmware) is None:
        parser.error(f"{matrix.where(row)}: not on {args.arch} with the {firmware} firmware")
    for option, use in OPTION_USE.items():
        if option_given(args, option) and option not in row.options:
            takers = [name for name, other in matrix.RUNS.items() if option in other.options]
            named = ", ".join(takers[:-1]) + " and " * (len(takers) > 1) + takers[-1]
            parser.error(f"{use} (the {named} run{'s' * (len(takers) > 1)}, not {run})")
    if (args.shell or isinstance(args.display, str)) and source.shell is False:
        parser.error(f"--shell and --vnc keep the firmware's UEFI shell, and {source.what} has none")
    if args.driver_in_firmware and firmware != "own":
        parser.error(OPTION_USE["driver_in_firmware"])
    return run, firmware


def main():
    parser = Parser(description=description(), formatter_class=argparse.RawDescriptionHelpFormatter,
                    usage="%(prog)s [RUN | --emulated | --secure-boot | --trace FILE] [--arch A] "
                          "[--firmware F [--strictnx] | --code FILE --vars FILE] [options] (--help: all, and the runs)")
    parser.add_argument("scenario", nargs="?", choices=list(SCENARIOS), metavar="RUN",
                        help=f"the run (default: device; one of {', '.join(SCENARIOS)})")
    parser.add_argument("--emulated", action="store_true", help="the boot run: the emulated TX410 in Debian's QEMU")
    parser.add_argument("--secure-boot", action="store_true",
                        help="the secureboot run (with --firmware verifying: the secureboot-verifying run)")
    parser.add_argument("--list-runs", action="store_true",
                        help="print every run's test, the setups they need and their picture tests (JSON, for "
                             "CMake), and end")
    parser.add_argument("--platforms-page", action="store_true",
                        help="print docs/platforms.md, made from the table of runs, and end")
    parser.add_argument("--check", action="store_true",
                        help="refuse what the table of runs does not hold, as a run would, then end without running")
    parser.add_argument("--images", type=Path, help="the build's images folder: the .rom files, and each processor's .efi files in x86_64/, aarch64/ and riscv64/")
    parser.add_argument("--out", type=Path, help="folder for the disk image and logs")
    parser.add_argument("--arch", choices=list(PROFILES), default=X86_64.name,
                        help="the machine's processor, and so its QEMU, firmware and images (default: %(default)s)")
    parser.add_argument("--firmware", choices=[name for name in matrix.FIRMWARES if name not in ("strictnx", "own")],
                        help="the firmware: an EDK II release of Debian's (2022.11 is Debian 12's, 2025.02 Debian "
                             "13's, each fetched at its pinned version by scripts/fetch-firmware.sh), the strictest "
                             "EDK II build (scripts/build-ovmf-strict.sh) with its debug log checked too, the OVMF "
                             "that verifies option ROMs (scripts/build-ovmf-verifying.sh) or a board's firmware with "
                             "the driver in its volume (scripts/build-board-firmware.sh); matrix.py says which runs "
                             "each takes (default: the processor's first release: 2022.11, or 2025.02 for riscv64)")
    parser.add_argument("--strictnx", action="store_true",
                        help="the firmware's strictnx build (EFI_MEMORY_ATTRIBUTE_PROTOCOL; 2025.02), for the card run")
    parser.add_argument("--code", type=Path, help="a firmware of one's own: its code (pflash unit 0), with --vars")
    parser.add_argument("--vars", type=Path,
                        help="and the template of its variable store (pflash unit 1; for --secure-boot runs, with "
                             "the keys enrolled)")
    parser.add_argument("--timeout", type=seconds,
                        help=f"seconds for each boot (default: {DEFAULT_TIMEOUT}); a run that reaches a limit "
                             "given here says so, one that reaches the default is taken for a hang")
    progress = parser.add_mutually_exclusive_group()
    progress.add_argument("--progress", dest="progress", action="store_const", const=True,
                          help="say each stage of the machine's boot as it comes (default: when standard error is a "
                               "terminal)")
    progress.add_argument("--no-progress", dest="progress", action="store_const", const=False)
    parser.add_argument("--name", default=NAME[0], help="what the harness's messages begin with (default: %(default)s)")
    parser.add_argument("--trace", type=Path,
                        help="the trace run, which also writes the device's trace (QEMU's log with its tx410_* events) "
                             "to this file")
    parser.add_argument("--png-tool", type=Path, help="bmp2png, to turn the saved frame into console.png")
    parser.add_argument("--qemu", type=Path, help="QEMU with the TX410 device (default: scripts/build-qemu.sh)")
    parser.add_argument("--tav410", type=Path,
                        help="the tav410 tool, which packs the ROM when a Secure Boot run signs its images with the "
                             "firmware's own test key (2025.02), and compares the trace run's trace with the host's")
    parser.add_argument("--rom", type=Path,
                        help="device run: the card's option ROM (default: the images' Tav410Dxe.rom); secureboot and "
                             "secureboot-verifying runs: the one ROM to put on the card, which the firmware checks, in "
                             "place of the images' signed and unsigned ones")
    parser.add_argument("--driver-in-firmware", action="store_true",
                        help="device and linux runs, with --code: the card has no ROM, the driver comes from the "
                             "firmware's own volume (as --firmware board's), its file named by the images' "
                             "Tav410Dxe.inf; the device run with --rom too: the card carries that ROM as well, and "
                             "the run checks which of the two copies binds the card")
    parser.add_argument("--shell", action="store_true",
                        help="device run: leave the UEFI shell on this terminal, the driver started from the ROM")
    view = parser.add_mutually_exclusive_group()
    view.add_argument("--display", action="store_const", const=True, help="boot run: open QEMU's window and monitor")
    view.add_argument("--vnc", dest="display", metavar=":N", type=vnc_display,
                      help="device run: keep the machine running with the TX410's screen on VNC display N")
    # The name is known before the rest is parsed, for the refusals parsing makes.
    named = argparse.ArgumentParser(add_help=False)
    named.add_argument("--name", default=NAME[0])
    NAME[0] = parser.prog = named.parse_known_args()[0].name
    args = parser.parse_args()
    if args.list_runs:
        print(json.dumps(matrix.listing(), indent=1))
        return 0
    if args.platforms_page:
        print(platforms_page.page(), end="")
        return 0
    if not args.images or not args.out:
        parser.error("the following arguments are required: --images, --out")
    args.scenario, firmware = pick(parser, args)
    if args.check:
        return 0
    Stages.progress = sys.stderr.isatty() if args.progress is None else args.progress
    Stages.timeout_given = args.timeout is not None
    if args.timeout is None:
        args.timeout = DEFAULT_TIMEOUT
    module = SCENARIOS[args.scenario]
    secure = getattr(module, "SECURE_BOOT", False)
    source = matrix.FIRMWARES[firmware]
    profile = PROFILES[args.arch]
    stop_on_signals()
    try:
        check_output_folder(args.out)
        if args.trace:
            folder = args.trace.resolve().parent
            if args.trace.is_dir() or not folder.is_dir() or not os.access(folder, os.W_OK | os.X_OK):
                raise BadInput(f"the device's trace cannot be written to {args.trace}: "
                               + ("it is a folder" if args.trace.is_dir() else f"{folder} is not a folder one can write in"))
        if source.name == "board":
            built = script_file(SCRIPTS / source.script, f"the board firmware of {profile.name}", profile.edk2_arch,
                                str(args.images.resolve()))
            code, variables = (built / name for name in source.files[profile.name])
            args.profile = profile.with_own_firmware(code, variables, secure)
            args.driver_in_firmware = True
        elif args.code:
            args.profile = profile.with_own_firmware(args.code.resolve(), args.vars.resolve(), secure)
        else:
            # The built firmwares (strict, verifying) take the machine's settings from its first release.
            args.profile = profile.with_firmware(source.release, source.strictnx, secure)
        need_tools(args.profile)
        try:
            args.out.mkdir(parents=True, exist_ok=True)
        except OSError as error:
            raise Failure(f"cannot make the output folder {args.out}: {error.strerror}")
        args.out = args.out.resolve()
        # A run a person ends says how it ended instead of "passed": it checked nothing.
        images = Images(args.images.resolve(), args.profile)
        if source.debug_checked:
            ended = strict_firmware.run(args.scenario, module, args, images, args.out)
        else:
            ended = module.run(args, images, args.out)
    except Stopped as stop:
        print(f"stopped {args.scenario}: {stop}; the machine is off and nothing was checked", file=sys.stderr)
        return STOPPED_STATUS
    except BadInput as refused:
        print(f"{NAME[0]}: {refused}; QEMU was not started", file=sys.stderr)
        return BAD_INPUT_STATUS
    except QemuFailed as failure:
        print(failure, file=sys.stderr)
        if args.display is True and NO_WINDOW in str(failure):
            print("no window can open here (no display server: is DISPLAY set?); the TX410 card's run shows its "
                  "screen on VNC instead: --vnc :N", file=sys.stderr)
        print(f"FAILED {args.scenario}: QEMU stopped with the error above; nothing was checked", file=sys.stderr)
        return QEMU_FAILED_STATUS
    except Failure as failure:
        print(f"FAILED {args.scenario}:\n{failure}", file=sys.stderr)
        return 1
    except (subprocess.CalledProcessError, OSError) as error:
        print(f"FAILED {args.scenario}: {error}", file=sys.stderr)
        return 1
    print(ended or f"passed {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
