"""The strictest firmware EDK II offers for trying a driver (scripts/build-ovmf-strict.sh: guard
pages after every boot-services-data allocation, page 0 unmapped, a stack guard, no-execute
data, every image mapped by section, ASSERTs that halt) in place of the machine's own firmware
(--firmware strict), for the runs that boot without Secure Boot. On top of the run's own checks:
no CPU exception, ASSERT or guard-page fault in the serial log or in the firmware's debug log,
each one shown with the lines around it; a debug log that is there and complete; and the
image started from the card's ROM mapped by section (code read-only, the rest no-execute). It is
built for x86_64 and aarch64; what differs between the two is in STRICT."""

import copy
import dataclasses
import re

from machine import KERNEL_LINE, SCRIPTS, Failure, Firmware, Machine, QemuFailed, Stopped, script_file

BUILD = SCRIPTS / "build-ovmf-strict.sh"
# Where x86-64's DEBUG build writes its log (PlatformDebugLibIoPort).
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

# AArch64's dump (ArmVirtQemu): "Synchronous Exception at <PC>", a backtrace, the registers with
# "ESR 0x... FAR 0x...", the fault decoded ("Data abort: Access flag fault, third level") and a
# stack dump. Its guard pages are mapped with the access flag clear: a write to one is a data
# abort (EC 0x24 from a lower level, 0x25 from the same) with an access-flag fault status
# (DFSC 0x08-0x0B, one per table level) and WnR set.
AARCH64_EXCEPTION = re.compile(r"Synchronous Exception at 0x([0-9A-F]+)")
AARCH64_SYNDROME = re.compile(r"\bESR 0x([0-9A-F]+)\s+FAR 0x([0-9A-F]+)")
# The vector registers and the stack dump's rows fill most of the dump and say nothing of a
# fault in the driver (the rows are in the serial log).
AARCH64_HIDDEN = re.compile(r"^\s*V\d+ 0x|^>?\s*[0-9A-F]{12,}: ")
# The image's load, then its extent (ProtectUefiImageCommon's "  - <base> - <size>").
IMAGE_EXTENT = re.compile(r"^  - 0x([0-9A-F]+) - 0x([0-9A-F]+)$")


@dataclasses.dataclass(frozen=True)
class StrictFirmware:
    """What the strict firmware of one processor is and says."""

    processor: str  # build-ovmf-strict.sh's argument
    code: str  # the build's files: pflash unit 0, and the template of unit 1
    variables: str
    # The I/O port of its debug log; None: the debug log goes to the serial console, with the
    # rest.
    debug_port: int | None
    faults: list  # (pattern, lines shown before, after, what) that fail a run wherever they appear
    guard_page: object  # the fault's text -> a guard page's (or page 0's) mark: (address, words) or None
    image_base: object  # (the fault's text, the debug log) -> the base of the image it lay in, or None
    hidden: object = None  # a line of a fault's dump not shown


def x86_64_guard_page(text):
    if "#PF" not in text or not GUARD_PAGE_FAULT.search(text):
        return None
    address = FAULT_ADDRESS.search(text)
    return (int(address.group(1), 16) if address else None), "a write to a page that is not present"


def x86_64_image_base(text, debug):
    image = IMAGE_OF_FAULT.search(text)
    return int(image.group(1), 16) if image else None


def aarch64_guard_page(text):
    syndrome = AARCH64_SYNDROME.search(text)
    if not syndrome:
        return None
    esr = int(syndrome.group(1), 16)
    data_abort = esr >> 26 in (0x24, 0x25)
    if not data_abort or not 0x08 <= esr & 0x3F <= 0x0B or not esr & 0x40:
        return None
    return int(syndrome.group(2), 16), "a write to a page without its access flag"


def aarch64_image_base(text, debug):
    """The image the exception's PC lies in, by the extents the debug log gives each load (the
    dump names only the images built with the firmware)."""
    pc = AARCH64_EXCEPTION.search(text)
    if not pc:
        return None
    address = int(pc.group(1), 16)
    base, found = None, None
    for line in debug.splitlines():
        loaded = IMAGE_LOADED.search(line)
        if loaded:
            base = int(loaded.group(1), 16)
            continue
        extent = IMAGE_EXTENT.match(line)
        if extent and base is not None and int(extent.group(1), 16) == base:
            if base <= address < base + int(extent.group(2), 16):
                found = base
            base = None
    return found


STRICT = {
    "x86_64": StrictFirmware("X64", "OVMF_CODE.fd", "OVMF_VARS.fd", DEBUG_PORT, FAULTS, x86_64_guard_page,
                             x86_64_image_base),
    # The whole dump, to what the firmware says after its stack dump, whatever the backtrace's
    # length.
    "aarch64": StrictFirmware("AARCH64", "QEMU_EFI.fd", "QEMU_VARS.fd", None,
                              [(AARCH64_EXCEPTION, 4, 100, "a CPU exception"), FAULTS[1]], aarch64_guard_page,
                              aarch64_image_base, hidden=AARCH64_HIDDEN),
}


def strict_profile(profile):
    strict = STRICT.get(profile.name)
    if strict is None:
        raise Failure(f"the strict firmware is built for {', '.join(STRICT)}, not {profile.name} "
                      "(docs/firmware-runs.md)")
    built = script_file(BUILD, f"the strict firmware for {profile.name}", strict.processor)
    return dataclasses.replace(profile, firmware=Firmware(built / strict.code, built / strict.variables,
                                                          debug_port=strict.debug_port))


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
    processor = STRICT[args.profile.name]
    if processor.debug_port is None:
        # The debug log is the serial console's, up to Linux's own log.
        log = out / "serial.log"
        debug = firmware_part(serial)
        problems = faults(serial, "serial log", debug, processor)
    else:
        log = machine.debug_log
        debug = log.read_bytes().decode("latin-1").replace("\r", "") if log.exists() else ""
        problems = faults(serial, "serial log", debug, processor) + faults(debug, "debug log", debug, processor)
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


def firmware_part(serial):
    """The serial log up to the first line of Linux's own log: the firmware's."""
    lines = serial.splitlines(keepends=True)
    end = next((number for number, line in enumerate(lines) if KERNEL_LINE.match(line)), len(lines))
    return "".join(lines[:end])


def faults(text, where, debug, processor=STRICT["x86_64"]):
    """Each fault in `text` with the lines around it, as a paragraph; `debug`, the debug log,
    names the image a CPU exception happened in."""
    lines = text.splitlines()
    found = []
    for number, line in enumerate(lines):
        for pattern, before, after, what in processor.faults:
            if pattern.search(line):
                shown = lines[max(0, number - before):number + after + 1]
                if processor.hidden:
                    shown = [text_line for text_line in shown if not processor.hidden.search(text_line)]
                found.append(f"{describe(what, shown, debug, processor)} (the {where}, line {number + 1}):\n"
                             + "\n".join(f"  | {text_line}" for text_line in shown))
    return found


def describe(what, lines, debug, processor=STRICT["x86_64"]):
    """A fault in its own words: a write to a page that is not present (or, on AArch64, without
    its access flag) is a guard page's (or page 0's) doing; the image the instruction pointer lay
    in, by where it was loaded from."""
    text = "\n".join(lines)
    said = f"FAULT: {what}"
    guard = processor.guard_page(text)
    if guard:
        address, words = guard
        at = f" at {address:#x}" if address is not None else ""
        page = "page 0 (a NULL pointer)" if address is not None and address < 0x1000 else "a guard page"
        said += f", {words}{at}: {page}"
    base = processor.image_base(text, debug)
    if base is not None:
        said += f", in {loaded_image(debug, base)}"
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
                again = IMAGE_LOADED.search(later)
                if mapped and int(mapped.group(1), 16) >= base:
                    ranges.append(tuple(int(value, 16) for value in mapped.groups()))
                elif ranges or again and int(again.group(1), 16) != base:
                    # AArch64's firmware says each load twice.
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
        came = "on the serial console" if path.name == "serial.log" else f"through I/O port {DEBUG_PORT:#x}"
        return [f"the firmware's debug log is {'empty' if path.exists() else 'missing'} ({path}): nothing came "
                f"{came}, so nothing the firmware said was checked"]
    lines = text.splitlines()
    if not text.endswith("\n"):
        return [f"the firmware's debug log is cut short: its last line stops mid-way ({lines[-1][-60:]!r}); {path}"]
    if not re.fullmatch(last_line, lines[-1]) or (earlier and not re.search(earlier, text)):
        return [f"the firmware's debug log is cut short: it does not end with {what} (its last line: "
                f"{lines[-1][:100]!r}); {path}"]
    return []
