"""The firmware with the snakeoil keys enrolled and Secure Boot on, on the card: with the signed
ROM, then with the unsigned one (and, where the firmware verifies option ROMs, with the signed
images laid out as the packer once did, padding after each image); a signed launcher at the
removable-media boot path (EFI/BOOT/BOOTX64.EFI, BOOTAA64.EFI) reports what the firmware did
with the card's ROM, and loads signed and unsigned images from the disk. --rom puts one's own
ROM on the card instead, the only one tried, whose driver must start and draw."""

import os
import re
import struct
import subprocess

from checks import Expect, check_device_errors, check_log, forbidden
from machine import (PROFILES, SCRIPTS, Failure, Images, Machine, Stopped, card_command, make_fat_image,
                     project_qemu, rom_chain)
from png import png_is_black, png_size

# Boots the Secure Boot firmware, its check the removable-media boot application.
SECURE_BOOT = True
RUNS_WITHOUT_SHELL = True


def padded_after(rom, dest):
    """The ROM `rom` as the packer laid it out before each signed image ended with its ROM
    image: every EFI image moved to follow the header and PCIR at 0x40, and the rest of its
    ROM image zeros. A firmware that hashes an image to the end of its ROM image refuses it."""
    data = bytearray(rom.read_bytes())
    # Each image's header and PCIR (below 0x40) stay as they are, so the walk reads them intact.
    for start, length in rom_chain(data):
        offset = struct.unpack_from("<H", data, start + 0x16)[0]
        image = data[start + offset:start + length]
        data[start + 0x40:start + length] = image + bytes(length - 0x40 - len(image))
        struct.pack_into("<H", data, start + 0x16, 0x40)
    dest.parent.mkdir(parents=True, exist_ok=True)
    dest.write_bytes(bytes(data))
    return dest


SIGN_EFI = SCRIPTS.parent / "cmake" / "sign-efi.sh"


def signed_by(signer, args, images, out):
    """The images the run loads signed, signed anew with `signer`, in an images folder of the
    run's own: each processor's launcher, driver and emulator, and Tav410Dxe.signed.rom packed
    by `tav410 rom` from the drivers in the build's order (x86-64 first)."""
    if not args.tav410:
        raise Failure("this firmware trusts a test key of its own: the run signs its images with it and packs the "
                      "ROM with tav410 rom, so it needs --tav410")
    root = out / "images-signed"
    drivers = []
    for profile in PROFILES.values():
        folder = images.root / profile.name
        if not folder.is_dir():
            continue
        (root / profile.name).mkdir(parents=True, exist_ok=True)
        passphrase = dict(os.environ, TAV410_SIGNING_KEY_PASSPHRASE=signer.passphrase)
        for name in ("Tav410SecureBootLauncher", "Tav410Dxe", "Tav410Emulator"):
            signed = root / profile.name / f"{name}.signed.efi"
            subprocess.run([str(SIGN_EFI), str(signer.key), str(signer.certificate), str(folder / f"{name}.efi"),
                            str(signed)], check=True, env=passphrase)
        drivers.append(root / profile.name / "Tav410Dxe.signed.efi")
    subprocess.run([str(args.tav410), "rom", *map(str, drivers), "--out", str(root / "Tav410Dxe.signed.rom")],
                   check=True, stdout=subprocess.DEVNULL)
    print(f"ok: the images signed with {signer.certificate} (the pair this firmware's store trusts) in {root}")
    return Images(root, images.profile, images.constants)


def run(args, images, out):
    """Every ROM on the card under the profile's Secure Boot firmware. Where that firmware
    checks option-ROM signatures, the unsigned ROM and the signed one padded after its images
    must be refused and the card stay dark; otherwise what it did with the unsigned ROM is only
    reported."""
    verifies_roms = args.profile.secure_firmware.verifies_roms
    qemu = project_qemu(args)
    signer = args.profile.secure_firmware.signer
    signed = signed_by(signer, args, images, out) if signer else images
    files = {
        args.profile.boot_file: signed.find("Tav410SecureBootLauncher.signed.efi"),
        "Tav410Dxe.signed.efi": signed.find("Tav410Dxe.signed.efi"),
        "Tav410Dxe.efi": images.find("Tav410Dxe.efi"),
        "Tav410Emulator.signed.efi": signed.find("Tav410Emulator.signed.efi"),
    }
    roms = [("signed", signed.find("Tav410Dxe.signed.rom")), ("unsigned", images.find("Tav410Dxe.rom"))]
    if args.rom:
        # One's own ROM, which must start as the signed one does: the firmware checks its signature.
        roms = [("rom", args.rom.resolve())]
    elif verifies_roms:
        roms.append(("padded-after", padded_after(signed.find("Tav410Dxe.signed.rom"),
                                                  out / "padded-after" / "Tav410Dxe.signed-padded-after.rom")))
    # Every ROM is tried whatever the others did; the run fails afterwards on any.
    problems = []
    for folder, rom in roms:
        try:
            check_rom(args, images, out, qemu, files, folder, rom, verifies_roms)
        except Stopped:
            raise  # a stopped run stops: the other ROMs are not tried
        except Failure as failure:
            print(f"FAILED with {rom.name}:\n{failure}")
            problems.append(f"{rom.name}: {failure}")
    if problems:
        raise Failure("\n".join(problems))


def check_rom(args, images, out, qemu, files, folder, rom, verifies_roms):
    card_rom = r"TAV410-SB: ROM driver from the TX410's ROM: (started|not started)"
    print(f"--- Secure Boot, {rom.name} in the TX410's ROM BAR")
    run_out = out / folder
    run_out.mkdir(parents=True, exist_ok=True)
    disk = run_out / "disk.img"
    make_fat_image(disk, files)
    machine = Machine(run_out, images)
    cmd = card_command(args, run_out, disk, machine.serial_log, qemu, rom, secure=True)
    # The card's own screen once the launcher has looked at it (nothing draws on the card
    # after that).
    screen = run_out / "tx410.png"
    text, _, _ = machine.run(cmd, args.timeout, {"GOP on the TX410": [("tx410", screen)]} if verifies_roms else None)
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
        Expect(re.escape(images.constants.version), "the version text under Secure Boot"),
        Expect(r"TAV410-SB: DONE", "the launcher ran to its end"),
    ]
    if folder in ("signed", "rom"):
        expectations += [
            Expect(r"TAV410-SB: ROM driver from the TX410's ROM: started, image PciRoot\(0x0\)/Pci\(0x[0-9A-F]+,0x0\)"
                   r"/Offset\(", f"{rom.name}'s driver started from the card"),
            Expect(r"TAV410-SB: PASS GOP on the TX410 draws", f"{rom.name}'s driver draws on the card"),
        ]
    elif verifies_roms:
        expectations += [
            Expect(r"TAV410-SB: ROM driver from the TX410's ROM: not started", f"{rom.name} is refused"),
            Expect(r"TAV410-SB: GOP on the TX410: none", "no GOP on the card"),
        ]
    check_log(text, expectations, forbidden(args.profile))
    check_device_errors(run_out, every_error=True)
    started = re.search(card_rom, text).group(1) == "started"
    gop = re.search(r"TAV410-SB: (PASS GOP on the TX410 draws.*|GOP on the TX410: none)", text).group(1)
    if verifies_roms:
        if not screen.exists():
            raise Failure("QMP screendump wrote no picture of the TX410's screen")
        dark = png_is_black(screen)
        if folder != "signed" and not dark:
            raise Failure(f"{rom.name} was refused, yet the TX410's screen is not dark ({screen})")
        print(f"ok: the TX410's screen {png_size(screen)[0]}x{png_size(screen)[1]} is "
              f"{'dark' if dark else 'lit'} ({screen})")
    if folder == "unsigned" and not verifies_roms:
        # Whether the firmware verifies option ROMs is its own policy: say what it did.
        verdict = ("started it: this OVMF runs option ROMs unverified, even with Secure Boot on" if started
                   else "did not start it")
        print(f"NOTE Secure Boot on, the unsigned Tav410Dxe.rom in the TX410's ROM BAR: the firmware {verdict} "
              f"({gop})")
    elif folder in ("signed", "rom"):
        print(f"ok: {rom.name}'s driver started from the card ({gop})")
    else:
        print(f"ok: {rom.name} in the TX410's ROM BAR was refused ({gop})")
