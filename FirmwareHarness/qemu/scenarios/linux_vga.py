"""The Linux run beside QEMU's standard VGA (-vga std, first on the bus, holding the legacy VGA
decodes): the TX410 runs without them and publishes its GOP, and the kernel's efifb takes the
VGA's GOP and draws its console there."""

from scenarios.linux import run_linux


def run(args, images, out):
    run_linux(args, images, out, vga="std")
