#!/usr/bin/env python3
"""docs/platforms.md is the page the table of runs makes, and every test it names is
registered (ctest -N of the build)."""

import argparse
import difflib
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "FirmwareHarness" / "qemu"))
sys.dont_write_bytecode = True

import platforms_page  # noqa: E402

REGENERATE = "python3 FirmwareHarness/qemu/tav410_qemu.py --platforms-page > docs/platforms.md"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, type=Path, help="the build folder whose tests are registered")
    args = parser.parse_args()
    problems = []
    page = ROOT / "docs" / "platforms.md"
    made = platforms_page.page()
    kept = page.read_text() if page.exists() else ""
    if kept != made:
        difference = "".join(difflib.unified_diff(kept.splitlines(True), made.splitlines(True), "docs/platforms.md",
                                                  "made from the table"))
        problems.append(f"docs/platforms.md is stale; regenerate it ({REGENERATE}):\n{difference}")
    listed = subprocess.run(["ctest", "--test-dir", str(args.build), "-N"], capture_output=True, text=True,
                            check=True).stdout
    registered = {line.split(": ", 1)[1].strip() for line in listed.splitlines() if line.strip().startswith("Test")
                  and ": " in line}
    unregistered = [test for test in platforms_page.named_tests() if test not in registered]
    if unregistered:
        problems.append(f"docs/platforms.md names tests that are not registered: {', '.join(unregistered)}")
    for problem in problems:
        print(f"FAILED {problem}", file=sys.stderr)
    if not problems:
        print(f"passed: docs/platforms.md is the table's, its {len(platforms_page.named_tests())} tests registered")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
