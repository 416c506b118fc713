"""The card's trace of a mode set against the host simulation's: the TX410 card without an
option ROM, the driver loaded from the disk (load -nc) so that nothing touches the chip before
the probe (Tav410Probe.efi trace) starts it through its driver binding and sets modes 1, 2, 3
and 0; the device's trace (QEMU's tx410_* events, into qemu.log) is switched on and off through
QMP while the probe waits at its markers, and `tav410 trace --compare` holds it to the host
simulation's trace of the same sequence (startup-trace.nsh). Needs --tav410."""

import shutil
import subprocess

from checks import Expect, check_device_errors, check_log, forbidden
from machine import GUEST_FILES, SHELL_BANNER, Failure, Machine, card_command, make_fat_image, project_qemu

# QEMU's names of the device's trace events (FirmwareHarness/QemuDevice/trace-events).
EVENTS = "tx410_*"


def switch_trace(enable):
    """What the run does at the probe's marker: the device's trace on or off, then the key."""
    def act(machine):
        qmp = machine.qmp
        qmp.command("trace-event-set-state", name=EVENTS, enable=enable)
        states = qmp.command("trace-event-get-state", name=EVENTS)
        if not states or any(event["state"] != ("enabled" if enable else "disabled") for event in states):
            raise Failure(f"QMP left the device's trace events {states}")
        machine.press_enter()
    return act


def tool(args, *arguments):
    """tav410 with these arguments: its exit status and everything it printed."""
    result = subprocess.run([str(args.tav410), *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    return result.returncode, result.stdout


def run(args, images, out):
    if not args.tav410:
        raise Failure("the trace run compares with the host's trace: give --tav410 (the build's tav410 tool)")
    qemu = project_qemu(args)
    disk = out / "disk.img"
    make_fat_image(disk, {"startup.nsh": GUEST_FILES / "startup-trace.nsh",
                          "Tav410Dxe.efi": images.find("Tav410Dxe.efi"),
                          "Tav410Probe.efi": images.find("Tav410Probe.efi")})
    machine = Machine(out, images, args.profile.console_width)
    cmd = card_command(args, out, disk, machine.serial_log, qemu, rom=None)
    actions = {"TAV410-PROBE: AWAIT trace on": switch_trace(True), "TAV410-PROBE: AWAIT trace off": switch_trace(False)}
    text, seen, _ = machine.run(cmd, args.timeout, milestones={"the shell": SHELL_BANNER}, actions=actions)
    check_log(text, [
        Expect(r"TAV410-SHELL: start", "the shell ran startup.nsh"),
        Expect(r"TAV410-PROBE: PASS the driver is loaded", "the driver loaded from the disk, not connected"),
        Expect(r"TAV410-PROBE: PASS no driver has started on the TX410 yet", "the chip untouched before the trace"),
        Expect(r"TAV410-PROBE: PASS traced Start ", "Start in the traced window"),
        Expect(r"TAV410-PROBE: PASS traced SetMode [0-3],", "SetMode of each mode in the traced window", 4),
        Expect(r"TAV410-PROBE: PASS the host's key after the last mode set", "the trace switched off after them"),
        Expect(r"TAV410-SHELL: done", "startup.nsh ran to its end"),
    ], forbidden(args.profile))
    # The log holds the trace as well: apart from its events, the same checks as the device run's.
    check_device_errors(out, every_error=True)
    trace = out / "qemu.log"
    if args.trace:
        shutil.copyfile(trace, args.trace)
        print(f"ok: the device's trace in {args.trace}")
    status, listing = tool(args, "trace", "--device-trace", str(trace))
    (out / "device-trace.txt").write_text(listing)
    if status != 0:
        raise Failure(f"tav410 cannot read the device's trace:\n{listing}")
    status, comparison = tool(args, "trace", "--compare", str(trace))
    (out / "trace-comparison.txt").write_text(comparison)
    print(comparison, end="")
    if status != 0:
        raise Failure(f"the card's trace is not the host simulation's (listing: {out / 'device-trace.txt'})")
    print(f"ok: the card's trace of Start and the four mode sets equals the host simulation's; the shell came up "
          f"{seen.get('the shell', 0):.1f} s after power-on")
