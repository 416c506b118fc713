#!/usr/bin/env python3
"""The strict firmware's gate can fail: the main run on the strict firmware, with the card's
ROM holding the variant of the driver that writes one pixel past the end of Blt's line
buffer, must fail for that write and nothing else. Blt's line buffer is a boot-services-data
pool whose end the firmware puts against a guard page, so the write must fault on the first
byte of that page, inside the image started from the card's ROM, and the run must end at the
fault rather than at its timeout.

  strict_firmware_gate.py --images DIR --rom VARIANT.rom --out DIR
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

HARNESS = Path(__file__).resolve().parents[2] / "FirmwareHarness" / "qemu" / "tav410_qemu.py"
TIMEOUT = 300
FAULT = re.compile(r"^FAULT: a CPU exception, a write to a page that is not present at 0x([0-9a-f]+): a guard page, "
                   r"in the image loaded from PciRoot\(0x0\)/Pci\(0x[0-9A-F]+,0x0\)/Offset\(0x0,0x[0-9A-F]+\) "
                   r"\(the serial log, line \d+\):$", re.MULTILINE)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--images", required=True, type=Path)
    parser.add_argument("--rom", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    args = parser.parse_args()
    run = subprocess.run([sys.executable, str(HARNESS), "device", "--firmware", "strict", "--images", str(args.images),
                          "--rom", str(args.rom), "--out", str(args.out), "--timeout", str(TIMEOUT)],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(run.stdout)
    fault = FAULT.search(run.stdout)
    problems = []
    if run.returncode != 1:
        problems.append(f"the run exited with {run.returncode}, not 1 (a failed check)")
    if "FAILED device:" not in run.stdout:
        problems.append("the run did not say FAILED")
    if not fault:
        problems.append("no report of a write to a guard page inside the image from the card's ROM")
    elif int(fault.group(1), 16) % 4096:
        problems.append(f"the write faulted at {fault.group(1)}, not on the first byte of a guard page")
    if "X64 Exception Type - 0E(#PF - Page-Fault)" not in run.stdout:
        problems.append("the report does not show the firmware's page-fault dump")
    if "the firmware faulted and halted" not in run.stdout:
        problems.append("the run did not stop at the fault (it waited for its timeout, or ended otherwise)")
    if problems:
        print("FAILED the strict firmware's gate:\n" + "\n".join(problems), file=sys.stderr)
        return 1
    print("ok: the variant's write one pixel past Blt's line buffer failed the strict run on the guard page "
          f"at {fault.group(1)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
