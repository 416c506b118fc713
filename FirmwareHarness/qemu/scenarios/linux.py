"""The same card, and Debian's kernel (scripts/fetch-linux.sh) started from the shell with an
initramfs made here from busybox-static: the kernel takes over the GOP's frame buffer (efifb)
and draws its console on the TX410's screen."""

import gzip
import re
import shutil
import subprocess
from pathlib import Path

from checks import Expect, check_device_errors, check_log, check_starts, firmware_driver, forbidden, rom_driver
from machine import (GUEST_FILES, SCRIPTS, SHELL_BANNER, Failure, Machine, card_command, make_fat_image,
                     project_qemu, script_file)
from png import png_size


def fetched_kernel(profile):
    """Debian's kernel image, as fetch-linux.sh fetched it."""
    return script_file(SCRIPTS / "fetch-linux.sh", "a kernel", "--arch", profile.debian_arch)


def initramfs_busybox(profile):
    """busybox-static for the machine's processor: the machine's own package when the processors
    match, else the one fetch-linux.sh fetched beside the foreign kernel."""
    if profile.debian_arch != host_debian_arch():
        return script_file(SCRIPTS / "fetch-linux.sh", "busybox-static", "--arch", profile.debian_arch, "--busybox")
    installed = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "busybox-static"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    busybox = Path("/bin/busybox")
    if "install ok installed" not in installed or not busybox.is_file():
        raise Failure("the initramfs needs busybox-static; install with: apt-get install busybox-static")
    return busybox


def host_debian_arch():
    return subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE, text=True, check=True).stdout.strip()


def make_initramfs(path, workdir, busybox):
    """A gzip'd newc cpio archive: busybox as /bin/busybox and /bin/sh, and linux-init.sh as
    /init."""
    if not shutil.which("cpio"):
        raise Failure("the initramfs needs cpio; install with: apt-get install cpio")
    tree = workdir / "initramfs"
    shutil.rmtree(tree, ignore_errors=True)
    (tree / "bin").mkdir(parents=True)
    shutil.copy(busybox, tree / "bin" / "busybox")
    (tree / "bin" / "sh").symlink_to("busybox")
    shutil.copy(GUEST_FILES / "linux-init.sh", tree / "init")
    (tree / "init").chmod(0o755)
    names = "".join(f"{p.relative_to(tree)}\n" for p in sorted(tree.rglob("*")))
    archive = subprocess.run(["cpio", "-o", "-H", "newc", "--quiet", "--reproducible"], cwd=tree,
                             input=names.encode(), stdout=subprocess.PIPE, check=True).stdout
    path.write_bytes(gzip.compress(archive, mtime=0))


def startup_script(path, profile):
    """startup-linux.nsh with the kernel's serial console named as the machine's Linux names it."""
    text = (GUEST_FILES / "startup-linux.nsh").read_text()
    path.write_text(text.replace("@SERIAL_CONSOLE@", profile.linux_console))
    return path


def run(args, images, out):
    run_linux(args, images, out)


def run_linux(args, images, out, vga="none"):
    """The Linux run, after QEMU's display `vga` (a -vga value)."""
    qemu = project_qemu(args)
    kernel = fetched_kernel(args.profile)
    initrd = out / "initrd.img"
    make_initramfs(initrd, out, initramfs_busybox(args.profile))
    disk = out / "disk.img"
    make_fat_image(disk, {"startup.nsh": startup_script(out / "startup.nsh", args.profile),
                          "Tav410Probe.efi": images.find("Tav410Probe.efi"), "vmlinuz.efi": kernel,
                          "initrd.img": initrd})
    machine = Machine(out, images, args.profile.console_width)
    # On a board's firmware the driver is the firmware's own and the card has no ROM.
    rom = None if getattr(args, "driver_in_firmware", False) else images.find("Tav410Dxe.rom")
    cmd = card_command(args, out, disk, machine.serial_log, qemu, rom, vga=vga)
    screendump = out / "screen.png"
    text, _, _ = machine.run(cmd, args.timeout, {"TAV410-INIT: screendump": [(None, screendump)]},
                             {"the shell": SHELL_BANNER, "the kernel": "Linux version", "init": "TAV410-INIT: fb0"},
                             held=True)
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
    if vga != "none":
        check_beside_vga(args, images, text, out, rom, screendump, f"{bus}:{device}.{function}")
        return
    check_log(text, linux_started(args, images, rom) + [
        # The kernel's efifb fixup names the BAR it keeps in place for efifb; a kernel without
        # that fixup (Debian 13's riscv64 6.12) shows the BAR where it placed it, which the
        # next line holds to efifb's frame buffer.
        Expect(rf"pci 0000:{bus}:{device}\.{function}: BAR 0(: assigned to efifb| \[mem {base:#x}-0x[0-9a-f]+ pref\]: "
               r"assigned$)", "efifb took the TX410's BAR 0"),
        Expect(rf"efifb: framebuffer at {base:#x}, ", "efifb's frame buffer is the GOP's FrameBufferBase"),
        Expect(rf"efifb: mode is {width}x{height}x32, linelength={linelength}, ",
               "efifb's mode and line length are the GOP's at hand-off"),
    ] + efifb_console_drew(width, height, linelength, "the GOP's"), forbidden(args.profile) + [(r"Kernel panic", "the kernel panicked")])
    check_device_errors(out, every_error=True)
    for pattern in (r"Linux version .*", r"efifb: .*", r"Console: switching to .*"):
        for line in re.findall(pattern, text):
            print(line.strip())
    if not screendump.exists():
        raise Failure("QMP screendump wrote no picture")
    if png_size(screendump) != (width, height):
        raise Failure(f"the screendump is {png_size(screendump)}, the GOP mode {width}x{height}")
    (out / "screen-mode.txt").write_text(f"{width} {height}\n")
    print(f"ok: screendump {screendump}, {width}x{height} as the GOP mode at hand-off")


def linux_started(args, images, rom):
    """What the serial log shows up to the kernel's start: the shell, our driver from the ROM
    (none: from the board's firmware volume), the kernel."""
    return [
        Expect(r"TAV410-SHELL: start", "the shell ran startup.nsh"),
        firmware_driver(images, "D", "the driver from the firmware's volume, managing a device") if rom is None else
        rom_driver(rom, args.profile, "D", "the driver from the card's ROM, managing a device"),
        Expect(r"TAV410-SHELL: starting Linux", "the shell starts the kernel"),
        Expect(r"Linux version \S+", "the kernel started"),
    ]


def efifb_console_drew(width, height, linelength, whose):
    """What it shows once efifb has its frame buffer: the console on it, fb0 of `whose` size and
    stride in sysfs, init's line and the power-off."""
    return [
        Expect(r"Console: switching to colour frame buffer device \d+x\d+", "the framebuffer console switched on"),
        Expect(r"fb0: EFI VGA frame buffer device", "fb0 is efifb"),
        Expect(rf"TAV410-INIT: fb0 EFI VGA, virtual_size {width},{height}, stride {linelength}, bits_per_pixel 32",
               f"sysfs: fb0's size and stride are {whose}"),
        Expect(r"TAV410-INIT: screendump", "init wrote its line on the console"),
        Expect(r"TAV410-INIT: poweroff", "init powers the machine off"),
    ]


# QEMU's standard VGA in the kernel's PCI scan: its identifiers and class (VGA-compatible).
STD_VGA = re.compile(r"pci 0000:([0-9a-f]{2}:[0-9a-f]{2}\.[0-7]): \[1234:1111\] type 00 class 0x030000")


def check_beside_vga(args, images, text, out, rom, screendump, tx410):
    """Beside QEMU's standard VGA: our GOP is ready at hand-off on the TX410 (which runs without
    the VGA decodes), and the kernel's efifb takes one of the two GOPs' frame buffers and draws
    its console there; which one is the kernel's choice (the first GOP with the console on it),
    found here to be the VGA's, and held to it."""
    starts = check_starts(text, set(), images.constants)
    not_granted = len(re.findall(r"Tav410: VGA decodes not granted \(Unsupported\)", text))
    if not_granted != starts:
        raise Failure(f"{not_granted} of {starts} Start(s) went on without the VGA decodes; expected all")
    vga = STD_VGA.search(text)
    if not vga:
        raise Failure("the kernel's PCI scan shows no QEMU standard VGA")
    vga = vga.group(1)
    bar = re.search(rf"pci 0000:{re.escape(vga)}: BAR 0 \[mem (0x[0-9a-f]+)-0x[0-9a-f]+ pref\]", text)
    if not bar:
        raise Failure(f"the kernel shows no BAR 0 of the VGA at {vga}")
    efifb = re.search(r"efifb: mode is (\d+)x(\d+)x32, linelength=(\d+), ", text)
    if not efifb:
        raise Failure("efifb reported no mode")
    width, height, linelength = (int(v) for v in efifb.group(1, 2, 3))
    print(f"efifb: {width}x{height}, {linelength} bytes a line, on the VGA at 0000:{vga} (the TX410 at 0000:{tx410})")
    check_log(text, linux_started(args, images, rom) + [
        Expect(rf"pci 0000:{re.escape(vga)}: BAR 0: assigned to efifb", "efifb took the VGA's BAR 0"),
        Expect(rf"efifb: framebuffer at {bar.group(1)}, ", "efifb's frame buffer is the VGA's BAR 0"),
    ] + efifb_console_drew(width, height, linelength, "efifb's"), forbidden(args.profile) + [(r"Kernel panic", "the kernel panicked"),
                                  (rf"pci 0000:{re.escape(tx410)}: BAR 0: assigned to efifb", "efifb on the TX410")])
    check_device_errors(out, every_error=True)
    # The VGA comes first, so its screen is QEMU's first console, the one photographed.
    if png_size(screendump) != (width, height):
        raise Failure(f"the screendump is {png_size(screendump)}, efifb's mode {width}x{height}")
    (out / "screen-mode.txt").write_text(f"{width} {height}\n")
    print(f"ok: screendump of the VGA's screen {screendump}, {width}x{height} as efifb's mode")
