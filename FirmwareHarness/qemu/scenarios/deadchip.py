"""A chip that stops answering, on the card: the TX410 dead from power-on (its fault
properties on the command line: VSYNC_STATUS bit 3 never set, DC0_CONTROL's vertical sync
stuck), through the firmware's boot to the shell's startup script; then, while the machine
runs, the chip answering again, dying after the shell is up (each fault on its own, through
QMP qom-set) and answering again. Before each round of the probe's timed mode sets the run
sets the faults and presses a key; the probe reports what the chip answers and how long each
mode set took. Values the properties do not document are refused through QMP and the chip
stays as it was (startup-deadchip.nsh)."""

import re

from checks import Expect, check_device_errors, check_log, forbidden
from machine import GUEST_FILES, SHELL_BANNER, Failure, Machine, card_command, make_fat_image, project_qemu

DEVICE = "/machine/peripheral/tx410"
HEALTHY = {"vsync-status-flag": "sets-after-poll", "vsync-signal": "clocked"}
DEAD = {"vsync-status-flag": "never-sets", "vsync-signal": "stuck"}
# (what the round shows, the faults it runs on); the first is the command line's.
ROUNDS = [
    ("dead from power-on", DEAD),
    ("answering again", HEALTHY),
    ("the status flag dies after the shell is up", {**HEALTHY, "vsync-status-flag": "never-sets"}),
    ("the vertical sync sticks after the shell is up", {**HEALTHY, "vsync-signal": "stuck"}),
    ("answering again", HEALTHY),
]
# What the fault properties must refuse: near misses of their names, and other JSON types.
BAD_VALUES = ["", "bogus", "Never-Sets", "stuck ", "sets_after_poll", 0, 1, -1, True, None, ["stuck"],
              {"value": "stuck"}]
MODES = 4


def answers(faults):
    """The CHIP line the probe prints for a chip with these faults."""
    flag = "silent" if faults["vsync-status-flag"] == "never-sets" else "answers"
    signal = "still" if faults["vsync-signal"] == "stuck" else "pulses"
    return f"status flag {flag}, vertical sync {signal}"


def faults_of(qmp):
    return {name: qmp.command("qom-get", path=DEVICE, property=name) for name in HEALTHY}


def check_refusals(qmp, faults):
    """Every undocumented value is refused with an error and changes nothing."""
    for name in HEALTHY:
        for value in BAD_VALUES:
            try:
                qmp.command("qom-set", path=DEVICE, property=name, value=value)
            except Failure as refusal:
                if "QMP qom-set" not in str(refusal):
                    raise
                continue
            raise Failure(f"qom-set {name}={value!r} was accepted")
    if faults_of(qmp) != faults:
        raise Failure(f"the refused values changed the faults: {faults_of(qmp)}, not {faults}")
    print(f"ok: {len(BAD_VALUES)} undocumented values of each fault property refused through QMP, "
          "the faults unchanged")


def round_action(number, faults):
    """What the run does when the probe awaits round `number`: the faults, then a key, typed on
    the serial console, which every processor's firmware reads (virt has no keyboard)."""
    def act(machine):
        qmp = machine.qmp
        if number == 1:
            if faults_of(qmp) != faults:
                raise Failure(f"the command line's faults did not take: {faults_of(qmp)}")
            check_refusals(qmp, faults)
        for name, value in faults.items():
            qmp.command("qom-set", path=DEVICE, property=name, value=value)
        if faults_of(qmp) != faults:
            raise Failure(f"qom-set left {faults_of(qmp)}, not {faults}")
        machine.press_enter()
    return act


def run(args, images, out):
    qemu = project_qemu(args)
    disk = out / "disk.img"
    make_fat_image(disk, {"startup.nsh": GUEST_FILES / "startup-deadchip.nsh",
                          "Tav410Probe.efi": images.find("Tav410Probe.efi")})
    machine = Machine(out, images, args.profile.console_width)
    cmd = card_command(args, out, disk, machine.serial_log, qemu, images.find("Tav410Dxe.rom"))
    cmd += [option for name, value in DEAD.items() for option in ("-global", f"tx410.{name}={value}")]
    actions = {f"TAV410-PROBE: AWAIT round {n}": round_action(n, faults)
               for n, (_, faults) in enumerate(ROUNDS, start=1)}
    text, seen, _ = machine.run(cmd, args.timeout, milestones={"the shell": SHELL_BANNER}, actions=actions)
    check_log(text, [
        Expect(r"TAV410-SHELL: start", "the shell ran startup.nsh on the chip dead from power-on"),
        Expect(r"TAV410-PROBE: PASS GOP and PCI I/O of the TX410 PCI function",
               "GOP on the card after a Start on the dead chip"),
        Expect(r"TAV410-PROBE: PASS round \d+: SetMode \d returned", "every mode set returned",
               MODES * len(ROUNDS)),
        Expect(r"TAV410-PROBE: PASS registers of mode \d read back", "each mode's registers read back",
               MODES * len(ROUNDS)),
        Expect(r"TAV410-SHELL: done", "startup.nsh ran to its end: the machine went on"),
    ], forbidden(args.profile))
    check_device_errors(out)
    print(f"ok: the shell came up {seen.get('the shell', 0):.1f} s after power-on, with the chip dead")
    for number, (what, faults) in enumerate(ROUNDS, start=1):
        chip = re.search(rf"TAV410-PROBE: CHIP round {number}: (.*)", text)
        if not chip or chip.group(1).strip() != answers(faults):
            raise Failure(f"round {number} ({what}): the chip answered "
                          f"'{chip.group(1).strip() if chip else 'nothing'}', not '{answers(faults)}'")
        times = re.findall(rf"TAV410-PROBE: PASS round {number}: SetMode (\d) returned in (\d+) ms "
                           r"\((\d+\.\d+) frames", text)
        listed = ", ".join(f"mode {m} {ms} ms ({frames} frames)" for m, ms, frames in times)
        print(f"round {number}, {what} ({answers(faults)}): {listed}")
