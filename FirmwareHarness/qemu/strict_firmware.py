"""The strictest firmware EDK II offers for trying a driver (scripts/build-ovmf-strict.sh: guard
pages after every boot-services-data allocation, page 0 unmapped, a stack guard, no-execute
data, every image mapped by section, ASSERTs that halt) in place of the machine's own firmware
(--firmware strict), for the runs that boot without Secure Boot. On top of the run's own checks:
no CPU exception, ASSERT or guard-page fault in the serial log or in the firmware's debug log,
each one shown with the lines around it; a debug log that is there and complete; and the
image started from the card's ROM mapped by section (code read-only, the rest no-execute)."""

import copy
import dataclasses
import re

from machine import SCRIPTS, Failure, Firmware, Machine, QemuFailed, Stopped, script_file

BUILD = SCRIPTS / "build-ovmf-strict.sh"
# Where the DEBUG build writes its log (PlatformDebugLibIoPort).
DEBUG_PORT = 0x402

# What the firmware's debug log says last, by how the run ends: the shell powers the machine
# off through ResetSystem; or an OS loader calls ExitBootServices, where the firmware hands
# each runtime driver's image back its write access (one line each, attributes WB only) and
# prints no more. (what, the last line, a line that must come before it)
POWER_OFF = ("the shell's power-off", r"DXE ResetSystem2: ResetType Shutdown\b.*", None)
HAND_OFF = ("the kernel's ExitBootServices",
            r"SetUefiImageMemoryAttributes - 0x[0-9A-F]+ - 0x[0-9A-F]+ \(0x0000000000000008\)",
            r"FSOpen: Open '\\vmlinuz\.efi' Success")
ENDINGS = {"device": POWER_OFF, "sct-card": POWER_OFF, "linux": HAND_OFF}

# What fails a run wherever it appears, the lines shown before and after it, and what it is. A
# CPU exception's dump (registers, then the image the instruction pointer lies in) goes to the
# serial console; ASSERTs and the rest go to the debug log.
FAULTS = [
    (re.compile(r"!!!! (X64|IA32) Exception Type - .*"), 4, 40, "a CPU exception"),
    (re.compile(r"\bASSERT\b.*"), 8, 2, "an ASSERT"),
]
# A page fault's error code: a write (W:1) to a page that is not present (P:0), the mark of a
# guard page (or of page 0, which is not mapped either).
GUARD_PAGE_FAULT = re.compile(r"ExceptionData - [0-9A-F]+ .*\bW:1 P:0\b")
FAULT_ADDRESS = re.compile(r"CR2 - ([0-9A-F]+)")
# The dump's last line, and the debug log's lines of every image the firmware loads: a third
# party's image is checked (its device path) just before it is loaded (a firmware volume's
# carries its name).
IMAGE_OF_FAULT = re.compile(r"!!!! Find image based on IP\(0x[0-9A-F]+\) .*\(ImageBase=([0-9A-F]+),")
IMAGE_CHECKED = re.compile(r"\[Security\] 3rd party image\[[0-9A-F]+\] can be loaded after EndOfDxe: (.*)\.")
IMAGE_LOADED = re.compile(r"Loading driver at 0x([0-9A-F]+) EntryPoint=0x[0-9A-F]+ ?(\S*)")
# Each range of a loaded image as the firmware maps it, right after the load: its start, length
# and attributes.
SECTION_MAPPED = re.compile(r"SetUefiImageMemoryAttributes - 0x([0-9A-F]+) - 0x([0-9A-F]+) \(0x([0-9A-F]+)\)")
READ_ONLY, NO_EXECUTE = 0x20000, 0x4000


def strict_profile(profile):
    """The profile booting the strict build. It is built for x86_64 only (matrix.py): the AArch64
    firmware of this edk2 builds with the same settings, but its CPU driver ignores the
    read-protect attribute that guard pages are made with."""
    built = script_file(BUILD, "the strict OVMF")
    return dataclasses.replace(profile, firmware=Firmware(built / "OVMF_CODE.fd", built / "OVMF_VARS.fd",
                                                          debug_port=DEBUG_PORT))


def run(name, scenario, args, images, out):
    """The scenario on the strict firmware; the firmware's faults are reported before whatever
    else the run found, for they explain it (a fault halts the machine)."""
    strict = copy.copy(args)
    strict.profile = strict_profile(args.profile)
    failure, ended = None, None
    try:
        ended = scenario.run(strict, images, out)
    except (Stopped, QemuFailed):
        raise
    except Failure as error:
        failure = error
    # What the scenario's machine left in its logs.
    machine = Machine(out)
    serial = machine.serial_text()
    log = machine.debug_log
    debug = log.read_bytes().decode("latin-1").replace("\r", "") if log.exists() else ""
    problems = faults(serial, "serial log", debug) + faults(debug, "debug log", debug)
    # A machine a person ended (--shell, --vnc) may end anyhow: only its faults count.
    if not problems and ended is None:
        problems = debug_log_problems(debug, log, ENDINGS[name]) or rom_image_problems(debug)
    if problems:
        also = [f"and the run's own checks:\n{failure}"] if failure else []
        raise Failure("\n".join(problems + also))
    if failure:
        raise failure
    if ended is not None:
        return ended
    print(f"ok: no CPU exception, ASSERT or guard-page fault in the serial log or the firmware's debug log; "
          f"the debug log is complete ({ENDINGS[name][0]}, {debug.count(chr(10))} lines, {log})")
    ranges = ", ".join(f"{length:#x} bytes {'read-only' if attributes & READ_ONLY else 'no-execute'}"
                       for _, length, attributes in rom_image_sections(debug))
    print(f"ok: the image the firmware started from the card's ROM is mapped by section: {ranges}")
    return ended


def faults(text, where, debug):
    """Each fault in `text` with the lines around it, as a paragraph; `debug`, the debug log,
    names the image a CPU exception happened in."""
    lines = text.splitlines()
    found = []
    for number, line in enumerate(lines):
        for pattern, before, after, what in FAULTS:
            if pattern.search(line):
                shown = lines[max(0, number - before):number + after + 1]
                found.append(f"{describe(what, shown, debug)} (the {where}, line {number + 1}):\n"
                             + "\n".join(f"  | {text_line}" for text_line in shown))
    return found


def describe(what, lines, debug):
    """A fault in its own words: a write to a page that is not present is a guard page's (or
    page 0's) doing; the image the instruction pointer lay in, by where it was loaded from."""
    text = "\n".join(lines)
    said = f"FAULT: {what}"
    if "#PF" in text and GUARD_PAGE_FAULT.search(text):
        address = FAULT_ADDRESS.search(text)
        at = f" at {int(address.group(1), 16):#x}" if address else ""
        page = "page 0 (a NULL pointer)" if address and int(address.group(1), 16) < 0x1000 else "a guard page"
        said += f", a write to a page that is not present{at}: {page}"
    image = IMAGE_OF_FAULT.search(text)
    if image:
        said += f", in {loaded_image(debug, int(image.group(1), 16))}"
    return said


def rom_image_sections(debug):
    """The ranges (start, length, attributes) the firmware mapped the first image it started
    from an option ROM (a device path ending in Offset(...)) with."""
    lines = debug.splitlines()
    checked = None
    for number, line in enumerate(lines):
        path = IMAGE_CHECKED.search(line)
        if path:
            checked = path.group(1)
            continue
        loaded = IMAGE_LOADED.search(line)
        if not loaded:
            continue
        if checked and re.search(r"/Offset\([^/]*\)$", checked) and not loaded.group(2):
            base = int(loaded.group(1), 16)
            ranges = []
            for later in lines[number + 1:]:
                mapped = SECTION_MAPPED.search(later)
                if mapped and int(mapped.group(1), 16) >= base:
                    ranges.append(tuple(int(value, 16) for value in mapped.groups()))
                elif ranges or IMAGE_LOADED.search(later):
                    break
            return ranges
        checked = None
    return []


def rom_image_problems(debug):
    """Whether the firmware was as strict with the image from the card's ROM as it is built to
    be: code read-only, headers and data no-execute (else the gate is not holding the driver)."""
    sections = rom_image_sections(debug)
    if not any(a & READ_ONLY and not a & NO_EXECUTE for _, _, a in sections) or \
            not any(a & NO_EXECUTE for _, _, a in sections):
        return ["the firmware did not map the image it started from the card's ROM by section (code read-only, the "
                f"rest no-execute; its debug log shows {len(sections)} range(s) after the load): this is not the "
                "strict firmware's image protection"]
    return []


def loaded_image(debug, base):
    """What the debug log says of the image loaded last at `base`."""
    named, checked = None, None
    for line in debug.splitlines():
        path = IMAGE_CHECKED.search(line)
        if path:
            checked = path.group(1)
        loaded = IMAGE_LOADED.search(line)
        if loaded and int(loaded.group(1), 16) == base:
            named = loaded.group(2) or (f"the image loaded from {checked}" if checked else None)
    return named or f"the image at {base:#x}"


def debug_log_problems(text, path, ending):
    """Whether the debug log is there and ends as the run does: a log that is missing, empty or
    stops short of the firmware's last lines means the firmware's own account is not all there,
    whatever the serial log says."""
    what, last_line, earlier = ending
    if not text:
        return [f"the firmware's debug log is {'empty' if path.exists() else 'missing'} ({path}): nothing came "
                f"through I/O port {DEBUG_PORT:#x}, so nothing the firmware said was checked"]
    lines = text.splitlines()
    if not text.endswith("\n"):
        return [f"the firmware's debug log is cut short: its last line stops mid-way ({lines[-1][-60:]!r}); {path}"]
    if not re.fullmatch(last_line, lines[-1]) or (earlier and not re.search(earlier, text)):
        return [f"the firmware's debug log is cut short: it does not end with {what} (its last line: "
                f"{lines[-1][:100]!r}); {path}"]
    return []
