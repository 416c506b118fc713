#!/usr/bin/env python3
"""Boots the Tav410Dxe images in Debian's OVMF under QEMU and checks the serial log.

Each run gets a fresh FAT disk image and a fresh copy of the variable store. The run fails
on a missing line, on an ASSERT line, on a line of the TX410 device in QEMU's guest-error log,
or when the machine does not power off in time. When QEMU itself fails (it exits with an
error), its own message is printed first and the log is not checked; the exit status is then
3. SIGINT or SIGTERM stops the run and its machine, and a machine stopped from outside ends
the run too: nothing is checked then, and the exit status is 4.

The machine (machine.py) and the scenarios (scenarios/, one module each):
"""

import argparse
import subprocess
import sys
import textwrap
from pathlib import Path

# The harness runs from the source tree: no __pycache__ beside its modules.
sys.dont_write_bytecode = True

from machine import (PROFILES, QEMU_FAILED_STATUS, STOPPED_STATUS, X86_64, Failure, Images, QemuFailed, Stopped,
                     need_tools, stop_on_signals)
from scenarios import SCENARIOS
import strict_firmware


def description():
    lines = [__doc__]
    for name, module in SCENARIOS.items():
        text = " ".join(module.__doc__.split())
        lines += textwrap.wrap(text, 94, break_on_hyphens=False, initial_indent=f"  {name:<11} ", subsequent_indent=" " * 14)
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=description(), formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", choices=list(SCENARIOS))
    parser.add_argument("--images", required=True, type=Path, help="the build's images folder: the .rom files, and each processor's .efi files in x86_64/ and aarch64/")
    parser.add_argument("--out", required=True, type=Path, help="folder for the disk image and logs")
    parser.add_argument("--arch", choices=list(PROFILES), default=X86_64.name,
                        help="the machine's processor, and so its QEMU, firmware and images (default: %(default)s)")
    parser.add_argument("--firmware", choices=("debian", "strict"), default="debian",
                        help="Debian's firmware, or the strictest EDK II build (scripts/build-ovmf-strict.sh, x86_64: "
                             f"{', '.join(strict_firmware.ENDINGS)}) with its debug log checked too (default: %(default)s)")
    parser.add_argument("--timeout", type=int, default=300, help="seconds for the whole boot")
    parser.add_argument("--png-tool", type=Path, help="bmp2png, to turn the saved frame into console.png")
    parser.add_argument("--tav410", type=Path, help="trace run: the build's tav410 tool, for the comparison")
    parser.add_argument("--qemu", type=Path, help="QEMU with the TX410 device (default: scripts/build-qemu.sh)")
    parser.add_argument("--rom", type=Path, help="device run: the card's option ROM (default: the images' Tav410Dxe.rom)")
    parser.add_argument("--shell", action="store_true",
                        help="device run: leave the UEFI shell on this terminal, the driver started from the ROM")
    view = parser.add_mutually_exclusive_group()
    view.add_argument("--display", action="store_const", const=True, help="open QEMU's window and monitor")
    view.add_argument("--vnc", dest="display", metavar=":N",
                      help="device run: keep the machine running with the TX410's screen on VNC display N")
    args = parser.parse_args()
    stop_on_signals()
    args.profile = PROFILES[args.arch]
    try:
        need_tools(args.profile)
        args.out.mkdir(parents=True, exist_ok=True)
        args.out = args.out.resolve()
        # A run a person ends says how it ended instead of "passed": it checked nothing.
        images = Images(args.images.resolve(), args.profile)
        if args.firmware == "strict":
            ended = strict_firmware.run(args.scenario, SCENARIOS[args.scenario], args, images, args.out)
        else:
            ended = SCENARIOS[args.scenario].run(args, images, args.out)
    except Stopped as stop:
        print(f"stopped {args.scenario}: {stop}; the machine is off and nothing was checked", file=sys.stderr)
        return STOPPED_STATUS
    except QemuFailed as failure:
        print(failure, file=sys.stderr)
        print(f"FAILED {args.scenario}: QEMU stopped with the error above; nothing was checked", file=sys.stderr)
        return QEMU_FAILED_STATUS
    except Failure as failure:
        print(f"FAILED {args.scenario}:\n{failure}", file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as error:
        print(f"FAILED {args.scenario}: {error}", file=sys.stderr)
        return 1
    print(ended or f"passed {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
