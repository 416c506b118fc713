"""The card beside another display: QEMU's standard VGA (-vga std), which takes the legacy VGA
decodes, and then bochs-display, which has none; what Start does, which screens the
firmware's console uses, and Blt timed against the neighbour's GOP."""

import re

from checks import Expect, check_device_errors, check_log, check_starts, forbidden, print_perf, rom_driver
from machine import GUEST_FILES, SHELL_BANNER, Failure, Machine, card_command, make_fat_image, project_qemu
from png import png_size

# The TX410's neighbours: (folder, what it is, -vga value, -device value or None).
NEIGHBOURS = [
    ("std", "QEMU's standard VGA (-vga std), taking the legacy VGA decodes", "std", None),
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


def run(args, images, out):
    qemu = project_qemu(args)
    rom = images.find("Tav410Dxe.rom")
    for folder, what, vga, neighbour in NEIGHBOURS:
        print(f"--- the TX410 beside {what}")
        run_out = out / folder
        run_out.mkdir(parents=True, exist_ok=True)
        disk = run_out / "disk.img"
        make_fat_image(disk, {"startup.nsh": GUEST_FILES / "startup-adapters.nsh",
                              "Tav410Probe.efi": images.find("Tav410Probe.efi")})
        machine = Machine(run_out, images, args.profile.console_width)
        cmd = card_command(args, run_out, disk, machine.serial_log, qemu, rom, vga=vga,
                           neighbour=neighbour)
        # The neighbour comes first, so its screen is QEMU's first console.
        shots = [(None, run_out / "neighbour.png"), ("tx410", run_out / "tx410.png")]
        text, _, _ = machine.run(cmd, args.timeout, {"TAV410-SHELL: screendump": shots}, {"the shell": SHELL_BANNER},
                                 held=True)
        check_log(text, [
            Expect(r"TAV410-SHELL: start", "the shell ran startup.nsh"),
            Expect(r"TAV410-PROBE: PASS TX410 PCI function ", "the probe found the TX410 PCI function"),
            Expect(r"TAV410-SHELL: screendump", "the console's screens photographed"),
            Expect(r"TAV410-SHELL: done", "startup.nsh ran to its end"),
        ], forbidden(args.profile))
        check_device_errors(run_out)
        gops, tx410_path, tx410_state = adapter_facts(text)
        consoles = [path for path, on in gops if on]
        others = [path for path, _ in gops if path != tx410_path]
        if len(others) != 1:
            raise Failure(f"expected one GOP of the neighbour, found {others}")
        # Start completes beside either neighbour. QEMU's standard VGA takes the legacy VGA
        # decodes first and the PCI bus driver grants them to one adapter only, so there each
        # Start's VGA enable is refused and Start goes on without them (the card draws through
        # its BARs); bochs-display wants none and the TX410 gets them.
        starts = check_starts(text, set(), images.constants)
        not_granted = len(re.findall(r"Tav410: VGA decodes not granted \(Unsupported\)", text))
        if not_granted != (starts if folder == "std" else 0):
            raise Failure(f"{starts} Start(s), {not_granted} of them without the VGA decodes; expected "
                          f"{'all' if folder == 'std' else 'none'}")
        print(f"ok: {not_granted} Start(s) went on without the VGA decodes")
        check_log(text, [
            rom_driver(rom, args.profile, "D", "drivers: the driver from the card's ROM, managing a device"),
            Expect(r"TAV410-PROBE: PASS Start timed", "Start timed"),
            Expect(r"TAV410-PROBE: PERF Start: GOP installed", "the time from Start's call to GOP installed"),
            Expect(r"TAV410-PROBE: PERF Blt (640x480|1024x768) ", "Blt side by side", 10),
            Expect(r"TAV410-PROBE: PERF RaiseTPL", "the TPL raise and restore each Blt call makes"),
        ], [])
        if not re.fullmatch(r"GOP yes, PCI I/O held by 1 driver\(s\), .*Supported of our driver: Already started",
                            tx410_state):
            raise Failure(f"the TX410 is not run by our driver: {tx410_state}")
        # The console splitter draws the firmware's console on both screens.
        if sorted(consoles) != sorted(others + [tx410_path]):
            raise Failure(f"the firmware's console is on {consoles}, expected both screens")
        print(f"ok: the TX410 ({tx410_path}): {tx410_state}")
        print(f"ok: the firmware's console on {', '.join(consoles)}")
        for name, path in shots:
            if not path.exists():
                raise Failure(f"QMP screendump wrote no {path}")
            print(f"ok: screendump {path}, {png_size(path)[0]}x{png_size(path)[1]}")
        print_perf(text)
