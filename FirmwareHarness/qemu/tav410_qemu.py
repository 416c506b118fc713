#!/usr/bin/env python3
"""Boots the Tav410Dxe images in Debian's OVMF under QEMU and checks the serial log.

Three scenarios:
  boot        the UEFI shell runs startup.nsh: the emulated TX410, the driver, the shell's
              own commands, the probe and 20 reconnects.
  rom         the driver comes from Tav410Dxe.rom on a PCI device (startup-rom.nsh).
  secureboot  OVMF with the snakeoil keys enrolled and Secure Boot on; a signed launcher at
              EFI/BOOT/BOOTX64.EFI loads signed and unsigned images; signed and unsigned
              option ROMs sit on two PCI devices.

Each run gets a fresh FAT disk image and a fresh copy of the variable store. The run fails
on a missing line, on an ASSERT line, or when the machine does not power off in time.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
OVMF_DIR = Path("/usr/share/OVMF")
ANSI_ESCAPE = re.compile(r"\x1b(\[[0-9;?=]*[A-Za-z]|[()][0-9A-Za-z])")
PACKAGES = "qemu-system-x86 ovmf mtools dosfstools sbsigntool openssl"

# Slots of the PCI devices that carry option ROMs, so that the log names them.
ROM_SLOT = 0x5
UNSIGNED_ROM_SLOT = 0x6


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


def qemu_command(workdir, disk, serial_log, secure, roms, display):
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
        "qemu-system-x86_64",
        "-machine", f"{machine},accel={accelerator()}",
        "-m", "256",
        "-no-reboot",
        "-nic", "none",
        "-vga", "std",  # OVMF's own GOP, the probe's yardstick
        "-serial", f"file:{serial_log}",
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code}",
        "-drive", f"if=pflash,format=raw,unit=1,file={vars_copy}",
        "-drive", f"format=raw,file={disk}",
    ]
    if secure:
        cmd += ["-global", "driver=cfi.pflash01,property=secure,value=on"]
    if display:
        cmd += ["-monitor", "stdio"]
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


def scenario_boot(images, out, timeout, display, png_tool):
    disk = out / "disk.img"
    files = {
        "startup.nsh": HERE / "startup.nsh",
        "Tav410Emulator.efi": images / "Tav410Emulator.efi",
        "Tav410Dxe.efi": images / "Tav410Dxe.efi",
        "Tav410Probe.efi": images / "Tav410Probe.efi",
    }
    make_fat_image(disk, files)
    serial_log = out / "serial.log"
    text = run_qemu(qemu_command(out, disk, serial_log, False, [], display), serial_log, timeout)
    # Starts: the shell's connect, the probe's clean reconnect for the console, the reconnect
    # before memory is counted, and the 20 cycles.
    version_lines = 1 + 1 + 1 + 20
    check_log(text, [
        Expect(r"TAV410-SHELL: start", "the shell ran startup.nsh"),
        Expect(r"^\s*[0-9A-F]+ 00000010 D .*Tavrel TX410 GOP Driver\s+\\?Tav410Dxe\.efi\s*$",
               "drivers lists the shell-loaded driver by name, managing a device"),
        Expect(r"^\s*[0-9A-F]+ [RBD] .*Tavrel TX410 PCI Adapter\s*$", "devices names the emulated controller"),
        Expect(r"Controller Name\s*: Tavrel TX410 PCI Adapter", "dh names the controller that holds our GOP"),
        Expect(r"1\.00\.01\.00", "the version text of every Start on the serial port", version_lines),
        Expect(r"TAV410-PROBE: PASS GOP on the emulated controller", "GOP found through the firmware"),
        Expect(r"TAV410-PROBE: PASS QueryMode 3 ", "QueryMode of modes 0 to 3"),
        Expect(r"TAV410-PROBE: PASS SetMode 3 ", "SetMode to each mode"),
        Expect(r"TAV410-PROBE: PASS SetMode back to 0", "SetMode back to 0"),
        Expect(r"TAV410-PROBE: PASS FrameBufferBase ", "FrameBufferBase is BAR 0"),
        Expect(r"TAV410-PROBE: PASS Blt EfiBltVideoFill", "Blt fill read back"),
        Expect(r"TAV410-PROBE: PASS Blt EfiBltVideoToBltBuffer", "Blt read read back"),
        Expect(r"TAV410-PROBE: PASS Blt EfiBltBufferToVideo", "Blt write read back"),
        Expect(r"TAV410-PROBE: PASS Blt EfiBltVideoToVideo overlapping scroll up", "scroll up"),
        Expect(r"TAV410-PROBE: PASS Blt EfiBltVideoToVideo overlapping scroll down", "scroll down"),
        Expect(r"TAV410-PROBE: PASS ComponentName2 driver name", "driver name through the firmware"),
        Expect(r"TAV410-PROBE: PASS ComponentName2 controller name", "controller name through the firmware"),
        Expect(r"TAV410-PROBE: PASS graphics console on our GOP", "the firmware's graphics console bound"),
        Expect(r"TAV410-PROBE: PASS graphics console drew a line", "the graphics console drew a line"),
        Expect(r"TAV410-PROBE: PASS frame saved", "the frame saved as a BMP"),
        Expect(r"TAV410-PROBE: PASS PCI I/O GUID", "OVMF's PCI devices carry our PCI I/O GUID"),
        Expect(r"TAV410-PROBE: PASS register trace", "the emulator's register trace"),
        Expect(r"TAV410-PROBE: PASS cycle 20 disconnects and reconnects", "20 disconnects and reconnects"),
        Expect(r"TAV410-PROBE: PASS drawing after the last reconnect", "drawing after the last reconnect"),
        Expect(r"TAV410-PROBE: PASS memory after 20 cycles", "no memory lost over the 20 cycles"),
        Expect(r"TAV410-SHELL: done", "startup.nsh ran to its end"),
    ], FORBIDDEN)
    if not read_from_fat_image(disk, "TAV410.BMP", out / "console.bmp"):
        raise Failure("the probe's TAV410.BMP is not on the disk image")
    print(f"ok: frame copied out to {out / 'console.bmp'}")
    if png_tool:
        subprocess.run([str(png_tool), str(out / "console.bmp"), str(out / "console.png")], check=True)
        print(f"ok: picture {out / 'console.png'}")
    for line in text.splitlines():
        if "TAV410-PROBE: PERF" in line:
            print(line.strip())


def scenario_rom(images, out, timeout, display, png_tool):
    disk = out / "disk.img"
    make_fat_image(disk, {"startup.nsh": HERE / "startup-rom.nsh",
                          "Tav410Emulator.efi": images / "Tav410Emulator.efi"})
    serial_log = out / "serial.log"
    roms = [(ROM_SLOT, images / "Tav410Dxe.rom")]
    text = run_qemu(qemu_command(out, disk, serial_log, False, roms, display), serial_log, timeout)
    check_log(text, [
        # An image from a ROM has the ROM range as its path: Offset(start,end).
        Expect(r"^\s*[0-9A-F]+ 00000010 [BD?] .*Tavrel TX410 GOP Driver\s+Offset\(0x0,0x[0-9A-F]+\)\s*$",
               "drivers lists the driver OVMF started from the option ROM"),
        Expect(r"1\.00\.01\.00", "the ROM's driver started on the emulated controller"),
        Expect(r"^\s*[0-9A-F]+ [RBD] .*Tavrel TX410 PCI Adapter\s*$", "devices names the emulated controller"),
        Expect(r"TAV410-SHELL: done", "startup-rom.nsh ran to its end"),
    ], FORBIDDEN)


def scenario_secureboot(images, out, timeout, display, png_tool):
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
    text = run_qemu(qemu_command(out, disk, serial_log, True, roms, display), serial_log, timeout)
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
    parser.add_argument("scenario", choices=["boot", "rom", "secureboot"])
    parser.add_argument("--images", required=True, type=Path, help="folder with the built .efi/.rom images")
    parser.add_argument("--out", required=True, type=Path, help="folder for the disk image and logs")
    parser.add_argument("--timeout", type=int, default=300, help="seconds for the whole boot")
    parser.add_argument("--png-tool", type=Path, help="bmp2png, to turn the saved frame into console.png")
    parser.add_argument("--display", action="store_true", help="open QEMU's window and monitor")
    args = parser.parse_args()
    try:
        need_tools()
        args.out.mkdir(parents=True, exist_ok=True)
        scenario = {"boot": scenario_boot, "rom": scenario_rom, "secureboot": scenario_secureboot}[args.scenario]
        scenario(args.images.resolve(), args.out.resolve(), args.timeout, args.display, args.png_tool)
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
