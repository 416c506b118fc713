#!/usr/bin/env python3
"""The harness's table of runs (matrix.py): what it does not hold is refused with the usage,
exit status 2, before anything is fetched, built or started; what it lists for CMake it takes;
and the table agrees with the scenarios and the strict firmware's checks."""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

QEMU = Path(__file__).resolve().parents[2] / "FirmwareHarness" / "qemu"
HARNESS = QEMU / "tav410_qemu.py"
sys.path.insert(0, str(QEMU))
sys.dont_write_bytecode = True

import matrix  # noqa: E402
import strict_firmware  # noqa: E402
from scenarios import SCENARIOS  # noqa: E402

# (the harness's options, how its refusal begins)
REFUSED = [
    (["registers", "--arch", "aarch64"], "registers runs on x86_64 (2022.11) only"),
    (["secureboot-verifying", "--arch", "aarch64"], "secureboot-verifying runs on x86_64 (verifying) only"),
    (["--firmware", "verifying", "--arch", "riscv64"], "riscv64 has no firmware verifying"),
    (["grub", "--firmware", "strict"], "grub runs on x86_64 (2022.11, 2025.02, own); aarch64"),
    (["--firmware", "strict", "--arch", "riscv64"], "riscv64 has no firmware strict"),
    (["linux-vga", "--arch", "aarch64"], "linux-vga runs on x86_64 (2022.11, own) only"),
    (["deadchip", "--firmware", "strict"], "deadchip runs on x86_64"),
    (["--arch", "riscv64", "--firmware", "2022.11"], "riscv64 has no firmware 2022.11"),
    (["--arch", "riscv64", "--firmware", "2025.02", "--strictnx"], "riscv64 has no firmware strictnx"),
    (["--arch", "aarch64", "--emulated"], "boot runs on x86_64 (2022.11, own) only"),
    (["--emulated", "--secure-boot"], "--emulated and --secure-boot are two runs"),
    (["--trace", "t.log", "--secure-boot"], "--secure-boot and --trace are two runs"),
    (["linux", "--emulated"], "--emulated is the boot run, not linux"),
    (["--trace", "t.log", "--rom", "x.rom"], "--rom is the card's option ROM (the device, secureboot and"),
    (["--rom", "x.rom", "--emulated"], "--rom is the card's option ROM"),
    (["--shell", "--secure-boot"], "--shell leaves the UEFI shell"),
    (["--vnc", ":1", "--secure-boot"], "--vnc keeps the machine running"),
    (["--display"], "--display opens the window of Debian's QEMU"),
    (["--firmware", "2025.02", "--strictnx", "--shell"], "--shell and --vnc keep the firmware's UEFI shell"),
    (["--strictnx"], "--strictnx is a build of the 2025.02 firmware"),
    (["--firmware", "strict", "--strictnx"], "--strictnx is a build of the 2025.02 firmware"),
    (["--firmware", "2025.02", "--strictnx", "--secure-boot"], "secureboot runs on"),
    (["--code", "code.fd"], "--code and --vars go together"),
    (["--code", "c.fd", "--vars", "v.fd", "--firmware", "2025.02"], "--code and --vars are a firmware of one's own"),
    (["registers", "--code", "c.fd", "--vars", "v.fd"], "registers runs on x86_64 (2022.11) only"),
    (["--driver-in-firmware"], "--driver-in-firmware takes the driver from a firmware of one's own"),
    (["--timeout", "0"], "--timeout must be a number of seconds from 1 to 86400, not '0'"),
    (["--vnc", "1"], "--vnc takes a display ':N' with N from 0 to 99, not '1'"),
    (["--vnc", ":100"], "--vnc takes a display ':N'"),
    (["--progress", "--no-progress"], "argument --no-progress: not allowed with argument --progress"),
]

problems = []


def harness(arguments, cache, out):
    env = dict(os.environ, XDG_CACHE_HOME=str(cache))
    return subprocess.run([sys.executable, str(HARNESS), *arguments, "--name", "tav410 qemu", "--images",
                           str(out.parent / "images"), "--out", str(out)], capture_output=True, text=True, env=env,
                          timeout=60)


def refusals(work):
    cache, out = work / "cache", work / "out"
    cache.mkdir()
    for arguments, message in REFUSED:
        what = " ".join(arguments)
        result = harness(arguments, cache, out)
        if result.returncode != 2:
            problems.append(f"{what}: exit status {result.returncode}, not 2:\n{result.stderr}")
        if not result.stderr.startswith(f"tav410 qemu: {message}"):
            problems.append(f"{what}: does not begin 'tav410 qemu: {message}':\n{result.stderr}")
        if "\nusage: tav410 qemu " not in result.stderr:
            problems.append(f"{what}: no usage line:\n{result.stderr}")
        if out.exists() or any(cache.iterdir()):
            problems.append(f"{what}: something was made before the refusal")


def listed_runs_are_taken(work):
    # What CMake registers is what the harness takes (--check stops before anything runs).
    cache = work / "cache-listed"
    cache.mkdir()
    for run in matrix.listing()["runs"]:
        result = harness([*run["args"], "--check"], cache, work / "listed")
        if result.returncode != 0:
            problems.append(f"{run['test']}: the harness refuses its own listing {run['args']}:\n{result.stderr}")
    if any(cache.iterdir()):
        problems.append("--check fetched or built something")


def table_agrees():
    if set(matrix.RUNS) != set(SCENARIOS):
        problems.append(f"runs without a row or rows without a run: {sorted(set(matrix.RUNS) ^ set(SCENARIOS))}")
    strict = {name for name, run in matrix.RUNS.items() if any(f == "strict" for _, f in run.cells)}
    if strict != set(strict_firmware.ENDINGS):
        problems.append(f"the strict firmware's cells {sorted(strict)} are not the runs whose endings its checks "
                        f"know, {sorted(strict_firmware.ENDINGS)}")
    tests = [test for run in matrix.RUNS.values() for cell in run.cells.values() for test in cell.tests()]
    if len(tests) != len(set(tests)):
        problems.append(f"a test name twice: {sorted(t for t in tests if tests.count(t) > 1)}")
    setups = {setup.fixture for setup in matrix.SETUPS.values()}
    for name, run in matrix.RUNS.items():
        secure = getattr(SCENARIOS[name], "SECURE_BOOT", False)
        shell = not getattr(SCENARIOS[name], "RUNS_WITHOUT_SHELL", False)
        if shell != run.shell:
            problems.append(f"{name}: the table says its checks {'do not ' * shell}need the shell, its module not")
        for (processor, firmware), cell in run.cells.items():
            source = matrix.FIRMWARES.get(firmware)
            if source is None or processor not in source.processors:
                problems.append(f"{name}: a cell on {processor} {firmware}, a firmware the processor does not have")
                continue
            if run.shell and source.shell is False:
                problems.append(f"{name}: on {processor} {firmware}, which has no shell for its checks")
            generation = source.release and matrix.PROCESSORS[processor].generation(source.release)
            if secure and generation and generation.secure is None:
                problems.append(f"{name}: on {processor} {firmware}, which has no Secure Boot")
            missing = set(matrix.fixtures(run, processor, firmware)) - setups
            if missing:
                problems.append(f"{name}: on {processor} {firmware} needs fixtures no setup makes: {missing}")


def main():
    table_agrees()
    with tempfile.TemporaryDirectory(prefix="tav410-matrix-") as folder:
        refusals(Path(folder))
        listed_runs_are_taken(Path(folder))
    for problem in problems:
        print(f"FAILED {problem}", file=sys.stderr)
    if not problems:
        print(f"passed: {len(REFUSED)} refusals, {len(matrix.listing()['runs'])} listed runs taken, the table agrees")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
