"""What a run's logs must hold and must not: lines of the serial log, the TX410 device's lines
in QEMU's guest-error log, the driver's Starts, and the probe's timing lines."""

import re

from machine import Failure, rom_image_range

# The TX410 device's own lines in QEMU's guest-error log (-d guest_errors).
DEVICE_ERROR = re.compile(r"^tx410: .*$", re.MULTILINE)


class Expect:
    """A line the log must hold (a regular expression), at least `count` times."""

    def __init__(self, pattern, why, count=1):
        self.pattern = re.compile(pattern, re.MULTILINE)
        self.why = why
        self.count = count


def forbidden(profile):
    """The lines no run may print: [(pattern, why)]."""
    return [
        (r"ASSERT", "an assertion failed"),
        (r"\bFAIL\b", "a probe check failed"),
        (profile.fault_line, "the processor faulted"),
    ]


def rom_driver(rom, profile, state, why):
    """The shell's `drivers` line of our driver started from the card's option ROM `rom`: its
    path is the range of the ROM image for the machine's processor, and `state` is D (managing
    a device) or ? (managing nothing)."""
    first, last = rom_image_range(rom, profile.pe_machine)
    return Expect(rf"^\s*[0-9A-F]+ 00000010 {re.escape(state)} .*Tavrel TX410 GOP Driver\s+"
                  rf"Offset\({first:#X},{last:#X}\)\s*$".replace("0X", "0x"), why)


def firmware_file(images):
    """The device-path text of the driver's file in a board's firmware volume, FvFile(GUID) of
    the images' Tav410Dxe.inf's FILE_GUID, as a pattern; and the GUID."""
    inf = images.root / "Tav410Dxe.inf"
    guid = re.search(r"^\s*FILE_GUID\s*=\s*([0-9A-Fa-f-]{36})", inf.read_text() if inf.is_file() else "", re.M)
    if not guid:
        raise Failure(f"no FILE_GUID in {inf}: the images' binary module names the driver's file in the firmware")
    # Device-path text writes GUIDs in capitals; the .inf may not.
    return rf"FvFile\((?i:{guid.group(1)})\)", guid.group(1)


def firmware_driver(images, state, why):
    """The shell's `drivers` line of our driver started from a board's firmware volume: the
    shell names such an image by its file's UI section, which the platform's build gives the
    module's BASE_NAME; `state` is D or ?."""
    inf = images.root / "Tav410Dxe.inf"
    name = re.search(r"^\s*BASE_NAME\s*=\s*(\S+)", inf.read_text() if inf.is_file() else "", re.M)
    if not name:
        raise Failure(f"no BASE_NAME in {inf}: the images' binary module names the driver's file in the firmware")
    return Expect(rf"^\s*[0-9A-F]+ 00000010 {re.escape(state)} .*Tavrel TX410 GOP Driver\s+"
                  rf"{re.escape(name.group(1))}\s*$", why)


def check_log(text, expectations, forbidden_lines):
    problems = []
    for line in text.splitlines():
        for pattern, why in forbidden_lines:
            if re.search(pattern, line):
                problems.append(f"forbidden line ({why}): {line.strip()}")
    for e in expectations:
        found = len(e.pattern.findall(text))
        if found < e.count:
            problems.append(f"missing: {e.why} (/{e.pattern.pattern}/ found {found} of {e.count})")
        else:
            print(f"ok: {e.why}")
    if problems:
        raise Failure("\n".join(problems))


def device_errors(out):
    """The TX410 device's lines in the run's guest-error log."""
    log = out / "qemu.log"
    return DEVICE_ERROR.findall(log.read_text(errors="replace")) if log.exists() else []


def check_device_errors(out, every_error=False):
    """No guest-error line of the TX410 device; with every_error, no guest-error line at all
    (the device's trace events, which share the log, are not errors)."""
    errors = device_errors(out)
    if errors:
        raise Failure("the TX410 device logged guest errors:\n" + "\n".join(errors))
    print("ok: no guest-error line of the TX410 device")
    if every_error:
        log = out / "qemu.log"
        lines = log.read_text(errors="replace").splitlines() if log.exists() else []
        lines = [line for line in lines if not line.startswith("tx410_")]
        if lines:
            raise Failure(f"QEMU logged {len(lines)} guest error(s), the first: {lines[0]}")
        print("ok: QEMU logged no guest error at all")


def check_starts(text, refusals, constants):
    """Every Start prints the driver's version text; `refusals` is the set of names of Start's
    "line:N" diagnostics (Constants.start_lines) that each Start must print once (and no other
    number may appear). Returns the count."""
    lines = constants.start_lines()
    meanings = {site["number"]: site["meaning"] for site in constants.diagnostics if site["kind"] == "Line"}
    expected = {lines[name] for name in refusals}
    starts = len(re.findall(re.escape(constants.version), text))
    numbers = re.findall(r"line:(\d+),Status:(\S+)", text)
    if starts == 0:
        raise Failure("no Start of the driver (no version text on the serial port)")
    for number, status in numbers:
        if int(number) not in expected:
            meaning = meanings.get(int(number), "a number none of the driver's diagnostics has")
            raise Failure(f"Start printed line:{number},Status:{status} ({meaning})")
    for number in expected:
        seen = sum(1 for n, _ in numbers if int(n) == number)
        if seen != starts:
            raise Failure(f"{starts} Starts printed line:{number} {seen} times")
    printed = ", ".join(f"line:{n} each time" for n in sorted(expected)) or "no line:N"
    print(f"ok: {starts} Start(s) of the driver, {printed}")
    return starts


def print_perf(text):
    for line in text.splitlines():
        if "TAV410-PROBE: PERF" in line:
            print(line.strip())
