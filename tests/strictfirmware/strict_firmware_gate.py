#!/usr/bin/env python3
"""The strict firmware's gate can fail: the main run on the strict firmware, with the card's
ROM holding the variant of the driver that writes one pixel past the end of Blt's line
buffer, must fail for that write and nothing else. Blt's line buffer is a boot-services-data
pool whose end the firmware puts against a guard page, so the write must fault on the first
byte of that page, inside the image started from the card's ROM, and the run must end at the
fault rather than at its timeout. On AArch64 the firmware's dump must also be whole: the fault's
syndrome and address (ESR, FAR), decoded, and its stack dump, before anything that interrupts it.

  strict_firmware_gate.py [--arch x86_64|aarch64] --images DIR --rom VARIANT.rom --out DIR
                          [--tav410 TOOL --image VARIANT.efi]

With --tav410, the tool's explain --log must name the variant's Blt, in its source file, as the
function the fault lay in.
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

HARNESS = Path(__file__).resolve().parents[2] / "FirmwareHarness" / "qemu" / "tav410_qemu.py"
TIMEOUT = 300
FAULT = ("^FAULT: a CPU exception, {write} at 0x([0-9a-f]+): a guard page, in the image loaded from "
         r"PciRoot\(0x0\)/Pci\(0x[0-9A-F]+,0x0\)/Offset\(0x0,0x[0-9A-F]+\) \(the serial log, line \d+\):$")
# Per processor: how the harness words the write, and what the firmware's dump must show.
EXPECTED = {
    "x86_64": (FAULT.format(write="a write to a page that is not present"),
               [("X64 Exception Type - 0E(#PF - Page-Fault)", "the firmware's page-fault dump")]),
    "aarch64": (FAULT.format(write="a write to a page without its access flag"),
                [("Synchronous Exception at 0x", "the firmware's exception dump"),
                 (" ESR 0x", "the dump's ESR and FAR"),
                 ("Data abort: Access flag fault", "the dump's decoded fault (an access-flag data abort)"),
                 ("Stack dump:", "the dump's stack dump")]),
}
RECURSIVE = "Recursive exception occurred while dumping the CPU state"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--arch", choices=list(EXPECTED), default="x86_64")
    parser.add_argument("--images", required=True, type=Path)
    parser.add_argument("--rom", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--tav410", type=Path, help="the tool, whose explain --log must name the faulting function")
    parser.add_argument("--image", type=Path, help="the variant's image, its debug companion beside it")
    args = parser.parse_args()
    run = subprocess.run([sys.executable, str(HARNESS), "device", "--arch", args.arch, "--firmware", "strict",
                          "--images", str(args.images), "--rom", str(args.rom), "--out", str(args.out),
                          "--timeout", str(TIMEOUT)],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(run.stdout)
    pattern, dump = EXPECTED[args.arch]
    fault = re.search(pattern, run.stdout, re.MULTILINE)
    problems = []
    if run.returncode != 1:
        problems.append(f"the run exited with {run.returncode}, not 1 (a failed check)")
    if "FAILED device:" not in run.stdout:
        problems.append("the run did not say FAILED")
    if not fault:
        problems.append("no report of a write to a guard page inside the image from the card's ROM")
    elif int(fault.group(1), 16) % 4096:
        problems.append(f"the write faulted at {fault.group(1)}, not on the first byte of a guard page")
    for text, what in dump:
        if text not in run.stdout:
            problems.append(f"the report does not show {what}")
    # A dump that faults itself stops where it faulted (as AArch64's did when an image kept no
    # frame records to walk); the same fault taken again once the dump is done is no loss.
    if RECURSIVE in run.stdout and not 0 <= run.stdout.find("Stack dump:") < run.stdout.index(RECURSIVE):
        problems.append(f"the firmware's dump was cut short: \"{RECURSIVE}\" before its stack dump")
    if "the firmware faulted and halted" not in run.stdout:
        problems.append("the run did not stop at the fault (it waited for its timeout, or ended otherwise)")
    if args.tav410:
        # The dump read back as a person would: the fault in the variant's Blt, by its source line.
        explained = subprocess.run([str(args.tav410), "explain", "--log", str(args.out / "serial.log"),
                                    *(["--image", str(args.image)] if args.image else [])],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(explained.stdout)
        if explained.returncode != 0 or not re.search(
                r"^in: +Tav410GraphicsOutputBlt at .*Tav410GraphicsOutput\.cpp:\d+$", explained.stdout, re.MULTILINE):
            problems.append("tav410 explain --log does not name Blt in Tav410GraphicsOutput.cpp as the fault's "
                            f"function (exit {explained.returncode})")
    if problems:
        print("FAILED the strict firmware's gate:\n" + "\n".join(problems), file=sys.stderr)
        return 1
    print("ok: the variant's write one pixel past Blt's line buffer failed the strict run on the guard page "
          f"at {fault.group(1)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
