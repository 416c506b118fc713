#!/usr/bin/env python3
"""Boots the Tav410Dxe images in Debian's OVMF under QEMU and checks the serial log.

Each run gets a fresh FAT disk image and a fresh copy of the variable store. The run fails
on a missing line, on an ASSERT line, on a line of the TX410 device in QEMU's guest-error log,
or when the machine does not power off in time. When QEMU itself fails (it exits with an
error), its own message is printed first and the log is not checked; the exit status is then
3. SIGINT or SIGTERM stops the run and its machine, and a machine stopped from outside ends
the run too: nothing is checked then, and the exit status is 4. --firmware picks Debian's
firmware of EDK II 2022.11 (the default) or 2025.02 (machine.py's profiles), and --firmware
strict boots the device, sct-card and linux runs on the strictest EDK II firmware instead
(strict_firmware.py); --code and --vars boot a firmware of one's own, whose files are refused
before QEMU starts, exit status 5, when they cannot be the machine's flash.

The machine (machine.py) and the scenarios (scenarios/, one module each):
"""

import argparse
import os
import subprocess
import sys
import textwrap
from pathlib import Path

# The harness runs from the source tree: no __pycache__ beside its modules.
sys.dont_write_bytecode = True

from machine import (BAD_INPUT_STATUS, NAME, NO_WINDOW, PROFILES, QEMU_FAILED_STATUS, STOPPED_STATUS, X86_64, BadInput,
                     Failure, Images, QemuFailed, Stages, Stopped, check_output_folder, need_tools, stop_on_signals)
from scenarios import SCENARIOS
import strict_firmware

DEFAULT_TIMEOUT = 300


def description():
    lines = [__doc__]
    for name, module in SCENARIOS.items():
        text = " ".join(module.__doc__.split())
        lines += textwrap.wrap(text, 94, break_on_hyphens=False, initial_indent=f"  {name:<11} ", subsequent_indent=" " * 14)
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=description(), formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", choices=list(SCENARIOS))
    parser.add_argument("--images", required=True, type=Path, help="the build's images folder: the .rom files, and each processor's .efi files in x86_64/, aarch64/ and riscv64/")
    parser.add_argument("--out", required=True, type=Path, help="folder for the disk image and logs")
    parser.add_argument("--arch", choices=list(PROFILES), default=X86_64.name,
                        help="the machine's processor, and so its QEMU, firmware and images (default: %(default)s)")
    releases = sorted({release for profile in PROFILES.values() for release in profile.releases()})
    parser.add_argument("--firmware", choices=[*releases, "strict"],
                        help="the firmware: an EDK II release of Debian's (2022.11 is Debian 12's, 2025.02 Debian 13's, "
                             "each fetched at its pinned version by scripts/fetch-firmware.sh), or the "
                             "strictest EDK II build (scripts/build-ovmf-strict.sh, x86_64 and aarch64: "
                             f"{', '.join(strict_firmware.ENDINGS)}) with its debug log checked too (default: the "
                             "processor's first release: 2022.11, or 2025.02 for riscv64)")
    parser.add_argument("--strictnx", action="store_true",
                        help="the firmware's strictnx build (EFI_MEMORY_ATTRIBUTE_PROTOCOL; 2025.02), for the card run")
    parser.add_argument("--code", type=Path, help="a firmware of one's own: its code (pflash unit 0), with --vars")
    parser.add_argument("--vars", type=Path,
                        help="and the template of its variable store (pflash unit 1; for --secure-boot runs, with "
                             "the keys enrolled)")
    parser.add_argument("--timeout", type=int,
                        help=f"seconds for the whole boot (default: {DEFAULT_TIMEOUT}); a run that reaches a limit "
                             "given here says so, one that reaches the default is taken for a hang")
    progress = parser.add_mutually_exclusive_group()
    progress.add_argument("--progress", dest="progress", action="store_const", const=True,
                          help="say each stage of the machine's boot as it comes (default: when standard error is a "
                               "terminal)")
    progress.add_argument("--no-progress", dest="progress", action="store_const", const=False)
    parser.add_argument("--name", default=NAME[0], help="what the harness's messages begin with (default: %(default)s)")
    parser.add_argument("--trace", type=Path,
                        help="trace run: also write the device's trace (QEMU's log with its tx410_* events) to this file")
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
                        help="device run, with --code: the card has no ROM, the driver comes from the firmware's own "
                             "volume (scripts/build-board-firmware.sh), its file named by the images' Tav410Dxe.inf")
    parser.add_argument("--shell", action="store_true",
                        help="device run: leave the UEFI shell on this terminal, the driver started from the ROM")
    view = parser.add_mutually_exclusive_group()
    view.add_argument("--display", action="store_const", const=True, help="open QEMU's window and monitor")
    view.add_argument("--vnc", dest="display", metavar=":N",
                      help="device run: keep the machine running with the TX410's screen on VNC display N")
    args = parser.parse_args()
    NAME[0] = parser.prog = args.name
    Stages.progress = sys.stderr.isatty() if args.progress is None else args.progress
    Stages.timeout_given = args.timeout is not None
    if args.timeout is None:
        args.timeout = DEFAULT_TIMEOUT
    if args.trace and args.scenario != "trace":
        parser.error("--trace writes the trace run's device trace; the other runs trace nothing")
    if args.rom and args.scenario not in ("device", "secureboot", "secureboot-verifying"):
        parser.error("--rom is the card's ROM of the device, secureboot and secureboot-verifying runs")
    if (args.code is None) != (args.vars is None):
        parser.error("--code and --vars go together: a firmware's code and its variable store")
    if args.code and (args.firmware or args.strictnx):
        parser.error("--code and --vars are a firmware of one's own; --firmware and --strictnx pick Debian's")
    if args.driver_in_firmware and (not args.code or args.scenario != "device" or args.rom):
        parser.error("--driver-in-firmware is for the device run on a firmware of one's own (--code), without --rom")
    module = SCENARIOS[args.scenario]
    secure = getattr(module, "SECURE_BOOT", False)
    if args.strictnx and secure:
        parser.error("--strictnx is for the runs without Secure Boot")
    # The strictest build is made from the listed edk2 source; the default release says the rest.
    strict = args.firmware == "strict"
    if strict and args.strictnx:
        parser.error("--firmware strict is the project's strictest OVMF build; --strictnx is Debian 13's")
    profile = PROFILES[args.arch]
    generation = profile.generation(None if strict else args.firmware)
    if generation is None:
        parser.error(f"{args.arch} has no firmware {args.firmware} (it has {', '.join(profile.releases())})")
    if args.strictnx and generation.strict is None:
        parser.error(f"the {generation.release} firmware of {args.arch} has no strictnx build")
    if secure and generation.secure is None:
        parser.error(f"the {generation.release} firmware of {args.arch} has no Secure Boot")
    firmware = generation.secure if secure else generation.strict if args.strictnx else generation.plain
    if not args.code and firmware.shell is False and not getattr(module, "RUNS_WITHOUT_SHELL", False):
        parser.error(f"the {args.scenario} run's checks run in the UEFI shell, and {firmware.code.name} has none")
    stop_on_signals()
    try:
        if args.code:
            args.profile = profile.with_own_firmware(args.code.resolve(), args.vars.resolve(), secure)
        else:
            args.profile = profile.with_firmware(generation.release, args.strictnx)
        need_tools(args.profile)
        check_output_folder(args.out)
        if args.trace:
            folder = args.trace.resolve().parent
            if args.trace.is_dir() or not folder.is_dir() or not os.access(folder, os.W_OK | os.X_OK):
                raise BadInput(f"the trace cannot be written to {args.trace}: "
                               + ("it is a folder" if args.trace.is_dir() else f"{folder} is not a folder one can write in"))
        try:
            args.out.mkdir(parents=True, exist_ok=True)
        except OSError as error:
            raise Failure(f"cannot make the output folder {args.out}: {error.strerror}")
        args.out = args.out.resolve()
        # A run a person ends says how it ended instead of "passed": it checked nothing.
        images = Images(args.images.resolve(), args.profile)
        if strict:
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
