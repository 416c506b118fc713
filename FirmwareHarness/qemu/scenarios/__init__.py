"""The runs, one module each: what goes on the disk, how the machine is set up, and what its
logs must hold. A module's docstring is its description in the harness's --help; its
run(args, images, out) raises machine.Failure when a check fails, and returns None when all
passed, or, for a run that checks nothing, the line that ends it in place of "passed"."""

from scenarios import (adapters, boot, deadchip, device, grub, linux, linux_vga, registers, sct, sct_peer,
                       secureboot, secureboot_verifying, trace)

SCENARIOS = {
    "device": device,
    "deadchip": deadchip,
    "registers": registers,
    "linux": linux,
    "linux-vga": linux_vga,
    "grub": grub,
    "adapters": adapters,
    "boot": boot,
    "secureboot": secureboot,
    "secureboot-verifying": secureboot_verifying,
    "sct-card": sct,
    "sct-peer": sct_peer,
    "trace": trace,
}
