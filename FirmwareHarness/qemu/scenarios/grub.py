"""Debian's GRUB on the card: a standalone GRUB (grub-mkstandalone with grub.cfg embedded) at
the removable-media boot path (EFI/BOOT/BOOTX64.EFI, BOOTAA64.EFI, BOOTRISCV64.EFI), the driver
from the card's ROM; GRUB's videoinfo lists the card's four modes, gfxterm sets 1024x768 and
GRUB's console is on the TX410's screen in a QMP screendump."""

import os
import re
import subprocess

from checks import Expect, check_device_errors, check_log, forbidden
from machine import GUEST_FILES, SCRIPTS, Failure, Machine, card_command, make_fat_image, project_qemu, script_file
from png import png_size

# The TX410's modes, in GOP mode order, and the one grub.cfg sets.
CARD_MODES = [(640, 480), (800, 600), (1024, 768), (1280, 1024)]
GFXMODE = (1024, 768)
# The modules the embedded grub.cfg loads.
GRUB_MODULES = "normal echo read halt serial efi_gop videoinfo gfxterm font"
# grub.cfg's first line: GRUB is up (Debian 13's GRUB prints no "Welcome to GRUB!" before it).
GRUB_STARTED = "TAV410-GRUB: videoinfo"
# What GRUB prints when it leaves grub.cfg for its command line.
GRUB_PROMPT_BANNER = "Minimal BASH-like line editing is supported"


def standalone_grub(profile, out):
    """A standalone GRUB for the profile's processor with grub.cfg in its memory disk (the
    firmware's serial speed put in), by the grub-mkstandalone and from the modules that
    fetch-grub.sh unpacked (the machine's own GRUB is not used)."""
    grub = script_file(SCRIPTS / "fetch-grub.sh", "Debian's GRUB", "--arch", profile.debian_arch)
    modules = grub / "usr/lib/grub" / profile.grub_format
    config = out / "grub.cfg"
    text = (GUEST_FILES / "grub.cfg").read_text()
    config.write_text(text.replace("@SERIAL_SPEED@", str(profile.serial_speed)))
    image = out / profile.boot_file.rsplit("/", 1)[-1]
    # pkgdatadir: where it finds its fonts (ascii.pf2), in place of /usr/share/grub.
    subprocess.run([str(grub / "usr/bin/grub-mkstandalone"), "-O", profile.grub_format, "-d", str(modules),
                    "-o", str(image), "--fonts=ascii", "--locales=", "--themes=", f"--install-modules={GRUB_MODULES}",
                    f"boot/grub/grub.cfg={config}"], check=True,
                   env={**os.environ, "pkgdatadir": str(grub / "usr/share/grub")})
    return image


def listed_modes(text, after):
    """The modes videoinfo printed after the line `after`: [(width, height, current)]."""
    block = text.split(after, 1)[1].split("TAV410-GRUB:", 1)[0] if after in text else ""
    return [(int(w), int(h), star == "*")
            for star, w, h in re.findall(r"^(\*?)\s*0x[0-9a-f]+\s+(\d+) x\s+(\d+) x 32 ", block, re.MULTILINE)]


def at_grub_prompt(machine):
    """What ends the run when GRUB left grub.cfg for its command line: nothing more will come."""
    errors = re.findall(r"^error: .*$", machine.serial_text(), re.MULTILINE)
    raise Failure("GRUB stopped at its prompt (grub>) before the end of grub.cfg"
                  + "".join(f"\n  {line}" for line in errors))


def run(args, images, out):
    qemu = project_qemu(args)
    disk = out / "disk.img"
    make_fat_image(disk, {args.profile.boot_file: standalone_grub(args.profile, out)})
    machine = Machine(out, images)
    cmd = card_command(args, out, disk, machine.serial_log, qemu, images.find("Tav410Dxe.rom"))
    screendump = out / "screen.png"
    # Enter once GRUB has drawn its lines, the picture at the next line, then Enter to halt.
    text, _, _ = machine.run(cmd, args.timeout,
                             {"TAV410-GRUB: drawn": [], "TAV410-GRUB: screendump": [(None, screendump)]},
                             {"GRUB": GRUB_STARTED}, held=True, actions={GRUB_PROMPT_BANNER: at_grub_prompt})
    check_log(text, [
        Expect(re.escape(GRUB_STARTED), "the firmware started GRUB from the removable-media path"),
        Expect(r"^Adapter `EFI GOP driver':", "videoinfo found the GOP", 2),
        Expect(rf"TAV410-GRUB: GRUB console on the TX410 at {GFXMODE[0]}x{GFXMODE[1]}", "gfxterm switched on"),
        Expect(r"TAV410-GRUB: halt", "GRUB ran grub.cfg to its end"),
    ], forbidden(args.profile) + [(r"^error: ", "GRUB reported an error")])
    check_device_errors(out, every_error=True)
    before = listed_modes(text, "TAV410-GRUB: videoinfo")
    if [(w, h) for w, h, _ in before] != CARD_MODES:
        raise Failure(f"videoinfo listed {[(w, h) for w, h, _ in before]}, the card has {CARD_MODES}")
    print("ok: videoinfo lists the card's modes " + ", ".join(f"{w}x{h}" for w, h in CARD_MODES))
    current = [(w, h) for w, h, star in listed_modes(text, "TAV410-GRUB: GRUB console") if star]
    if current != [GFXMODE]:
        raise Failure(f"with gfxterm on, videoinfo marks {current or 'no mode'} as current, not {GFXMODE}")
    print(f"ok: with gfxterm on, the current mode is {GFXMODE[0]}x{GFXMODE[1]}")
    if not screendump.exists():
        raise Failure("QMP screendump wrote no picture")
    if png_size(screendump) != GFXMODE:
        raise Failure(f"the screendump is {png_size(screendump)}, gfxmode {GFXMODE}")
    (out / "screen-mode.txt").write_text(f"{GFXMODE[0]} {GFXMODE[1]}\n")
    print(f"ok: screendump {screendump}, {GFXMODE[0]}x{GFXMODE[1]}")
