#!/usr/bin/env python3
"""tav410 qemu as a person meets it.

  qemu-fails-checked  QEMU exits with an error at once (a stand-in that only prints one): the
                      emulated run through tav410, and the card run through the harness, show
                      QEMU's message first and no list of missing lines
  qemu-fails-watched  the card run kept for VNC, on a display whose port is taken: the
                      project's QEMU refuses, and its message comes first
  shell               tav410 qemu --shell --rom ROM: a command typed through the serial
                      console is answered by the shell, with the driver from that ROM (the
                      signed ROM where the build has one: its other length shows in the
                      driver's path); the end names the serial log and claims no pass
  stopped             SIGINT, then SIGTERM, to tav410 alone while its machine is up on VNC:
                      the tool ends by that signal saying it stopped, and neither the harness
                      nor QEMU is left running or holding the VNC port
  qemu-stopped        QEMU stopped from outside, in the run kept for VNC and in the checked
                      card run: neither reports a pass
  display             --display on a run in the project's QEMU, which has no window: a usage
                      error that points to --vnc, before any machine starts; and on the
                      emulated run where no window can open: QEMU's message, no monitor on the
                      terminal, and the same pointer to --vnc
  deep-folder         output folders whose paths are 200 characters long: the card run of
                      tav410 qemu, the emulated run after it in the same folder (whose closing
                      line claims no screenshots, the card run's pictures notwithstanding), and
                      the harness's adapters run as ctest runs it; all pass
  awkward-paths       the card run of tav410 qemu with its output folder, --rom, and --code and
                      --vars (copies of Debian 12's 2 MiB OVMF) in folders whose paths hold a comma
                      and a space and are 200 characters long: it passes, and the folder holds
                      the run's disk, variable store, logs and screendump
  too-long            output folders too long for the run's files, or with a name too long for
                      the file system: the harness and tav410 qemu name the path and the limit,
                      exit 1 and print no traceback
  firmware-files      --code and --vars that are missing, not files, of a size the machine's
                      QEMU refuses (x86_64: multiples of 4 KiB, at most 8 MiB together;
                      aarch64: 64 MiB each), or no flash image (no firmware volume): the
                      harness's reason and the tool's refusal, exit 1, before QEMU starts

  refused-early       what cannot work, refused before QEMU starts: a ROM without --arch's
                      image and a --trace file that cannot be written (exit 1), and the
                      harness's refusal of --firmware verifying off x86_64 (usage, exit 2)
  time-limit          --timeout 8 --progress: the progress lines, then the limit reached and
                      how far the run came, not called a hang

Each exits 0 when the behaviour holds and prints what did not otherwise.
"""

import argparse
import os
import random
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HARNESS = Path(__file__).resolve().parents[2] / "FirmwareHarness" / "qemu" / "tav410_qemu.py"
FETCH_FIRMWARE = Path(__file__).resolve().parents[2] / "scripts" / "fetch-firmware.sh"
ANSI_ESCAPE = re.compile(rb"\x1b(\[[0-9;?=]*[A-Za-z]|[()][0-9A-Za-z])")
STAND_IN_MESSAGE = "qemu-system-x86_64: the stand-in refuses to start a machine"
TAV410_QEMU_FAILED = "tav410 qemu: QEMU could not run the machine (its own message is above)"

problems = []


def expect(condition, what):
    if not condition:
        problems.append(what)
    return condition


def stand_in_qemu(folder):
    path = folder / "qemu-system-x86_64"
    path.write_text(f"#!/bin/sh\necho '{STAND_IN_MESSAGE}' >&2\nexit 1\n")
    path.chmod(0o755)
    return path


# The progress lines of the scripts that build or fetch what a run boots, before QEMU starts.
FETCH_PROGRESS = ("build-qemu: ", "fetch-firmware: ", "fetch-qemu-roms: ", "debian-apt: ")


def expect_qemu_message_first(result, message, last_line, what):
    lines = [line for line in result.stderr.splitlines() if not line.startswith(FETCH_PROGRESS)]
    expect(result.returncode != 0, f"{what}: exit status 0")
    expect(lines[:1] == [message], f"{what}: stderr does not begin with QEMU's message:\n{result.stderr}")
    expect(lines[-1:] == [last_line], f"{what}: stderr does not end with {last_line!r}:\n{result.stderr}")
    expect("missing:" not in result.stdout + result.stderr, f"{what}: lists missing lines")


def qemu_fails_checked(args, work):
    stand_in = stand_in_qemu(work)
    env = dict(os.environ, PATH=f"{work}:{os.environ['PATH']}")
    result = subprocess.run([args.tav410, "qemu", "--emulated", "--out", str(work / "emulated")],
                            env=env, capture_output=True, text=True, timeout=120)
    expect_qemu_message_first(result, STAND_IN_MESSAGE, TAV410_QEMU_FAILED, "tav410 qemu --emulated")
    expect(result.returncode == 1, f"tav410 qemu --emulated: exit status {result.returncode}, not 1")
    # The card run waits for QEMU's QMP socket: QEMU's end stops the wait.
    started = time.monotonic()
    result = subprocess.run([sys.executable, str(HARNESS), "device", "--qemu", str(stand_in), "--images", args.images,
                             "--out", str(work / "device")], capture_output=True, text=True, timeout=120)
    expect_qemu_message_first(result, STAND_IN_MESSAGE,
                              "FAILED device: QEMU stopped with the error above; nothing was checked",
                              "the harness's card run")
    expect(result.returncode == 3, f"the harness's card run: exit status {result.returncode}, not 3")
    expect(time.monotonic() - started < 8, "the harness's card run went on waiting after QEMU had ended")


def qemu_fails_watched(args, work):
    with socket.socket() as taken:
        for display in range(10, 100):
            try:
                taken.bind(("127.0.0.1", 5900 + display))
                break
            except OSError:
                continue
        taken.listen()
        result = subprocess.run([args.tav410, "qemu", "--vnc", f":{display}", "--out", str(work / "watched")],
                                capture_output=True, text=True, timeout=300)
    message = (work / "watched" / "qemu-stderr.txt").read_text().strip().splitlines()
    expect(any("Address already in use" in line for line in message), f"QEMU's own message: {message}")
    expect_qemu_message_first(result, message[0] if message else "", TAV410_QEMU_FAILED, "tav410 qemu --vnc")


def free_vnc_display():
    """A VNC display whose port nobody holds now (picked at random: other runs look too)."""
    for display in random.sample(range(10, 100), 90):
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", 5900 + display))
                return display
            except OSError:
                continue
    raise RuntimeError("no free VNC display from :10 to :99")


def processes_of(out):
    """The pids of the processes whose command line names the folder `out` (the harness, QEMU)."""
    pids = []
    for entry in Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and str(out).encode() in (entry / "cmdline").read_bytes():
                pids.append(int(entry.name))
        except OSError:
            continue
    return pids


def qemu_of(out):
    for pid in processes_of(out):
        try:
            if (Path("/proc") / str(pid) / "cmdline").read_bytes().split(b"\0")[0].endswith(b"qemu-system-x86_64"):
                return pid
        except OSError:
            continue
    return None


def socket_folder(pid):
    """The folder of the serial socket on the command line of QEMU `pid`, or None."""
    try:
        cmdline = (Path("/proc") / str(pid) / "cmdline").read_bytes().decode(errors="replace")
    except (OSError, TypeError):
        return None
    found = re.search(r"path=([^,\0]+)/serial\.sock", cmdline)
    return Path(found.group(1)) if found else None


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


def vnc_listening(display):
    try:
        socket.create_connection(("127.0.0.1", 5900 + display), timeout=1).close()
        return True
    except OSError:
        return False


def give_up(run):
    """Ends a run the case could not drive: SIGTERM, which tav410 passes on to its machine."""
    run.terminate()
    try:
        run.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        run.kill()
        run.communicate()


def watched_run(args, out):
    """tav410 qemu --vnc on a free display, once its machine serves the screen."""
    display = free_vnc_display()
    run = subprocess.Popen([args.tav410, "qemu", "--vnc", f":{display}", "--out", str(out)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    up = wait_until(lambda: vnc_listening(display) or run.poll() is not None, 180) and run.poll() is None
    return run, display, up


def stopped(args, work):
    for number in (signal.SIGINT, signal.SIGTERM):
        name = number.name
        out = work / name
        run, display, up = watched_run(args, out)
        if not expect(up, f"{name}: the machine never served VNC :{display}"):
            give_up(run)
            continue
        sockets = socket_folder(qemu_of(out))
        run.send_signal(number)  # to tav410 alone, not its process group
        stdout, stderr = run.communicate(timeout=60)
        expect(sockets is not None and len(str(sockets)) < 40,
               f"{name}: QEMU's serial socket is not in a short folder of its own: {sockets}")
        expect(sockets is None or not sockets.exists(), f"{name}: the run's socket folder {sockets} is left behind")
        expect(run.returncode == -number, f"{name}: tav410 ended with status {run.returncode}, not by {name}")
        expect(stderr.rstrip().endswith(f"tav410 qemu: stopped by {name}; the machine it started is stopped, and "
                                         "nothing was checked"), f"{name}: no 'stopped' at the end:\n{stderr}")
        expect("passed" not in stdout + stderr and "machine closed" not in stdout, f"{name}: reported as passed")
        expect(not processes_of(out), f"{name}: left running: {processes_of(out)}")
        with socket.socket() as port:
            try:
                port.bind(("127.0.0.1", 5900 + display))
            except OSError as error:
                expect(False, f"{name}: the VNC port is still held: {error}")


def qemu_stopped(args, work):
    # The run kept for VNC, and the checked card run once its machine runs.
    for what, out in (("the watched run", work / "watched"), ("the checked run", work / "checked")):
        if what == "the watched run":
            run, _, up = watched_run(args, out)
        else:
            run = subprocess.Popen([args.tav410, "qemu", "--out", str(out)], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
            up = wait_until(lambda: (out / "serial.log").exists() and qemu_of(out), 180)
        qemu = qemu_of(out)
        if not expect(up and qemu, f"{what}: QEMU never ran"):
            give_up(run)
            continue
        os.kill(qemu, signal.SIGTERM)
        stdout, stderr = run.communicate(timeout=60)
        expect(run.returncode == 1, f"{what}: tav410 exit status {run.returncode}, not 1")
        expect("passed" not in stdout + stderr and "machine closed" not in stdout, f"{what}: reported as passed")
        expect("QEMU was stopped from outside" in stderr, f"{what}: does not say QEMU was stopped:\n{stderr}")


def display(args, work):
    for extra, hint in (([], "--vnc :N"), (["--secure-boot"], "--emulated")):
        out = work / "display"
        result = subprocess.run([args.tav410, "qemu", "--display", *extra, "--out", str(out)], capture_output=True,
                                text=True, timeout=30)
        what = " ".join(["tav410 qemu --display", *extra])
        expect(result.returncode == 2, f"{what}: exit status {result.returncode}, not 2 (a usage error)")
        expect("has no window" in result.stderr and hint in result.stderr,
               f"{what}: does not say there is no window and what to use ({hint}):\n{result.stderr}")
        expect(not out.exists(), f"{what}: a run started")
    # Debian's QEMU of the emulated run has a window, which cannot open without a display.
    out = work / "emulated"
    env = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
    result = subprocess.run([args.tav410, "qemu", "--emulated", "--display", "--out", str(out)], env=env,
                            capture_output=True, text=True, timeout=120)
    what = "tav410 qemu --emulated --display without a display"
    expect_qemu_message_first(result, "gtk initialization failed", TAV410_QEMU_FAILED, what)
    expect(result.returncode == 1, f"{what}: exit status {result.returncode}, not 1")
    expect("(qemu)" not in result.stdout + result.stderr and "monitor" not in result.stdout + result.stderr,
           f"{what}: QEMU's monitor shows on the terminal:\n{result.stdout}{result.stderr}")
    expect("--vnc :N" in result.stderr, f"{what}: no pointer to --vnc:\n{result.stderr}")


def firmware_files(args, work):
    # Sparse files of the right and wrong sizes: only their sizes are looked at before QEMU.
    def sized(name, size):
        path = work / name
        with open(path, "wb") as f:
            f.truncate(size)
        return str(path)

    mib = 1 << 20
    code_4m, vars_4m = sized("code-4m.fd", 4 * mib - 528 * 1024), sized("vars-4m.fd", 528 * 1024)
    code_7m, vars_2m = sized("code-7m.fd", 7 * mib), sized("vars-2m.fd", 2 * mib)
    code_64m, odd = sized("code-64m.fd", 64 * mib), sized("odd.fd", 1000)
    missing = str(work / "missing.fd")
    q35 = "x86_64's units share one region of at most 8 MiB below 4 GiB, each a non-zero multiple of 4 KiB"
    too_big = (f"{code_7m} ({7 * mib} bytes) and {vars_2m} ({2 * mib} bytes) are not a flash image of x86_64: "
               f"together {9 * mib} bytes; {q35}")
    cases = [
        (["--code", missing, "--vars", vars_4m], f"the firmware's code {missing} does not exist"),
        (["--code", code_4m, "--vars", str(work)], f"the firmware's variable store {work} is not a file"),
        (["--code", code_7m, "--vars", vars_2m], too_big),
        (["--code", code_4m, "--vars", odd], f"{odd} (1000 bytes) is not a flash image of x86_64: {q35}"),
        # Sizes QEMU takes, but zeros: no firmware volume.
        (["--code", code_4m, "--vars", vars_4m], f"{code_4m} is not a flash image: the firmware's code holds no "
                                                 "EFI firmware volume"),
        (["--arch", "aarch64", "--code", code_64m, "--vars", vars_4m],
         f"{vars_4m} ({528 * 1024} bytes) is not a flash image of aarch64: each of its two pflash units is 64 MiB"),
        # The Secure Boot run's firmware is looked at the same way.
        (["--secure-boot", "--code", code_7m, "--vars", vars_2m], too_big),
    ]
    for extra, reason in cases:
        out = work / "out"
        result = subprocess.run([args.tav410, "qemu", *extra, "--out", str(out)], capture_output=True, text=True,
                                timeout=60)
        what = " ".join(["tav410 qemu", *extra])
        lines = result.stderr.splitlines()
        expect(result.returncode == 1, f"{what}: exit status {result.returncode}, not 1")
        expect(len(lines) == 2 and lines[0].startswith(f"tav410 qemu: {reason}")
               and lines[0].endswith("; QEMU was not started"), f"{what}: not the reason {reason!r}:\n{result.stderr}")
        expect(lines[-1:] == ["tav410 qemu: the run was refused before QEMU started (the reason is above)"],
               f"{what}: not the tool's refusal at the end:\n{result.stderr}")
        expect(not (out / "qemu-stderr.txt").exists(), f"{what}: QEMU was started")


def refused_early(args, work):
    # What cannot work is refused before anything is built or started: a usage error (exit 2)
    # or input the run cannot use (exit 1).
    rom = work / "x64-only.rom"
    subprocess.run([args.tav410, "rom", str(Path(args.images) / "x86_64" / "Tav410Dxe.efi"), "--out", str(rom)],
                   check=True, capture_output=True)
    cases = [
        (["--arch", "aarch64", "--rom", str(rom)], 1,
         f"tav410 qemu: {rom} holds no AArch64 EFI image (machine type 0xAA64) for --arch aarch64's firmware"),
        (["--trace", str(work / "no-such-folder" / "trace.log")], 1,
         f"tav410 qemu: the device's trace cannot be written to {work / 'no-such-folder' / 'trace.log'}"),
        (["--trace", str(work)], 1, f"tav410 qemu: the device's trace cannot be written to {work}: it is a folder"),
        # The harness's refusals, passed on (the others: tests/qemu/run_matrix_test.py).
        (["--arch", "riscv64", "--firmware", "verifying"], 2, "tav410 qemu: riscv64 has no firmware verifying"),
    ]
    for extra, status, message in cases:
        out = work / "out"
        result = subprocess.run([args.tav410, "qemu", *extra, "--out", str(out)], capture_output=True, text=True,
                                timeout=60)
        what = " ".join(["tav410 qemu", *extra])
        expect(result.returncode == status, f"{what}: exit status {result.returncode}, not {status}")
        expect(result.stderr.startswith(message), f"{what}: not {message!r}:\n{result.stderr}")
        expect(status != 2 or "usage: tav410 qemu" in result.stderr, f"{what}: no usage line:\n{result.stderr}")
        expect(not out.exists(), f"{what}: a run started")


def time_limit(args, work):
    # The user's own --timeout ends the run as a limit reached, saying how far it came, and
    # the progress lines came as it went.
    result = subprocess.run([args.tav410, "qemu", "--timeout", "8", "--progress", "--out", str(work / "out")],
                            capture_output=True, text=True, timeout=300)
    what = "tav410 qemu --timeout 8 --progress"
    expect(result.returncode == 1, f"{what}: exit status {result.returncode}, not 1")
    expect("the run reached its time limit (--timeout 8 s) before the machine powered off; it had got as far as: "
           in result.stderr, f"{what}: not the time limit:\n{result.stderr}")
    expect("hang" not in result.stderr, f"{what}: called a hang:\n{result.stderr}")
    # How far it came within the limit depends on the machine's load; the stage it names must
    # have had its progress line.
    reached = re.search(r"it had got as far as: (.*?); see ", result.stderr)
    if reached and reached.group(1) != "QEMU started, the firmware not yet":
        expect(re.search(rf"^tav410 qemu: +[0-9.]+ s  {re.escape(reached.group(1))}$", result.stderr, re.M),
               f"{what}: no progress line for '{reached.group(1)}':\n{result.stderr}")
    expect("tav410_qemu" not in result.stderr, f"{what}: the harness's own name:\n{result.stderr}")
    # Where the processor was when the limit came, and its registers kept beside the logs.
    expect(re.search(r"; the processor was at 0x[0-9A-F]+ then \(its registers: .*registers-at-limit\.txt\)",
                     result.stderr) and (work / "out" / "registers-at-limit.txt").is_file(),
           f"{what}: no processor state at the limit:\n{result.stderr}")


class Console:
    """The terminal side of tav410 qemu --shell: what it printed, and keys to type."""

    def __init__(self, command):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.raw = b""
        self.text = ""  # without the terminal's escape codes

    def wait_for(self, pattern, timeout, after=0):
        """The match of pattern in what was printed from position `after` on, or None."""
        deadline = time.monotonic() + timeout
        while True:
            found = re.search(pattern, self.text[after:], re.MULTILINE)
            if found or time.monotonic() > deadline:
                return found
            ready, _, _ = select.select([self.process.stdout], [], [], 0.2)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    return None
                self.raw += chunk
                self.text = ANSI_ESCAPE.sub(b"", self.raw).replace(b"\r", b"").decode("latin-1")

    def type(self, keys):
        self.process.stdin.write(keys.encode())
        self.process.stdin.flush()


def shell(args, work):
    out = work / "shell"
    rom = Path(args.images) / "Tav410Dxe.signed.rom"
    if not rom.exists():
        rom = Path(args.images) / "Tav410Dxe.rom"
    # The firmware starts the ROM's x64 image: its path is that image's range in the ROM.
    listing = subprocess.run([args.tav410, "rom", "--inspect", str(rom)], capture_output=True, text=True).stdout
    image = re.search(r"^image \d+ at 0x([0-9A-F]+): (\d+) bytes, EFI, for x64$", listing, re.MULTILINE)
    if not expect(image, f"tav410 rom --inspect {rom} lists no x64 image:\n{listing}"):
        return
    image_start = int(image.group(1), 16)
    image_end = image_start + int(image.group(2)) - 1
    console = Console([args.tav410, "qemu", "--shell", "--rom", str(rom), "--out", str(out)])
    try:
        ready = console.wait_for(r"TAV410-SHELL: ready.*\n(.*\n)*?FS0:\\> $", 180)
        if not expect(ready, f"no shell prompt after the ready line:\n{console.text[-2000:]}"):
            return
        # The tool's banner and the shell's own hint name one command to power off, and it does.
        banner = re.search(r"'([^']+)' powers it off", console.text)
        hint = re.search(r"The command (.+) powers the machine off\.", console.text)
        off = banner.group(1) if banner else "reset"
        expect(banner and hint and banner.group(1) == hint.group(1),
               f"the banner and the shell's hint name different commands to power off: "
               f"{banner and banner.group(0)!r}, {hint and hint.group(0)!r}")
        typed_at = len(console.text)
        console.type("drivers\r")
        # The whole line: a chunk may end inside it.
        answer = console.wait_for(r"^.* Tavrel TX410 GOP Driver +(\S+) *\n", 60, after=typed_at)
        if expect(answer, f"drivers did not answer with the driver:\n{console.text[typed_at:][-3000:]}"):
            expect(answer.group(1) == f"Offset(0x{image_start:X},0x{image_end:X})",
                   f"the driver's path {answer.group(1)} is not the range of the x64 image of {rom} "
                   f"(0x{image_start:X} to 0x{image_end:X})")
        expect(console.text[typed_at:].startswith("drivers\n"), "the shell did not echo the typed command at its prompt")
        console.wait_for(r"FS0:\\> $", 30, after=typed_at + (answer.end() if answer else 0))
        console.type(f"{off}\r")
        console.process.wait(timeout=60)
        console.wait_for(r"machine closed; serial log: .*\n", 5)
    finally:
        if console.process.poll() is None:
            console.process.kill()
            console.process.wait()
    expect(console.process.returncode == 0, f"tav410 qemu --shell: exit status {console.process.returncode}")
    expect(console.text.rstrip().endswith(f"machine closed; serial log: {out / 'serial.log'}"),
           f"tav410 qemu --shell did not end with its closing line:\n{console.text[-500:]}")
    expect("passed" not in console.text[typed_at:], "tav410 qemu --shell claims a pass it did not check")
    serial = (out / "serial.log").read_bytes() if (out / "serial.log").exists() else b""
    expect(b"Tavrel TX410 GOP Driver" in serial, "serial.log does not hold the answer")


def deep_folder(work, name, length=200):
    """A folder under `work` whose path is `length` characters long, in names of at most 60."""
    path = work / name
    while len(str(path)) < length:
        path = path / ("d" * min(60, length - len(str(path)) - 1))
    return path


def deep_folders(args, work):
    card, harness = deep_folder(work, "tool"), deep_folder(work, "harness")
    # The ctest run beside the tool's two, as ctest runs it.
    ctest_run = subprocess.Popen([sys.executable, str(HARNESS), "adapters", "--images", args.images,
                                  "--out", str(harness)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        for run, ending in ((["qemu"], f"serial log and screenshots: {card}"),
                            (["qemu", "--emulated"], f"serial logs: {card} (this run takes no screenshots)")):
            result = subprocess.run([args.tav410, *run, "--out", str(card)], capture_output=True, text=True,
                                    timeout=600)
            what = f"tav410 {' '.join(run)} --out <{len(str(card))} characters>"
            if expect(result.returncode == 0, f"{what}: exit status {result.returncode}:\n{result.stderr[-3000:]}"):
                expect(result.stdout.rstrip().endswith(ending), f"{what}: does not end with {ending!r}:\n"
                       f"{result.stdout[-500:]}")
        output, _ = ctest_run.communicate(timeout=600)
    finally:
        if ctest_run.poll() is None:
            ctest_run.kill()
            ctest_run.communicate()
    expect(ctest_run.returncode == 0 and output.rstrip().endswith("passed adapters"),
           f"the harness's adapters run in a folder of {len(str(harness))} characters: exit status "
           f"{ctest_run.returncode}:\n{output[-3000:]}")


def awkward_paths(args, work):
    # QEMU splits most of its options' values at commas; a space must not split anything.
    parent = work / "with, comma"
    out, files = deep_folder(parent, "out, run"), deep_folder(parent, "own, firmware")
    files.mkdir(parents=True)
    # Debian 12's 2 MiB pair (1,966,080 and 131,072 bytes), which q35 takes as well as the 4 MiB one.
    fetched = subprocess.run([str(FETCH_FIRMWARE), "--generation", "2022.11"], stdout=subprocess.PIPE, text=True,
                             check=True)
    ovmf = Path(fetched.stdout.strip().splitlines()[-1]) / "usr" / "share" / "OVMF"
    code, variables, rom = files / "code, 2m.fd", files / "vars, 2m.fd", files / "Tav410Dxe, copy.rom"
    for source, copy in ((ovmf / "OVMF_CODE.fd", code), (ovmf / "OVMF_VARS.fd", variables),
                         (Path(args.images) / "Tav410Dxe.rom", rom)):
        copy.write_bytes(source.read_bytes())
    result = subprocess.run([args.tav410, "qemu", "--rom", str(rom), "--code", str(code), "--vars", str(variables),
                             "--out", str(out)], capture_output=True, text=True, timeout=600)
    what = f"tav410 qemu with --out, --rom, --code and --vars in {parent} (paths of {len(str(out))} characters)"
    if expect(result.returncode == 0, f"{what}: exit status {result.returncode}:\n{result.stderr[-3000:]}"):
        ending = f"serial log and screenshots: {out}"
        expect(result.stdout.rstrip().endswith(ending),
               f"{what}: does not end with {ending!r}:\n{result.stdout[-500:]}")
    for name in ("disk.img", "vars, 2m.fd", "serial.log", "qemu.log", "screen.png"):
        expect((out / name).is_file(), f"{what}: no {name} in the output folder")


def too_long(args, work):
    # mtools, which makes the disk image, takes the shortest paths; the file system's own limit
    # on a name.
    path_limit = 2047
    name_limit = os.pathconf("/", "PC_NAME_MAX")
    # Long, but makeable: the run's files would not fit beneath it.
    long = deep_folder(work, "long", 3000)
    named = work / ("n" * (name_limit + 1)) / "out"
    harness = [sys.executable, str(HARNESS), "device", "--images", args.images, "--out"]
    for command, out, limit in ((harness, long, path_limit), (harness, named, name_limit),
                                ([args.tav410, "qemu", "--out"], long, path_limit),
                                ([args.tav410, "qemu", "--out"], named, name_limit)):
        what = f"{Path(command[1]).name if command[0] == sys.executable else 'tav410 qemu'} with an output " \
               f"folder of {len(str(out))} bytes, its longest name {max(len(n) for n in out.parts)}"
        result = subprocess.run([*command, str(out)], capture_output=True, text=True, timeout=120)
        expect(result.returncode == 1, f"{what}: exit status {result.returncode}, not 1")
        expect("Traceback" not in result.stderr, f"{what}: a traceback:\n{result.stderr[-2000:]}")
        expect(str(out) in result.stderr or out.parts[-2] in result.stderr, f"{what}: the path is not named")
        expect(str(limit) in result.stderr, f"{what}: the limit {limit} is not named:\n{result.stderr[-600:]}")
        expect(not os.path.exists(out / "disk.img"), f"{what}: a run started")


CASES = {"qemu-fails-checked": qemu_fails_checked, "qemu-fails-watched": qemu_fails_watched, "shell": shell,
         "stopped": stopped, "qemu-stopped": qemu_stopped, "display": display,
         "firmware-files": firmware_files, "deep-folder": deep_folders, "awkward-paths": awkward_paths,
         "too-long": too_long, "refused-early": refused_early, "time-limit": time_limit}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", choices=list(CASES))
    parser.add_argument("--tav410", required=True, help="the tav410 command")
    parser.add_argument("--images",
                        help="the build's images (qemu-fails-checked, shell, deep-folder, awkward-paths, too-long)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tav410-front-door-") as folder:
        CASES[args.case](args, Path(folder))
    for problem in problems:
        print(f"FAIL {args.case}: {problem}", file=sys.stderr)
    if not problems:
        print(f"passed {args.case}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
