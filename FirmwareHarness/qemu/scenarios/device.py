"""The main run: the project's QEMU (scripts/build-qemu.sh) with a TX410 PCI device
(-device tx410,romfile=Tav410Dxe.rom) and no other display; OVMF starts the driver from the
card's ROM BAR and binds it through its own PCI I/O; the shell's commands, the probe on the
real PCI function, 20 reconnects, and a QMP screendump of the TX410's screen with the shell on
it (startup-device.nsh). On a firmware without a shell (--strictnx), or of one's own (--code),
the probe is the removable-media boot application and runs the same checks itself. With --vnc
:N the machine keeps running, its screen on VNC display N, until QEMU is closed; with --shell
the UEFI shell is left on this terminal instead, the driver started from the card's ROM (--rom
chooses the ROM), until the shell powers the machine off. These two check nothing. With
--driver-in-firmware the card has no ROM and the driver must run from the firmware's own volume
(a board's firmware, whose --code carries it); with --rom as well, the card carries that ROM
beside the firmware's copy of the same version, and the run holds each board's firmware to the
copy it was seen to bind first (the board firmware's first_bound in matrix.py) and to the ROM's
copy after the probe's reconnects."""

import re
import subprocess

from checks import Expect, check_device_errors, check_log, firmware_file, forbidden, rom_driver
from machine import (GUEST_FILES, SHELL_BANNER, BadInput, Failure, Machine, card_command, make_fat_image,
                     option_value, project_qemu, read_from_fat_image, rom_image_range)
from png import png_size
import matrix


# The card run's checks on a firmware without a shell are its own.
RUNS_WITHOUT_SHELL = True

PCI = r"PciRoot\(0x0\)/Pci\(0x[0-9A-F]+,0x0\)"
# Starts: the firmware's own connect, the probe's clean reconnect for the console, the
# reconnect before memory is counted, and the 20 cycles.
VERSION_LINES = 1 + 1 + 1 + 20


def milestones(images):
    """From power-on: the driver's first Start on the card (its version text), and the probe's GOP."""
    return {"the driver's first Start": images.constants.version,
            "the probe's GOP": "TAV410-PROBE: PASS GOP on the TX410"}


def probe_lines(images):
    """What the probe must report on the card, run from the shell or as the boot application."""
    return [
        Expect(re.escape(images.constants.version), "the version text of every Start on the serial port",
               VERSION_LINES),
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
        Expect(r"TAV410-PROBE: PASS memory after 20 cycles", "memory lost over the 20 cycles within the probe's "
               "allowance (its line below)"),
        Expect(r"TAV410-PROBE: PASS handle database after 20 cycles", "the handle database as before the cycles"),
        Expect(r"TAV410-PROBE: PASS drawing after the last reconnect", "drawing after the last reconnect"),
    ]


def run(args, images, out):
    if args.profile.firmware.shell is False and (args.shell or args.display):
        raise BadInput(f"{args.profile.firmware.code.name} has no UEFI shell to leave on the terminal or the screen")
    qemu = project_qemu(args)
    disk = out / "disk.img"
    # A board's firmware carries the driver itself: the card then has no ROM, unless one is
    # given to see which copy binds.
    in_firmware = getattr(args, "driver_in_firmware", False)
    rom = None if in_firmware and not args.rom else (args.rom or images.find("Tav410Dxe.rom")).resolve()
    if not args.shell and not args.display and args.profile.firmware.shell is not True:
        return run_as_boot_application(args, images, out, qemu, rom, in_firmware)
    # The shell stays at its prompt after startup-shell.nsh and startup-watch.nsh.
    startup = "startup-shell.nsh" if args.shell else "startup-watch.nsh" if args.display else "startup-device.nsh"
    make_fat_image(disk, {"startup.nsh": GUEST_FILES / startup, "Tav410Probe.efi": images.find("Tav410Probe.efi")})
    machine = Machine(out, images, args.profile.console_width)
    serial_log = machine.serial_log
    if args.shell:
        # The serial console on this terminal (and in serial.log), QEMU's monitor behind
        # Ctrl-A C.
        serial = ["-chardev", f"stdio,id=console,mux=on,logfile={option_value(serial_log)}",
                  "-serial", "chardev:console", "-mon", "chardev=console"]
        cmd = card_command(args, out, disk, serial_log, qemu, rom, serial=serial)
        print("qemu: the UEFI shell of the machine with the TX410 card follows; 'reset' powers it off, "
              "Ctrl-A X ends QEMU", flush=True)
        machine.keep(cmd, stdin=None)
        return f"ended device: the machine powered off, nothing checked; serial log {serial_log}"
    if args.display:
        # For a person to watch: the firmware and the shell on the TX410's screen, until QEMU
        # closes, with the probe on fs0: to run by hand.
        cmd = card_command(args, out, disk, serial_log, qemu, rom)
        where = "QEMU's window" if args.display is True else f"VNC display {args.display}"
        print(f"qemu: the TX410's screen is on {where}; serial log {serial_log}; 'reset' in the shell powers "
              "the machine off, Ctrl-C stops it", flush=True)
        machine.keep(cmd)
        return f"ended device: the machine powered off, nothing checked; serial log {serial_log}"
    cmd = card_command(args, out, disk, serial_log, qemu, rom)
    screendump = out / "screen.png"
    text, seen, _ = machine.run(cmd, args.timeout, {"TAV410-SHELL: screendump": [(None, screendump)]},
                                {"the shell": SHELL_BANNER, **milestones(images)}, held=True)
    check_log(text, [
        Expect(r"TAV410-SHELL: start", "the shell ran startup.nsh"),
        rom_driver(rom, args.profile, "D",
                   "drivers lists the driver the firmware started from the card's ROM BAR, managing a device"),
        Expect(rf"GraphicsOutput\(GraphicsOutput\).* PCIIO DevicePath\({PCI}\)",
               "dh: GOP on the card's PCI handle, beside the firmware's PCI I/O"),
        Expect(rf"Controller Name\s*: Tavrel TX410 PCI Adapter\s*\n\s*Device Path\s*: {PCI}",
               "dh names the card's PCI handle that holds our GOP"),
        *probe_lines(images),
        Expect(r"TAV410-SHELL: screendump", "the shell on the screen after the probe"),
        Expect(r"TAV410-SHELL: done", "startup.nsh ran to its end"),
    ], forbidden(args.profile))
    check_device_errors(out, every_error=True)
    check_pictures(args, out, disk, text, screendump, seen, images)


def run_as_boot_application(args, images, out, qemu, rom, in_firmware=False):
    """The card run on a firmware that may have no shell: the probe at the removable-media boot
    path reports the driver's image on the card, runs its checks and 20 cycles, and waits after
    "screendump" for the run's key."""
    disk = out / "disk.img"
    make_fat_image(disk, {args.profile.boot_file: images.find("Tav410Probe.efi")})
    machine = Machine(out, images, args.profile.console_width)
    cmd = card_command(args, out, disk, machine.serial_log, qemu, rom)
    screendump = out / "screen.png"
    text, seen, _ = machine.run(cmd, args.timeout, {"TAV410-PROBE: screendump": [(None, screendump)]},
                                milestones(images), held=True)
    check_log(text, [
        # The image's path from the card's handle, as the shell's drivers shows it.
        *driver_image(images, rom, args.profile, in_firmware),
        *probe_lines(images),
        Expect(r"TAV410-PROBE: DONE, 0 check\(s\) failed", "every probe check passed"),
        Expect(r"TAV410-PROBE: screendump", "the probe waited for the screendump"),
    ], forbidden(args.profile))
    if rom is not None and in_firmware:
        check_same_version(text)
    check_device_errors(out, every_error=True)
    check_pictures(args, out, disk, text, screendump, seen, images)


def driver_image(images, rom, profile, in_firmware=False):
    """The probe's lines of the image the driver runs from: the card's ROM image for the
    processor, or (no ROM) the firmware volume's file that Tav410Dxe.inf names; with both, the
    ROM's copy bound and the firmware's loaded beside it, of the same version."""
    if rom is None:
        fv_file, guid = firmware_file(images)
        return [Expect(rf"TAV410-PROBE: PASS driver image on the TX410 PCI function: {fv_file}\s*$",
                       f"the driver runs from the firmware volume, its file {guid} (Tav410Dxe.inf's FILE_GUID)")]
    first, last = rom_image_range(rom, profile.pe_machine)
    offset = rf"Offset\(0x{first:X},0x{last:X}\)"
    running = r"TAV410-PROBE: PASS driver image on the TX410 PCI function: "
    if not in_firmware:
        return [Expect(rf"{running}{offset}\s*$", "the driver runs from the card's ROM image for this processor")]
    fv_file, guid = firmware_file(images)
    first = matrix.FIRMWARES["board"].first_bound[profile.name]
    bound, idle = (fv_file, offset) if first == "firmware" else (offset, fv_file)
    whose = "the firmware volume's" if bound == fv_file else "the card's ROM's"
    copy = r"TAV410-PROBE: NOTE copy [12] of 2 of the driver: version 0x[0-9A-Fa-f]+, "
    return [
        Expect(rf"{copy}{fv_file}(?: \(bound\))?$", f"the firmware loaded its copy from its volume's file {guid}"),
        Expect(rf"{copy}{offset}(?: \(bound\))?$", "the firmware loaded the copy from the card's ROM image"),
        Expect(rf"{running}{bound}\s*$", f"the firmware's first connect bound {whose} copy"),
        Expect(rf"{copy}{bound} \(bound\)$", f"{whose} copy is the one bound"),
        Expect(rf"{copy}{idle}$", "the other copy binds nothing"),
        Expect(rf"TAV410-PROBE: NOTE driver image on the TX410 PCI function after the cycles: {offset}\s*$",
               "the probe's reconnects bound the card's ROM's copy (the bus's override)"),
    ]


def check_same_version(text):
    """Both copies are the one driver: the same Driver Binding version, so that nothing but the
    bus's override of the ROM's images picks between them."""
    copies = re.findall(r"TAV410-PROBE: NOTE copy \d+ of \d+ of the driver: version (0x[0-9A-Fa-f]+), (.*)$", text, re.M)
    for version, image in copies:
        print(f"driver copy: version {version}, {image}")
    if len({version for version, _ in copies}) != 1:
        raise Failure(f"the two copies of the driver are not of one version: {copies}")
    print(f"ok: both copies have the Driver Binding version {copies[0][0]}")


def check_pictures(args, out, disk, text, screendump, seen, images):
    """What the probe saw, the screendump in the mode the console ended in, the probe's frame
    file, and when the driver first started on the card."""
    for line in text.splitlines():
        if re.search(r"TAV410-PROBE: (PASS|NOTE) (TX410 PCI function|SetMode \d|frame rate|FrameBufferBase|memory after"
                     r"|pages that|handle database)", line):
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
    came = "; ".join(f"{name} {seen[name]:.1f} s" for name in ("the shell", *milestones(images)) if name in seen)
    print(f"ok: screendump {screendump}, {width}x{height} as the GOP mode; after power-on: {came}")
    if not read_from_fat_image(disk, "TAV410.BMP", out / "console.bmp"):
        raise Failure("the probe's TAV410.BMP is not on the disk image")
    if args.png_tool:
        subprocess.run([str(args.png_tool), str(out / "console.bmp"), str(out / "console.png")], check=True)
        print(f"ok: the graphics console's frame {out / 'console.png'}")
