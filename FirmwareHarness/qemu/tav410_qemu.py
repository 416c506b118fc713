#!/usr/bin/env python3
"""Boots the Tav410Dxe images in Debian's OVMF under QEMU and checks the serial log.

The scenarios:
  device      the main run: the project's QEMU (scripts/build-qemu.sh) with a TX410 PCI
              device (-device tx410,romfile=Tav410Dxe.rom) and no other display; OVMF starts
              the driver from the card's ROM BAR and binds it through its own PCI I/O; the
              shell's commands, the probe on the real PCI function, 20 reconnects, and a QMP
              screendump of the TX410's screen with the shell on it (startup-device.nsh).
  registers   the TX410 device alone, driven through QEMU's qtest: one guest-error line per
              disagreement of the HDMI sink and the scan-out, and the most extreme register
              values leave a picture of at most 4096 x 4096 and QEMU running.
  linux       the same card, and Debian's kernel (scripts/fetch-linux.sh) started from the
              shell with an initramfs made here from busybox-static: the kernel takes over the
              GOP's frame buffer (efifb) and draws its console on the TX410's screen.
  adapters    the card beside another display: QEMU's standard VGA (-vga std), which holds the
              legacy VGA decodes, and then bochs-display, which has none; what Start does, which
              screens the firmware's console uses, and Blt timed against the neighbour's GOP.
  boot        what only the emulated TX410 shows (startup.nsh): the driver loaded from the
              disk by the shell, the device's record of every access, our PCI I/O GUID on
              OVMF's PCI functions, and Blt timed against OVMF's own GOP of QEMU's VGA.
  secureboot  OVMF with the snakeoil keys enrolled and Secure Boot on, twice on the card: with
              the signed ROM, then with the unsigned one; a signed launcher at
              EFI/BOOT/BOOTX64.EFI reports what the firmware did with the card's ROM, and loads
              signed and unsigned images from the disk.

Each run gets a fresh FAT disk image and a fresh copy of the variable store. The run fails
on a missing line, on an ASSERT line, on a line of the TX410 device in QEMU's guest-error log,
or when the machine does not power off in time. When QEMU itself fails (it exits with an
error), its own message is printed first and the log is not checked; the exit status is then
3. With --vnc :N the device run keeps the machine running, its screen on VNC display N, until
QEMU is closed; with --shell it leaves the UEFI shell on this terminal instead, the driver
started from the card's ROM (--rom chooses the ROM), until the shell powers the machine off.
"""

import argparse
import gzip
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
BUILD_QEMU = HERE.parent.parent / "scripts" / "build-qemu.sh"
FETCH_LINUX = HERE.parent.parent / "scripts" / "fetch-linux.sh"
OVMF_DIR = Path("/usr/share/OVMF")
ANSI_ESCAPE = re.compile(r"\x1b(\[[0-9;?=]*[A-Za-z]|[()][0-9A-Za-z])")
PACKAGES = "qemu-system-x86 ovmf mtools dosfstools sbsigntool openssl"
# The shell's banner: the shell is up and about to run startup.nsh.
SHELL_BANNER = "UEFI Interactive Shell"
# The TX410 device's own lines in QEMU's guest-error log (-d guest_errors).
DEVICE_ERROR = re.compile(r"^tx410: .*$", re.MULTILINE)


class Failure(Exception):
    pass


class QemuFailed(Failure):
    """QEMU exited with an error of its own: the message is what it printed."""


# Exit status of a run that QEMU itself cut short.
QEMU_FAILED_STATUS = 3


def qemu_stderr(out):
    """Where a run keeps what QEMU prints on its standard error."""
    return out / "qemu-stderr.txt"


def qemu_finished(returncode, stderr_path):
    """After QEMU exits: its error, if it failed, before anything else; else its warnings."""
    message = stderr_path.read_text(errors="replace").strip() if stderr_path.exists() else ""
    if returncode != 0:
        raise QemuFailed(message or f"QEMU exited with status {returncode} and printed nothing")
    if message:
        print(message, file=sys.stderr)


def need_tools():
    missing = [t for t in ("qemu-system-x86_64", "mkfs.vfat", "mcopy", "mmd") if not shutil.which(t)]
    if missing:
        raise Failure(f"missing {' '.join(missing)}; install with: apt-get install {PACKAGES}")


def make_fat_image(path, files, size_mib=64):
    """files: {destination path inside the image ('EFI/BOOT/BOOTX64.EFI'): source path}."""
    path.unlink(missing_ok=True)
    subprocess.run(["mkfs.vfat", "-C", "-n", "TAV410", str(path), str(size_mib * 1024)],
                   check=True, stdout=subprocess.DEVNULL)
    made = set()
    for dest, src in files.items():
        parts = dest.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in made:
                subprocess.run(["mmd", "-i", str(path), "::" + d], check=True)
                made.add(d)
        subprocess.run(["mcopy", "-o", "-i", str(path), str(src), "::" + dest], check=True)


def read_from_fat_image(image, name, dest):
    """Copies a file the guest wrote out of the disk image; False when it is not there."""
    result = subprocess.run(["mcopy", "-o", "-i", str(image), "::" + name, str(dest)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return result.returncode == 0


def accelerator():
    # KVM is used only when asked for: on nested or unusual hosts it can fail inside OVMF's
    # early code, while TCG always works (about 15 s to the shell).
    wanted = os.environ.get("TAV410_QEMU_ACCEL", "tcg")
    return wanted


def qemu_command(workdir, disk, serial_log, secure, display, qemu="qemu-system-x86_64", vga="std", serial=None):
    if secure:
        code = OVMF_DIR / "OVMF_CODE_4M.snakeoil.fd"
        vars_template = OVMF_DIR / "OVMF_VARS_4M.snakeoil.fd"
    else:
        code = OVMF_DIR / "OVMF_CODE_4M.fd"
        vars_template = OVMF_DIR / "OVMF_VARS_4M.fd"
    vars_copy = workdir / "OVMF_VARS.fd"
    shutil.copyfile(vars_template, vars_copy)
    machine = "q35,smm=on" if secure else "q35"
    cmd = [
        qemu,
        "-machine", f"{machine},accel={accelerator()}",
        "-m", "256",
        "-no-reboot",
        "-nic", "none",
        "-vga", vga,
        *(serial or ["-serial", f"file:{serial_log}"]),
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
        "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
        "-drive", f"format=raw,file={disk}",
    ]
    if secure:
        cmd += ["-global", "driver=cfi.pflash01,property=secure,value=on"]
    if display is True:
        # A window, asked for by name: a QEMU without one says so instead of serving VNC.
        cmd += ["-display", "gtk", "-monitor", "stdio"]
    elif display:
        # ":N" listens on this machine only; a host in front of the colon is taken as given.
        vnc = f"127.0.0.1{display}" if display.startswith(":") else display
        cmd += ["-display", "none", "-vnc", vnc, "-monitor", "none"]
    else:
        cmd += ["-display", "none", "-monitor", "none"]
    return cmd


def run_qemu(cmd, serial_log, timeout):
    serial_log.unlink(missing_ok=True)
    stderr_path = qemu_stderr(serial_log.parent)
    started = time.monotonic()
    try:
        with open(stderr_path, "wb") as err:
            result = subprocess.run(cmd, timeout=timeout, stdin=subprocess.DEVNULL, stderr=err, check=False)
    except subprocess.TimeoutExpired:
        raise Failure(f"the machine did not power off within {timeout} s (a hang); see {serial_log}")
    qemu_finished(result.returncode, stderr_path)
    elapsed = time.monotonic() - started
    text = read_serial(serial_log)
    clean = serial_log.with_suffix(".txt")
    clean.write_text(text)
    print(f"qemu: powered off after {elapsed:.1f} s; log {clean}")
    return text


class Expect:
    """A line the log must hold (a regular expression), at least `count` times."""

    def __init__(self, pattern, why, count=1):
        self.pattern = re.compile(pattern, re.MULTILINE)
        self.why = why
        self.count = count


def check_log(text, expectations, forbidden):
    problems = []
    for line in text.splitlines():
        for pattern, why in forbidden:
            if re.search(pattern, line):
                problems.append(f"forbidden line ({why}): {line.strip()}")
    for e in expectations:
        found = len(e.pattern.findall(text))
        if found < e.count:
            problems.append(f"missing: {e.why} (/{e.pattern.pattern}/ found {found} of {e.count})")
        else:
            print(f"ok: {e.why}")
    if problems:
        raise Failure("\n".join(problems))


FORBIDDEN = [
    (r"ASSERT", "an assertion failed"),
    (r"\bFAIL\b", "a probe check failed"),
    (r"X64 Exception Type", "the processor faulted"),
]


def print_perf(text):
    for line in text.splitlines():
        if "TAV410-PROBE: PERF" in line:
            print(line.strip())


def scenario_boot(args, images, out):
    disk = out / "disk.img"
    files = {
        "startup.nsh": HERE / "startup.nsh",
        "Tav410Emulator.efi": images / "Tav410Emulator.efi",
        "Tav410Dxe.efi": images / "Tav410Dxe.efi",
        "Tav410Probe.efi": images / "Tav410Probe.efi",
    }
    make_fat_image(disk, files)
    serial_log = out / "serial.log"
    # QEMU's standard VGA: OVMF's own GOP, the probe's yardstick.
    text = run_qemu(qemu_command(out, disk, serial_log, False, args.display), serial_log, args.timeout)
    # The rest of the probe's checks run here too; the device run is where they count.
    check_log(text, [
        Expect(r"TAV410-SHELL: start", "the shell ran startup.nsh"),
        Expect(r"^\s*[0-9A-F]+ 00000010 D .*Tavrel TX410 GOP Driver\s+\\?Tav410Dxe\.efi\s*$",
               "drivers lists the shell-loaded driver by name, managing a device"),
        Expect(r"^\s*[0-9A-F]+ [RBD] .*Tavrel TX410 PCI Adapter\s*$", "devices names the emulated controller"),
        Expect(r"TAV410-PROBE: PASS GOP on the emulated controller", "GOP found through the firmware"),
        Expect(r"TAV410-PROBE: PASS register trace", "the emulator's record of every access"),
        Expect(r"TAV410-PROBE: PASS PCI I/O GUID", "OVMF's PCI devices carry our PCI I/O GUID"),
        Expect(r"TAV410-PROBE: PERF Start: GOP installed", "the time from Start's call to GOP installed"),
        Expect(r"TAV410-PROBE: PERF Blt (640x480|1024x768) ", "Blt timed against OVMF's GOP of QEMU's VGA", 10),
        Expect(r"TAV410-PROBE: DONE, 0 check\(s\) failed", "every probe check passed", 2),
        Expect(r"TAV410-SHELL: done", "startup.nsh ran to its end"),
    ], FORBIDDEN)
    print_perf(text)


def script_file(script, what):
    """The file whose path a script prints as its last line (scripts that build or fetch once,
    then answer from their cache)."""
    result = subprocess.run([str(script)], stdout=subprocess.PIPE, text=True)
    lines = result.stdout.strip().splitlines()
    if result.returncode != 0 or not lines or not Path(lines[-1]).is_file():
        raise Failure(f"{script} did not give {what}")
    return Path(lines[-1])


def project_qemu(args):
    """The QEMU with the TX410 device: --qemu, or the one build-qemu.sh built."""
    if args.qemu:
        return str(args.qemu)
    return str(script_file(BUILD_QEMU, "a QEMU with the TX410 device"))


class Qmp:
    """The machine's QMP socket: one command at a time, events skipped."""

    def __init__(self, path, qemu=None, wait=10.0):
        """qemu: the process, if the wait is to end when it does."""
        deadline = time.monotonic() + wait
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(str(path))
                break
            except OSError:
                self.sock.close()
                if qemu is not None and qemu.poll() is not None:
                    raise Failure("QEMU ended before it opened its QMP socket")
                if time.monotonic() > deadline:
                    raise Failure(f"no QMP socket at {path}")
                time.sleep(0.1)
        self.file = self.sock.makefile("rwb")
        self.read()  # the greeting
        self.command("qmp_capabilities")

    def read(self):
        while True:
            line = self.file.readline()
            if not line:
                raise Failure("QMP closed")
            reply = json.loads(line)
            if "event" not in reply:
                return reply

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        self.file.flush()
        reply = self.read()
        if "error" in reply:
            raise Failure(f"QMP {name}: {reply['error']}")
        return reply["return"]

    def close(self):
        self.sock.close()


def png_size(path):
    data = path.read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure(f"{path} is not a PNG")
    return struct.unpack(">II", data[16:24])


def read_serial(serial_log):
    """The serial log without the terminal's escape codes and carriage returns."""
    text = serial_log.read_bytes().decode("latin-1") if serial_log.exists() else ""
    return ANSI_ESCAPE.sub("", text).replace("\r", "")


def run_machine(cmd, out, serial_log, timeout, screendumps=None, milestones=None):
    """Runs the machine until it powers off. screendumps: {serial marker: [(QEMU device id, or
    None for the first console, PNG path)]}, taken when the marker first appears; milestones:
    {name: serial marker}, timed from power-on to the marker's first appearance. Returns the
    cleaned serial text, the milestones' seconds and the seconds to power-off."""
    screendumps = screendumps or {}
    milestones = milestones or {}
    serial_log.unlink(missing_ok=True)
    for shots in screendumps.values():
        for _, path in shots:
            path.unlink(missing_ok=True)
    taken, seen = set(), {}
    stderr_path = qemu_stderr(out)
    started = time.monotonic()
    with open(stderr_path, "wb") as err:
        qemu = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stderr=err)
    qmp = None
    try:
        qmp = Qmp(out / "qmp.sock", qemu)
        while qemu.poll() is None:
            now = time.monotonic() - started
            if now > timeout:
                raise Failure(f"the machine did not power off within {timeout} s (a hang); see {serial_log}")
            raw = serial_log.read_bytes().decode("latin-1") if serial_log.exists() else ""
            for name, marker in milestones.items():
                if name not in seen and marker in raw:
                    seen[name] = now
            for marker, shots in screendumps.items():
                if marker not in taken and marker in raw:
                    for device, path in shots:
                        arguments = {"filename": str(path), "format": "png"}
                        if device:
                            arguments["device"] = device
                        qmp.command("screendump", **arguments)
                    taken.add(marker)
            time.sleep(0.05)
    except Failure:
        # QEMU's own error, when it stopped by itself, says more than what went missing.
        if qemu.poll() is not None and qemu.returncode != 0:
            qemu_finished(qemu.returncode, stderr_path)
        raise
    finally:
        if qmp:
            qmp.close()
        if qemu.poll() is None:
            qemu.kill()
            qemu.wait()
    qemu_finished(qemu.returncode, stderr_path)
    elapsed = time.monotonic() - started
    text = read_serial(serial_log)
    serial_log.with_suffix(".txt").write_text(text)
    times = "".join(f"{name} after {seconds:.1f} s; " for name, seconds in seen.items())
    print(f"qemu: {times}powered off after {elapsed:.1f} s; log {serial_log.with_suffix('.txt')}")
    return text, seen, elapsed


def card_command(args, out, disk, serial_log, qemu, rom, secure=False, vga="none", neighbour=None, serial=None):
    """The project's QEMU with the TX410 card (QOM id "tx410") carrying the option ROM `rom`,
    after the display `neighbour` (a -device value) if one is given, with QEMU's guest-error
    log and a QMP socket; serial: the serial port's options, if not the log file."""
    cmd = qemu_command(out, disk, serial_log, secure, args.display, qemu=qemu, vga=vga, serial=serial)
    # QEMU's own BIOS files (the seabios package has the VGA ones it looks for at start).
    cmd += ["-L", "/usr/share/qemu", "-L", "/usr/share/seabios"]
    if neighbour:
        cmd += ["-device", neighbour]
    cmd += [
        "-device", f"tx410,id=tx410,romfile={rom}",
        "-d", "guest_errors", "-D", str(out / "qemu.log"),
        "-qmp", f"unix:{out / 'qmp.sock'},server=on,wait=off",
    ]
    (out / "qemu.log").unlink(missing_ok=True)
    return cmd


def check_device_errors(out):
    log = out / "qemu.log"
    device_errors = DEVICE_ERROR.findall(log.read_text(errors="replace")) if log.exists() else []
    if device_errors:
        raise Failure("the TX410 device logged guest errors:\n" + "\n".join(device_errors))
    print("ok: no guest-error line of the TX410 device")


def check_starts(text, refusals):
    """Every Start prints the version text; `refusals` is the set of Start's "line:N" numbers
    that each Start must print once (and no other number may appear). Returns the count."""
    starts = len(re.findall(r"1\.00\.01\.00", text))
    numbers = re.findall(r"line:(\d+),Status:(\S+)", text)
    if starts == 0:
        raise Failure("no Start of the driver (no version text on the serial port)")
    for number, status in numbers:
        if int(number) not in refusals:
            raise Failure(f"Start printed line:{number},Status:{status}")
    for number in refusals:
        seen = sum(1 for n, _ in numbers if int(n) == number)
        if seen != starts:
            raise Failure(f"{starts} Starts printed line:{number} {seen} times")
    lines = ", ".join(f"line:{n} each time" for n in sorted(refusals)) or "no line:N"
    print(f"ok: {starts} Start(s) of the driver, {lines}")
    return starts


def scenario_device(args, images, out):
    qemu = project_qemu(args)
    disk = out / "disk.img"
    rom = (args.rom or images / "Tav410Dxe.rom").resolve()
    # The shell stays at its prompt after startup-shell.nsh and startup-watch.nsh.
    startup = "startup-shell.nsh" if args.shell else "startup-watch.nsh" if args.display else "startup-device.nsh"
    make_fat_image(disk, {"startup.nsh": HERE / startup, "Tav410Probe.efi": images / "Tav410Probe.efi"})
    serial_log = out / "serial.log"
    if args.shell:
        # The serial console on this terminal (and in serial.log), QEMU's monitor behind
        # Ctrl-A C.
        serial = ["-chardev", f"stdio,id=console,mux=on,logfile={serial_log}",
                  "-serial", "chardev:console", "-mon", "chardev=console"]
        cmd = card_command(args, out, disk, serial_log, qemu, rom, serial=serial)
        print("qemu: the UEFI shell of the machine with the TX410 card follows; 'reset -s' powers it off, "
              "Ctrl-A X ends QEMU", flush=True)
        with open(qemu_stderr(out), "wb") as err:
            result = subprocess.run(cmd, stderr=err, check=False)
        qemu_finished(result.returncode, qemu_stderr(out))
        return
    if args.display:
        # For a person to watch: the firmware and the shell on the TX410's screen, until QEMU
        # closes, with the probe on fs0: to run by hand.
        cmd = card_command(args, out, disk, serial_log, qemu, rom)
        where = "QEMU's window" if args.display is True else f"VNC display {args.display}"
        print(f"qemu: the TX410's screen is on {where}; serial log {serial_log}; close QEMU to end", flush=True)
        with open(qemu_stderr(out), "wb") as err:
            result = subprocess.run(cmd, stdin=subprocess.DEVNULL, stderr=err, check=False)
        qemu_finished(result.returncode, qemu_stderr(out))
        return
    cmd = card_command(args, out, disk, serial_log, qemu, rom)
    screendump = out / "screen.png"
    text, seen, _ = run_machine(cmd, out, serial_log, args.timeout,
                                {"TAV410-SHELL: screendump": [(None, screendump)]}, {"the shell": SHELL_BANNER})
    shell_at = seen.get("the shell", 0)
    # Starts: the firmware's own connect, the probe's clean reconnect for the console, the
    # reconnect before memory is counted, and the 20 cycles.
    version_lines = 1 + 1 + 1 + 20
    pci = r"PciRoot\(0x0\)/Pci\(0x[0-9A-F]+,0x0\)"
    check_log(text, [
        Expect(r"TAV410-SHELL: start", "the shell ran startup.nsh"),
        # An image from a ROM has the ROM range as its path: Offset(start,end).
        Expect(r"^\s*[0-9A-F]+ 00000010 D .*Tavrel TX410 GOP Driver\s+Offset\(0x0,0x[0-9A-F]+\)\s*$",
               "drivers lists the driver OVMF started from the card's ROM BAR, managing a device"),
        Expect(rf"GraphicsOutput\(GraphicsOutput\).* PCIIO DevicePath\({pci}\)",
               "dh: GOP on the card's PCI handle, beside the firmware's PCI I/O"),
        Expect(rf"Controller Name\s*: Tavrel TX410 PCI Adapter\s*\n\s*Device Path\s*: {pci}",
               "dh names the card's PCI handle that holds our GOP"),
        Expect(r"1\.00\.01\.00", "the version text of every Start on the serial port", version_lines),
        Expect(r"TAV410-PROBE: PASS TX410 PCI function ", "the probe found the TX410 PCI function"),
        Expect(r"TAV410-PROBE: PASS GOP on the TX410 PCI function", "GOP found through the firmware"),
        Expect(r"TAV410-PROBE: PASS QueryMode 3 ", "QueryMode of modes 0 to 3"),
        Expect(r"TAV410-PROBE: PASS registers of mode [0-3] read back", "registers and HDMI core read back", 4),
        # A NOTE instead of a figure when a loaded host kept the machine from seeing the pulses.
        Expect(r"TAV410-PROBE: (PASS|NOTE) frame rate of mode [01]", "frame rate of modes 0 and 1", 2),
        Expect(r"TAV410-PROBE: PASS SetMode back to 0", "SetMode back to 0"),
        Expect(r"TAV410-PROBE: PASS FrameBufferBase .* the BAR 0 address the firmware assigned",
               "FrameBufferBase is the assigned BAR 0"),
        Expect(r"TAV410-PROBE: PASS Blt EfiBltVideoFill", "Blt fill read back"),
        Expect(r"TAV410-PROBE: PASS Blt EfiBltVideoToBltBuffer", "Blt read read back"),
        Expect(r"TAV410-PROBE: PASS Blt EfiBltBufferToVideo", "Blt write read back"),
        Expect(r"TAV410-PROBE: PASS Blt EfiBltVideoToVideo overlapping scroll up", "scroll up"),
        Expect(r"TAV410-PROBE: PASS Blt EfiBltVideoToVideo overlapping scroll down", "scroll down"),
        Expect(r"TAV410-PROBE: PASS ComponentName2 driver name", "driver name through the firmware"),
        Expect(r"TAV410-PROBE: PASS ComponentName2 controller name", "controller name through the firmware"),
        Expect(r"TAV410-PROBE: PASS graphics console drew a line", "the graphics console drew a line"),
        Expect(r"TAV410-PROBE: PASS frame saved", "the frame saved as a BMP"),
        Expect(r"TAV410-PROBE: PASS cycle 20 disconnects and reconnects", "20 disconnects and reconnects"),
        Expect(r"TAV410-PROBE: PASS memory after 20 cycles", "no memory lost over the 20 cycles"),
        Expect(r"TAV410-PROBE: PASS drawing after the last reconnect", "drawing after the last reconnect"),
        Expect(r"TAV410-SHELL: screendump", "the shell on the screen after the probe"),
        Expect(r"TAV410-SHELL: done", "startup.nsh ran to its end"),
    ], FORBIDDEN)
    check_device_errors(out)
    # What the probe saw, and the mode the console is in at the end.
    for line in text.splitlines():
        if re.search(r"TAV410-PROBE: (PASS|NOTE) (TX410 PCI function|SetMode \d|frame rate|FrameBufferBase|memory after)",
                     line):
            print(line.strip())
    last = re.findall(r"TAV410-PROBE: PASS drawing after the last reconnect \(mode \d+, (\d+)x(\d+)\)", text)
    if not last:
        raise Failure("the probe did not say which mode the console ended in")
    width, height = (int(v) for v in last[-1])
    if not screendump.exists():
        raise Failure("QMP screendump wrote no picture")
    if png_size(screendump) != (width, height):
        raise Failure(f"the screendump is {png_size(screendump)}, the GOP mode {width}x{height}")
    (out / "screen-mode.txt").write_text(f"{width} {height}\n")
    print(f"ok: screendump {screendump}, {width}x{height} as the GOP mode; the shell came up {shell_at or 0:.1f} s "
          "after power-on")
    if not read_from_fat_image(disk, "TAV410.BMP", out / "console.bmp"):
        raise Failure("the probe's TAV410.BMP is not on the disk image")
    if args.png_tool:
        subprocess.run([str(args.png_tool), str(out / "console.bmp"), str(out / "console.png")], check=True)
        print(f"ok: the graphics console's frame {out / 'console.png'}")



class Qtest:
    """QEMU's qtest protocol on the machine's standard input and output: port and memory
    accesses without a guest."""

    def __init__(self, cmd):
        self.qemu = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def send(self, line):
        self.qemu.stdin.write(line + "\n")
        reply = self.qemu.stdout.readline().strip()
        if not reply.startswith("OK"):
            raise Failure(f"qtest '{line}': {reply or 'QEMU ended'}")
        return reply

    def config_write(self, offset, value):
        self.send(f"outl 0xcf8 {0x80000000 | REGISTERS_SLOT << 11 | offset:#x}")
        self.send(f"outl 0xcfc {value:#x}")

    def close(self):
        self.qemu.stdin.close()
        self.qemu.kill()
        self.qemu.wait()


REGISTERS_SLOT = 0x1
BAR0, BAR1 = 0xC0000000, 0xC2000000
# Registers of the chip, as the device model names them (Hardware/Tx410).
PLL_CONTROL, ENABLE_CONTROL = 0x000078, 0x000068
DC0_CONTROL, DC0_STRIDE, DC0_HTOTAL, DC0_VTOTAL = 0x080000, 0x080008, 0x08000C, 0x080014
HDMI_PORT = 0x0800C0
RUNNING_32BPP = 0x2F004106


def scenario_registers(args, images, out):
    """The device alone, driven through qtest: a sink and a scan-out that disagree give one
    guest-error line per change; the most extreme register values give a picture of at most
    4096 x 4096 and leave QEMU running."""
    qemu = project_qemu(args)
    log = out / "qemu.log"
    log.unlink(missing_ok=True)
    sock = out / "qmp.sock"
    cmd = [qemu, "-L", "/usr/share/qemu", "-L", "/usr/share/seabios", "-machine", "q35", "-accel", "qtest",
           "-qtest", "stdio", "-qtest-log", "/dev/null", "-display", "none", "-nodefaults", "-device", f"tx410,addr={REGISTERS_SLOT:#x}",
           "-d", "guest_errors", "-D", str(log), "-qmp", f"unix:{sock},server=on,wait=off"]
    machine = Qtest(cmd)
    qmp = None
    try:
        machine.config_write(0x10, BAR0)
        machine.config_write(0x14, BAR1)
        machine.config_write(0x04, 0x2)  # memory decode on

        def write(offset, value):
            machine.send(f"writel {BAR1 + offset:#x} {value:#x}")

        def sink(htotal, hactive, vtotal, vactive):
            for index, byte in ((0x31, htotal & 0xFF), (0x32, htotal >> 8), (0x33, (htotal - hactive) & 0xFF),
                                (0x34, (htotal - hactive) >> 8), (0x39, vtotal & 0xFF), (0x3A, vtotal >> 8),
                                (0x3D, vtotal - vactive)):
                write(HDMI_PORT, 0x10000 | byte << 8 | index)
                write(HDMI_PORT, byte << 8 | index)

        def lines():
            return DEVICE_ERROR.findall(log.read_text(errors="replace")) if log.exists() else []

        qmp = Qmp(sock)
        # 800 x 600 on the channel, 640 x 480 on the sink.
        sink(800, 640, 525, 480)
        for offset, value in ((PLL_CONTROL, 0x0EF55554), (DC0_HTOTAL, 0x041F031F), (DC0_VTOTAL, 0x02730257),
                              (DC0_STRIDE, 0x0C800C80), (ENABLE_CONTROL, 0x2), (DC0_CONTROL, RUNNING_32BPP)):
            write(offset, value)
        write(DC0_STRIDE, 0x0C800C90)  # the pitch is not part of the mode
        logged = lines()
        if len(logged) != 1 or "640x480" not in logged[0] or "800x600" not in logged[0]:
            raise Failure(f"one line naming both modes expected, the log has: {logged}")
        print(f"ok: one guest-error line for the disagreement: {logged[0]}")
        # As a mode set does it: channel off, the sink reprogrammed, channel on.
        write(DC0_CONTROL, 0xCF004006)
        sink(1056, 800, 628, 600)
        write(DC0_CONTROL, RUNNING_32BPP)
        if len(lines()) != 1:
            raise Failure(f"a line although the sink now receives the scanned-out mode: {lines()[1:]}")
        print("ok: no line once the sink receives the scanned-out mode")
        # The largest picture in every pixel format with the largest pitch, whose lines reach
        # past BAR 0, then every bit set (the channel blanked: black, the size kept).
        for control in (0x2F000100, 0x2F000101, 0x2F000102, 0x2F000103, 0xFFFFFFFF):
            for offset, value in ((DC0_STRIDE, 0x3FFF3FFF), (DC0_HTOTAL, 0xFFFFFFFF), (DC0_VTOTAL, 0xFFFFFFFF),
                                  (DC0_CONTROL, control)):
                write(offset, value)
            picture = out / "extreme.png"
            picture.unlink(missing_ok=True)
            qmp.command("screendump", filename=str(picture), format="png")
            if png_size(picture) != (4096, 4096):
                raise Failure(f"DC0_CONTROL {control:#x}: a picture of {png_size(picture)}, not 4096 x 4096")
        machine.send("readl %#x" % (BAR1 + DC0_CONTROL))
        print("ok: the largest pictures in every format, pitches past BAR 0: QEMU runs on")
    finally:
        if qmp:
            qmp.close()
        machine.close()


def fetched_kernel():
    """Debian's kernel image, as fetch-linux.sh fetched it."""
    return script_file(FETCH_LINUX, "a kernel")


def make_initramfs(path, workdir):
    """A gzip'd newc cpio archive: busybox-static as /bin/busybox and /bin/sh, and
    linux-init.sh as /init."""
    installed = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "busybox-static"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    busybox = Path("/bin/busybox")
    if "install ok installed" not in installed or not busybox.is_file() or not shutil.which("cpio"):
        raise Failure("the initramfs needs busybox-static and cpio; install with: apt-get install busybox-static cpio")
    tree = workdir / "initramfs"
    shutil.rmtree(tree, ignore_errors=True)
    (tree / "bin").mkdir(parents=True)
    shutil.copy(busybox, tree / "bin" / "busybox")
    (tree / "bin" / "sh").symlink_to("busybox")
    shutil.copy(HERE / "linux-init.sh", tree / "init")
    (tree / "init").chmod(0o755)
    names = "".join(f"{p.relative_to(tree)}\n" for p in sorted(tree.rglob("*")))
    archive = subprocess.run(["cpio", "-o", "-H", "newc", "--quiet", "--reproducible"], cwd=tree,
                             input=names.encode(), stdout=subprocess.PIPE, check=True).stdout
    path.write_bytes(gzip.compress(archive, mtime=0))


def scenario_linux(args, images, out):
    qemu = project_qemu(args)
    kernel = fetched_kernel()
    initrd = out / "initrd.img"
    make_initramfs(initrd, out)
    disk = out / "disk.img"
    make_fat_image(disk, {"startup.nsh": HERE / "startup-linux.nsh", "Tav410Probe.efi": images / "Tav410Probe.efi",
                          "vmlinuz.efi": kernel, "initrd.img": initrd})
    serial_log = out / "serial.log"
    cmd = card_command(args, out, disk, serial_log, qemu, images / "Tav410Dxe.rom")
    screendump = out / "screen.png"
    text, _, _ = run_machine(cmd, out, serial_log, args.timeout,
                             {"TAV410-INIT: screendump": [(None, screendump)]},
                             {"the shell": SHELL_BANNER, "the kernel": "Linux version", "init": "TAV410-INIT: fb0"})
    # What the kernel must take over: the GOP as the probe saw it just before the shell started
    # the kernel.
    hand_off = re.search(r"TAV410-PROBE: PASS GOP at hand-off on the TX410 PCI function "
                         r"([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]): mode (\d+), (\d+)x(\d+), PixelsPerScanLine (\d+), "
                         r"FrameBufferBase 0x([0-9a-fA-F]+)", text)
    if not hand_off:
        raise Failure("the probe did not report the GOP at hand-off")
    bus, device, function = hand_off.group(1, 2, 3)
    mode, width, height, pixels = (int(v) for v in hand_off.group(4, 5, 6, 7))
    base = int(hand_off.group(8), 16)
    linelength = pixels * 4
    print(f"GOP at hand-off: mode {mode}, {width}x{height}, {linelength} bytes a line, frame buffer at {base:#x}, "
          f"on the TX410 at 0000:{bus}:{device}.{function}")
    check_log(text, [
        Expect(r"TAV410-SHELL: start", "the shell ran startup.nsh"),
        Expect(r"^\s*[0-9A-F]+ 00000010 D .*Tavrel TX410 GOP Driver\s+Offset\(0x0,0x[0-9A-F]+\)\s*$",
               "the driver from the card's ROM, managing a device"),
        Expect(r"TAV410-SHELL: starting Linux", "the shell starts the kernel"),
        Expect(r"Linux version \S+", "the kernel started"),
        Expect(rf"pci 0000:{bus}:{device}\.{function}: BAR 0: assigned to efifb", "efifb took the TX410's BAR 0"),
        Expect(rf"efifb: framebuffer at {base:#x}, ", "efifb's frame buffer is the GOP's FrameBufferBase"),
        Expect(rf"efifb: mode is {width}x{height}x32, linelength={linelength}, ",
               "efifb's mode and line length are the GOP's at hand-off"),
        Expect(r"Console: switching to colour frame buffer device \d+x\d+", "the framebuffer console switched on"),
        Expect(r"fb0: EFI VGA frame buffer device", "fb0 is efifb"),
        Expect(rf"TAV410-INIT: fb0 EFI VGA, virtual_size {width},{height}, stride {linelength}, bits_per_pixel 32",
               "sysfs: fb0's size and stride are the GOP's"),
        Expect(r"TAV410-INIT: screendump", "init wrote its line on the console"),
        Expect(r"TAV410-INIT: poweroff", "init powers the machine off"),
    ], FORBIDDEN + [(r"Kernel panic", "the kernel panicked")])
    check_device_errors(out)
    for pattern in (r"Linux version .*", r"efifb: .*", r"Console: switching to .*"):
        for line in re.findall(pattern, text):
            print(line.strip())
    if not screendump.exists():
        raise Failure("QMP screendump wrote no picture")
    if png_size(screendump) != (width, height):
        raise Failure(f"the screendump is {png_size(screendump)}, the GOP mode {width}x{height}")
    (out / "screen-mode.txt").write_text(f"{width} {height}\n")
    print(f"ok: screendump {screendump}, {width}x{height} as the GOP mode at hand-off")


# The TX410's neighbours: (folder, what it is, -vga value, -device value or None).
NEIGHBOURS = [
    ("std", "QEMU's standard VGA (-vga std), holding the legacy VGA decodes", "std", None),
    ("bochs", "bochs-display, with no VGA decodes", "none", "bochs-display"),
]


def adapter_facts(text):
    """The probe's ADAPTER lines: [(GOP path, console on it)] and the TX410's line."""
    gops = [(path, on == "on it") for path, on in
            re.findall(r"TAV410-PROBE: ADAPTER GOP (\S+): \d+x\d+, graphics console (on it|not on it)", text)]
    tx410 = re.search(r"TAV410-PROBE: ADAPTER TX410 ([0-9a-f]{2}):([0-9a-f]{2})\.([0-7]): (.*)", text)
    if not tx410:
        raise Failure("the probe did not report the TX410's state")
    # The firmware's text of the function's path: hexadecimal digits in capitals after "0x".
    path = f"PciRoot(0x0)/Pci(0x{int(tx410.group(2), 16):X},0x{int(tx410.group(3), 16):X})"
    return gops, path, tx410.group(4)


def scenario_adapters(args, images, out):
    qemu = project_qemu(args)
    for folder, what, vga, neighbour in NEIGHBOURS:
        print(f"--- the TX410 beside {what}")
        run_out = out / folder
        run_out.mkdir(parents=True, exist_ok=True)
        disk = run_out / "disk.img"
        make_fat_image(disk, {"startup.nsh": HERE / "startup-adapters.nsh",
                              "Tav410Probe.efi": images / "Tav410Probe.efi"})
        serial_log = run_out / "serial.log"
        cmd = card_command(args, run_out, disk, serial_log, qemu, images / "Tav410Dxe.rom", vga=vga,
                           neighbour=neighbour)
        # The neighbour comes first, so its screen is QEMU's first console.
        shots = [(None, run_out / "neighbour.png"), ("tx410", run_out / "tx410.png")]
        text, _, _ = run_machine(cmd, run_out, serial_log, args.timeout, {"TAV410-SHELL: screendump": shots},
                                 {"the shell": SHELL_BANNER})
        check_log(text, [
            Expect(r"TAV410-SHELL: start", "the shell ran startup.nsh"),
            Expect(r"TAV410-PROBE: PASS TX410 PCI function ", "the probe found the TX410 PCI function"),
            Expect(r"TAV410-SHELL: screendump", "the console's screens photographed"),
            Expect(r"TAV410-SHELL: done", "startup.nsh ran to its end"),
        ], FORBIDDEN)
        check_device_errors(run_out)
        gops, tx410_path, tx410_state = adapter_facts(text)
        consoles = [path for path, on in gops if on]
        others = [path for path, _ in gops if path != tx410_path]
        if len(others) != 1:
            raise Failure(f"expected one GOP of the neighbour, found {others}")
        if folder == "std":
            # The PCI bus driver gives the VGA decodes to one VGA adapter; the neighbour holds
            # them, so every Start's attribute enable is refused (line 274) and Start undoes
            # what it did: the card stays free, our driver would take it again, and the
            # firmware's console is the neighbour's alone.
            check_starts(text, {274})
            check_log(text, [
                Expect(r"line:274,Status:Unsupported", "Start: the VGA decodes refused"),
                Expect(r"^\s*[0-9A-F]+ 00000010 \? .*Tavrel TX410 GOP Driver\s+Offset\(0x0,0x[0-9A-F]+\)\s*$",
                       "drivers: the driver from the card's ROM, managing nothing"),
                Expect(r"TAV410-PROBE: PERF skipped: no GOP on the TX410", "no Blt timing without our GOP"),
            ], [])
            if not re.fullmatch(r"GOP no, PCI I/O held by 0 driver\(s\), .*Supported of our driver: Success",
                                tx410_state):
                raise Failure(f"after the refused Starts the TX410 is not free: {tx410_state}")
            if consoles != others:
                raise Failure(f"the firmware's console is on {consoles}, expected the neighbour's {others} only")
        else:
            # Nobody else wants the VGA decodes: Start completes, and the console splitter
            # draws the firmware's console on both screens.
            check_starts(text, set())
            check_log(text, [
                Expect(r"^\s*[0-9A-F]+ 00000010 D .*Tavrel TX410 GOP Driver\s+Offset\(0x0,0x[0-9A-F]+\)\s*$",
                       "drivers: the driver from the card's ROM, managing a device"),
                Expect(r"TAV410-PROBE: PASS Start timed", "Start timed"),
                Expect(r"TAV410-PROBE: PERF Start: GOP installed", "the time from Start's call to GOP installed"),
                Expect(r"TAV410-PROBE: PERF Blt (640x480|1024x768) ", "Blt side by side", 10),
                Expect(r"TAV410-PROBE: PERF RaiseTPL", "the TPL raise and restore each Blt call makes"),
            ], [])
            if not re.fullmatch(r"GOP yes, PCI I/O held by 1 driver\(s\), .*Supported of our driver: Already started",
                                tx410_state):
                raise Failure(f"the TX410 is not run by our driver: {tx410_state}")
            if sorted(consoles) != sorted(others + [tx410_path]):
                raise Failure(f"the firmware's console is on {consoles}, expected both screens")
        print(f"ok: the TX410 ({tx410_path}): {tx410_state}")
        print(f"ok: the firmware's console on {', '.join(consoles)}")
        for name, path in shots:
            if not path.exists():
                raise Failure(f"QMP screendump wrote no {path}")
            print(f"ok: screendump {path}, {png_size(path)[0]}x{png_size(path)[1]}")
        print_perf(text)


def scenario_secureboot(args, images, out):
    qemu = project_qemu(args)
    files = {
        "EFI/BOOT/BOOTX64.EFI": images / "Tav410SecureBootLauncher.signed.efi",
        "Tav410Dxe.signed.efi": images / "Tav410Dxe.signed.efi",
        "Tav410Dxe.efi": images / "Tav410Dxe.efi",
        "Tav410Emulator.signed.efi": images / "Tav410Emulator.signed.efi",
    }
    card_rom = r"TAV410-SB: ROM driver from the TX410's ROM: (started|not started)"
    for folder, rom in (("signed", "Tav410Dxe.signed.rom"), ("unsigned", "Tav410Dxe.rom")):
        print(f"--- Secure Boot, {rom} in the TX410's ROM BAR")
        run_out = out / folder
        run_out.mkdir(parents=True, exist_ok=True)
        disk = run_out / "disk.img"
        make_fat_image(disk, files)
        serial_log = run_out / "serial.log"
        cmd = card_command(args, run_out, disk, serial_log, qemu, images / rom, secure=True)
        text, _, _ = run_machine(cmd, run_out, serial_log, args.timeout)
        expectations = [
            Expect(r"TAV410-SB: PASS Secure Boot is on", "Secure Boot is on"),
            Expect(r"TAV410-SB: PASS TX410 at PciRoot", "the launcher found the card"),
            Expect(card_rom, "what the firmware did with the card's ROM"),
            Expect(r"TAV410-SB: PASS LoadImage \\\\?Tav410Dxe\.efi refused: (Security Violation|Access Denied)",
                   "the unsigned driver on the disk is refused"),
            Expect(r"TAV410-SB: PASS LoadImage \\\\?Tav410Dxe\.signed\.efi: Success", "the signed driver loads"),
            Expect(r"TAV410-SB: PASS StartImage \\\\?Tav410Dxe\.signed\.efi: Success", "the signed driver starts"),
            Expect(r"TAV410-SB: PASS emulated controller started by the signed driver",
                   "the signed driver from the disk binds the emulated controller"),
            Expect(r"1\.00\.01\.00", "the version text under Secure Boot"),
            Expect(r"TAV410-SB: DONE", "the launcher ran to its end"),
        ]
        if folder == "signed":
            expectations += [
                Expect(r"TAV410-SB: ROM driver from the TX410's ROM: started, image PciRoot\(0x0\)/Pci\(0x[0-9A-F]+,0x0\)"
                       r"/Offset\(", "the signed ROM's driver started from the card"),
                Expect(r"TAV410-SB: PASS GOP on the TX410 draws", "the signed ROM's driver draws on the card"),
            ]
        check_log(text, expectations, FORBIDDEN)
        check_device_errors(run_out)
        started = re.search(card_rom, text).group(1) == "started"
        gop = re.search(r"TAV410-SB: (PASS GOP on the TX410 draws.*|GOP on the TX410: none)", text).group(1)
        if folder == "unsigned":
            # Whether the firmware verifies option ROMs is its own policy: say what it did.
            verdict = ("started it: this OVMF runs option ROMs unverified, even with Secure Boot on" if started
                       else "did not start it")
            print(f"NOTE Secure Boot on, the unsigned Tav410Dxe.rom in the TX410's ROM BAR: the firmware {verdict} "
                  f"({gop})")
        else:
            print(f"ok: the signed ROM's driver started from the card ({gop})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", choices=["device", "registers", "linux", "adapters", "boot", "secureboot"])
    parser.add_argument("--images", required=True, type=Path, help="folder with the built .efi/.rom images")
    parser.add_argument("--out", required=True, type=Path, help="folder for the disk image and logs")
    parser.add_argument("--timeout", type=int, default=300, help="seconds for the whole boot")
    parser.add_argument("--png-tool", type=Path, help="bmp2png, to turn the saved frame into console.png")
    parser.add_argument("--qemu", type=Path, help="QEMU with the TX410 device (default: scripts/build-qemu.sh)")
    parser.add_argument("--rom", type=Path, help="device run: the card's option ROM (default: the images' Tav410Dxe.rom)")
    parser.add_argument("--shell", action="store_true",
                        help="device run: leave the UEFI shell on this terminal, the driver started from the ROM")
    view = parser.add_mutually_exclusive_group()
    view.add_argument("--display", action="store_const", const=True, help="open QEMU's window and monitor")
    view.add_argument("--vnc", dest="display", metavar=":N",
                      help="device run: keep the machine running with the TX410's screen on VNC display N")
    args = parser.parse_args()
    try:
        need_tools()
        args.out.mkdir(parents=True, exist_ok=True)
        args.out = args.out.resolve()
        scenario = {"device": scenario_device, "registers": scenario_registers, "linux": scenario_linux,
                    "adapters": scenario_adapters, "boot": scenario_boot, "secureboot": scenario_secureboot}
        scenario[args.scenario](args, args.images.resolve(), args.out)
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
    print(f"passed {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
