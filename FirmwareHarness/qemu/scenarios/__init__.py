"""The runs, one module each: what goes on the disk, how the machine is set up, and what its
logs must hold. A module's docstring is its description in the harness's --help."""

from scenarios import adapters, boot, device, linux, registers, sct, sct_peer, secureboot, secureboot_verifying

SCENARIOS = {
    "device": device,
    "registers": registers,
    "linux": linux,
    "adapters": adapters,
    "boot": boot,
    "secureboot": secureboot,
    "secureboot-verifying": secureboot_verifying,
    "sct-card": sct,
    "sct-peer": sct_peer,
}
