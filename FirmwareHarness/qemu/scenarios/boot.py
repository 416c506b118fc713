"""What only the emulated TX410 shows (startup.nsh): the driver loaded from the disk by the
shell, the device's record of every access, our PCI I/O GUID on OVMF's PCI functions, and Blt
timed against OVMF's own GOP of QEMU's VGA."""

from checks import Expect, check_log, forbidden, print_perf
from machine import GUEST_FILES, Machine, make_fat_image, qemu_command


def run(args, images, out):
    disk = out / "disk.img"
    files = {
        "startup.nsh": GUEST_FILES / "startup.nsh",
        "Tav410Emulator.efi": images.find("Tav410Emulator.efi"),
        "Tav410Dxe.efi": images.find("Tav410Dxe.efi"),
        "Tav410Probe.efi": images.find("Tav410Probe.efi"),
    }
    make_fat_image(disk, files)
    machine = Machine(out, images)
    # QEMU's standard VGA: OVMF's own GOP, the probe's yardstick.
    text, _, _ = machine.run(qemu_command(args.profile, out, disk, machine.serial_log, False, args.display),
                             args.timeout)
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
    ], forbidden(args.profile))
    print_perf(text)
