#!/usr/bin/env python3
"""Boots the Tav410Dxe images in Debian's OVMF under QEMU and checks the serial log.

Four scenarios:
  device      the main run: the project's QEMU (scripts/build-qemu.sh) with a TX410 PCI
              device (-device tx410,romfile=Tav410Dxe.rom) and no other display; OVMF starts
              the driver from the card's ROM BAR and binds it through its own PCI I/O; the
              shell's commands, the probe on the real PCI function, 20 reconnects, and a QMP
              screendump of the TX410's screen with the shell on it (startup-device.nsh).
  registers   the TX410 device alone, driven through QEMU's qtest: one guest-error line per
              disagreement of the HDMI sink and the scan-out, and the most extreme register
              values leave a picture of at most 4096 x 4096 and QEMU running.
  boot        what only the emulated TX410 shows (startup.nsh): the driver loaded from the
              disk by the shell, the device's record of every access, our PCI I/O GUID on
              OVMF's PCI functions, and Blt timed against OVMF's own GOP of QEMU's VGA.
  secureboot  OVMF with the snakeoil keys enrolled and Secure Boot on; a signed launcher at
              EFI/BOOT/BOOTX64.EFI loads signed and unsigned images; signed and unsigned
              option ROMs sit on two PCI devices.

Each run gets a fresh FAT disk image and a fresh copy of the variable store. The run fails
on a missing line, on an ASSERT line, on a line of the TX410 device in QEMU's guest-error log,
or when the machine does not power off in time. With --vnc :N the device run keeps the
machine running, its screen on VNC display N, until QEMU is closed.
"""

import argparse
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
OVMF_DIR = Path("/usr/share/OVMF")
ANSI_ESCAPE = re.compile(r"\x1b(\[[0-9;?=]*[A-Za-z]|[()][0-9A-Za-z])")
PACKAGES = "qemu-system-x86 ovmf mtools dosfstools sbsigntool openssl"

# Slots of the PCI devices that carry option ROMs, so that the log names them.
ROM_SLOT = 0x5
UNSIGNED_ROM_SLOT = 0x6
# The shell's banner: the shell is up and about to run startup.nsh.
SHELL_BANNER = "UEFI Interactive Shell"
# The TX410 device's own lines in QEMU's guest-error log (-d guest_errors).
DEVICE_ERROR = re.compile(r"^tx410: .*$", re.MULTILINE)


class Failure(Exception):
    pass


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


def qemu_command(workdir, disk, serial_log, secure, roms, display, qemu="qemu-system-x86_64", vga="std"):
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
        "-vga", vga,  # std: OVMF's own GOP, the probe's yardstick
        "-serial", f"file:{serial_log}",
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
        "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
        "-drive", f"format=raw,file={disk}",
    ]
    if secure:
        cmd += ["-global", "driver=cfi.pflash01,property=secure,value=on"]
    if display is True:
        cmd += ["-monitor", "stdio"]
    elif display:
        # ":N" listens on this machine only; a host in front of the colon is taken as given.
        vnc = f"127.0.0.1{display}" if display.startswith(":") else display
        cmd += ["-display", "none", "-vnc", vnc, "-monitor", "none"]
    else:
        cmd += ["-display", "none", "-monitor", "none"]
    for slot, rom in roms:
        # An e1000 with our ROM in place of its own: OVMF offers the ROM's driver to the
        # firmware; its PCIR identifiers need not be the device's.
        cmd += ["-device", f"e1000,addr={slot:#x},romfile={rom}"]
    return cmd


def run_qemu(cmd, serial_log, timeout):
    serial_log.unlink(missing_ok=True)
    started = time.monotonic()
    try:
        subprocess.run(cmd, timeout=timeout, stdin=subprocess.DEVNULL, check=False)
    except subprocess.TimeoutExpired:
        raise Failure(f"the machine did not power off within {timeout} s (a hang); see {serial_log}")
    elapsed = time.monotonic() - started
    text = serial_log.read_bytes().decode("latin-1") if serial_log.exists() else ""
    text = ANSI_ESCAPE.sub("", text).replace("\r", "")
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
    text = run_qemu(qemu_command(out, disk, serial_log, False, [], args.display), serial_log, args.timeout)
    # The rest of the probe's checks run here too; the device run is where they count.
    check_log(text, [
        Expect(r"TAV410-SHELL: start", "the shell ran startup.nsh"),
        Expect(r"^\s*[0-9A-F]+ 00000010 D .*Tavrel TX410 GOP Driver\s+\\?Tav410Dxe\.efi\s*$",
               "drivers lists the shell-loaded driver by name, managing a device"),
        Expect(r"^\s*[0-9A-F]+ [RBD] .*Tavrel TX410 PCI Adapter\s*$", "devices names the emulated controller"),
        Expect(r"TAV410-PROBE: PASS GOP on the emulated controller", "GOP found through the firmware"),
        Expect(r"TAV410-PROBE: PASS register trace", "the emulator's record of every access"),
        Expect(r"TAV410-PROBE: PASS PCI I/O GUID", "OVMF's PCI devices carry our PCI I/O GUID"),
        Expect(r"TAV410-PROBE: PERF Blt", "Blt timed against OVMF's GOP of QEMU's VGA", 4),
        Expect(r"TAV410-PROBE: DONE, 0 check\(s\) failed", "every probe check passed"),
        Expect(r"TAV410-SHELL: done", "startup.nsh ran to its end"),
    ], FORBIDDEN)
    print_perf(text)


def project_qemu(args):
    """The QEMU with the TX410 device: --qemu, or the last line of build-qemu.sh (cached)."""
    if args.qemu:
        return str(args.qemu)
    result = subprocess.run([str(BUILD_QEMU)], stdout=subprocess.PIPE, text=True)
    lines = result.stdout.strip().splitlines()
    if result.returncode != 0 or not lines or not Path(lines[-1]).is_file():
        raise Failure(f"{BUILD_QEMU} did not give a QEMU with the TX410 device")
    return lines[-1]


class Qmp:
    """The machine's QMP socket: one command at a time, events skipped."""

    def __init__(self, path, wait=10.0):
        deadline = time.monotonic() + wait
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(str(path))
                break
            except OSError:
                self.sock.close()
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


def run_device_machine(cmd, out, serial_log, timeout, screendump):
    """Runs the machine, notes when the shell came up, and takes the screendump when the
    shell asks for it. Returns the cleaned serial text and the seconds to the shell."""
    serial_log.unlink(missing_ok=True)
    screendump.unlink(missing_ok=True)
    started = time.monotonic()
    qemu = subprocess.Popen(cmd, stdin=subprocess.DEVNULL)
    qmp = None
    shell_at = None
    try:
        qmp = Qmp(out / "qmp.sock")
        while qemu.poll() is None:
            if time.monotonic() - started > timeout:
                raise Failure(f"the machine did not power off within {timeout} s (a hang); see {serial_log}")
            text = serial_log.read_bytes().decode("latin-1") if serial_log.exists() else ""
            if shell_at is None and SHELL_BANNER in text:
                shell_at = time.monotonic() - started
            if "TAV410-SHELL: screendump" in text and not screendump.exists():
                qmp.command("screendump", filename=str(screendump), format="png")
            time.sleep(0.05)
    finally:
        if qmp:
            qmp.close()
        if qemu.poll() is None:
            qemu.kill()
            qemu.wait()
    elapsed = time.monotonic() - started
    text = serial_log.read_bytes().decode("latin-1") if serial_log.exists() else ""
    text = ANSI_ESCAPE.sub("", text).replace("\r", "")
    serial_log.with_suffix(".txt").write_text(text)
    print(f"qemu: the shell came up {shell_at or 0:.1f} s after power-on; powered off after {elapsed:.1f} s; "
          f"log {serial_log.with_suffix('.txt')}")
    return text, shell_at


def device_command(args, out, disk, serial_log, qemu):
    cmd = qemu_command(out, disk, serial_log, False, [], args.display, qemu=qemu, vga="none")
    cmd += [
        # QEMU's own BIOS files (the seabios package has the VGA ones it looks for at start).
        "-L", "/usr/share/qemu", "-L", "/usr/share/seabios",
        "-device", f"tx410,romfile={args.images.resolve() / 'Tav410Dxe.rom'}",
        "-d", "guest_errors", "-D", str(out / "qemu.log"),
        "-qmp", f"unix:{out / 'qmp.sock'},server=on,wait=off",
    ]
    return cmd


def scenario_device(args, images, out):
    qemu = project_qemu(args)
    disk = out / "disk.img"
    make_fat_image(disk, {"startup.nsh": HERE / "startup-device.nsh", "Tav410Probe.efi": images / "Tav410Probe.efi"})
    serial_log = out / "serial.log"
    (out / "qemu.log").unlink(missing_ok=True)
    if args.display:
        # For a person to watch: the firmware and the shell on the TX410's screen, until QEMU
        # closes; the shell stays at its prompt, with the probe on fs0: to run by hand.
        make_fat_image(disk, {"startup.nsh": HERE / "startup-watch.nsh", "Tav410Probe.efi": images / "Tav410Probe.efi"})
        cmd = device_command(args, out, disk, serial_log, qemu)
        where = "QEMU's window" if args.display is True else f"VNC display {args.display}"
        print(f"qemu: the TX410's screen is on {where}; serial log {serial_log}; close QEMU to end", flush=True)
        subprocess.run(cmd, stdin=subprocess.DEVNULL, check=False)
        return
    cmd = device_command(args, out, disk, serial_log, qemu)
    screendump = out / "screen.png"
    text, shell_at = run_device_machine(cmd, out, serial_log, args.timeout, screendump)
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
    device_errors = DEVICE_ERROR.findall((out / "qemu.log").read_text(errors="replace")) \
        if (out / "qemu.log").exists() else []
    if device_errors:
        raise Failure("the TX410 device logged guest errors:\n" + "\n".join(device_errors))
    print("ok: no guest-error line of the TX410 device")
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


def scenario_secureboot(args, images, out):
    disk = out / "disk.img"
    files = {
        "EFI/BOOT/BOOTX64.EFI": images / "Tav410SecureBootLauncher.signed.efi",
        "Tav410Dxe.signed.efi": images / "Tav410Dxe.signed.efi",
        "Tav410Dxe.efi": images / "Tav410Dxe.efi",
        "Tav410Emulator.signed.efi": images / "Tav410Emulator.signed.efi",
    }
    make_fat_image(disk, files)
    roms = [(ROM_SLOT, images / "Tav410Dxe.signed.rom"), (UNSIGNED_ROM_SLOT, images / "Tav410Dxe.rom")]
    serial_log = out / "serial.log"
    text = run_qemu(qemu_command(out, disk, serial_log, True, roms, args.display), serial_log, args.timeout)
    check_log(text, [
        Expect(r"TAV410-SB: PASS Secure Boot is on", "Secure Boot is on"),
        Expect(r"TAV410-SB: PASS LoadImage \\\\?Tav410Dxe\.signed\.efi: Success", "the signed driver loads"),
        Expect(r"TAV410-SB: PASS StartImage \\\\?Tav410Dxe\.signed\.efi: Success", "the signed driver starts"),
        Expect(r"TAV410-SB: PASS LoadImage \\\\?Tav410Dxe\.efi refused: (Security Violation|Access Denied)",
               "the unsigned driver is refused"),
        Expect(r"TAV410-SB: PASS emulated controller started", "the signed driver binds the controller"),
        Expect(r"1\.00\.01\.00", "the version text under Secure Boot"),
        Expect(rf"TAV410-SB: PASS ROM driver loaded from .*Pci\({ROM_SLOT:#x},0x0\)/Offset\(",
               "the signed option ROM is started"),
        # Debian's OVMF lets unsigned option ROMs run even with Secure Boot on; the launcher
        # says which way it went and the run reports it.
        Expect(rf"TAV410-SB: (PASS no ROM driver from|NOTE the unsigned ROM at) Pci\({UNSIGNED_ROM_SLOT:#x},0x0\)",
               "the firmware's answer to the unsigned option ROM"),
        Expect(r"TAV410-SB: DONE", "the launcher ran to its end"),
    ], FORBIDDEN)
    for line in text.splitlines():
        if "TAV410-SB: NOTE" in line:
            print(line.strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", choices=["device", "registers", "boot", "secureboot"])
    parser.add_argument("--images", required=True, type=Path, help="folder with the built .efi/.rom images")
    parser.add_argument("--out", required=True, type=Path, help="folder for the disk image and logs")
    parser.add_argument("--timeout", type=int, default=300, help="seconds for the whole boot")
    parser.add_argument("--png-tool", type=Path, help="bmp2png, to turn the saved frame into console.png")
    parser.add_argument("--qemu", type=Path, help="QEMU with the TX410 device (default: scripts/build-qemu.sh)")
    view = parser.add_mutually_exclusive_group()
    view.add_argument("--display", action="store_const", const=True, help="open QEMU's window and monitor")
    view.add_argument("--vnc", dest="display", metavar=":N",
                      help="device run: keep the machine running with the TX410's screen on VNC display N")
    args = parser.parse_args()
    try:
        need_tools()
        args.out.mkdir(parents=True, exist_ok=True)
        args.out = args.out.resolve()
        scenario = {"device": scenario_device, "registers": scenario_registers, "boot": scenario_boot,
                    "secureboot": scenario_secureboot}
        scenario[args.scenario](args, args.images.resolve(), args.out)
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
