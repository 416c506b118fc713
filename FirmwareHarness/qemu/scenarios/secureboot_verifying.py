"""The secureboot run on an OVMF that verifies option-ROM signatures as real machines do
(scripts/build-ovmf-verifying.sh: Secure Boot, SMM, a ROM that fails its check denied), with
the snakeoil keys of Debian's OVMF_VARS_4M.snakeoil.fd enrolled: the signed Tav410Dxe.signed.rom
on the card starts and draws; the unsigned Tav410Dxe.rom is refused and the card's screen
stays dark."""

import copy
import dataclasses

from machine import SCRIPTS, Firmware, script_file
from scenarios import secureboot

SECURE_BOOT = True
RUNS_WITHOUT_SHELL = True

BUILD_OVMF = SCRIPTS / "build-ovmf-verifying.sh"


def run(args, images, out):
    built = script_file(BUILD_OVMF, "an OVMF that verifies option ROMs")
    verifying = copy.copy(args)
    # The flash layout of the 4 MiB build is that of Debian's variable stores: the snakeoil
    # one of the Secure Boot firmware.
    verifying.profile = dataclasses.replace(
        args.profile, secure_firmware=Firmware(built / "OVMF_CODE.fd", args.profile.secure_firmware.variables,
                                               verifies_roms=True))
    secureboot.run(verifying, images, out)
