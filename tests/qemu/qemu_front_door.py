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
                      driver's path)

Each exits 0 when the behaviour holds and prints what did not otherwise.
"""

import argparse
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HARNESS = Path(__file__).resolve().parents[2] / "FirmwareHarness" / "qemu" / "tav410_qemu.py"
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


def expect_qemu_message_first(result, message, last_line, what):
    lines = [line for line in result.stderr.splitlines() if not line.startswith("build-qemu: ")]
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
        console.type("reset -s\r")
        console.process.wait(timeout=60)
        console.wait_for(r"machine closed; serial log: .*$", 5)
    finally:
        if console.process.poll() is None:
            console.process.kill()
            console.process.wait()
    expect(console.process.returncode == 0, f"tav410 qemu --shell: exit status {console.process.returncode}")
    expect(console.text.rstrip().endswith(f"machine closed; serial log: {out}"),
           f"tav410 qemu --shell did not end with its closing line:\n{console.text[-500:]}")
    serial = (out / "serial.log").read_bytes() if (out / "serial.log").exists() else b""
    expect(b"Tavrel TX410 GOP Driver" in serial, "serial.log does not hold the answer")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", choices=["qemu-fails-checked", "qemu-fails-watched", "shell"])
    parser.add_argument("--tav410", required=True, help="the tav410 command")
    parser.add_argument("--images", help="the build's images (qemu-fails-checked, shell)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tav410-front-door-") as folder:
        case = {"qemu-fails-checked": qemu_fails_checked, "qemu-fails-watched": qemu_fails_watched, "shell": shell}
        case[args.case](args, Path(folder))
    for problem in problems:
        print(f"FAIL {args.case}: {problem}", file=sys.stderr)
    if not problems:
        print(f"passed {args.case}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
