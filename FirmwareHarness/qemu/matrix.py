"""Where a firmware run may go, as one table: the processors (machine.py's profiles), the
firmwares each one boots, and each run with the cells (processor x firmware) it takes and the
CTest test that proves each cell. The harness refuses what is not here before anything starts;
CMake registers the tests from its listing (tav410_qemu.py --list-runs, Runs.cmake), and
docs/platforms.md is made from it (tav410_qemu.py --platforms-page).

A new processor is a Profile in machine.py (listed in PROCESSORS below) and its firmwares in
FIRMWARES; a new firmware is a row of FIRMWARES; a new cell is an entry of its run's `cells`
in RUNS; a new run is a scenario module (scenarios/) and its row in RUNS.
"""

from dataclasses import dataclass, field

from machine import AARCH64, PROFILES, RISCV64, X86_64

PROCESSORS = PROFILES
X, A, R = X86_64.name, AARCH64.name, RISCV64.name

# Seconds for one boot when a run's cell gives none: the harness's own default limit.
DEFAULT_SECONDS = 300
# What a CTest test adds to the harness's limits: fetching and building what the run boots
# (firmware, kernel, GRUB's modules) and the harness's own report of a hang.
TEST_SLACK_SECONDS = 600


@dataclass(frozen=True)
class Setup:
    """A test that fetches or builds what runs need, once, as the CTest fixture `fixture`.
    Its command's words are under the source tree; @IMAGES@ is the build's images folder."""

    test: str
    fixture: str
    command: tuple
    seconds: int = 3600
    label: str = "qemu"
    skip_return_code: int | None = None


def _setups():
    rows = [Setup("qemu_build", "tx410_qemu", ("scripts/build-qemu.sh",)),
            Setup("qemu_ovmf_strict_build", "strict_ovmf", ("scripts/build-ovmf-strict.sh",)),
            Setup("qemu_ovmf_strict_aarch64_build", "strict_ovmf_aarch64", ("scripts/build-ovmf-strict.sh", "AARCH64")),
            Setup("qemu_ovmf_verifying_build", "verifying_ovmf", ("scripts/build-ovmf-verifying.sh",))]
    for profile in PROCESSORS.values():
        rows.append(Setup(f"qemu_2025_firmware_{profile.debian_arch}", f"firmware_2025_{profile.debian_arch}",
                          ("scripts/fetch-firmware.sh", "--generation", "2025.02", "--arch", profile.debian_arch),
                          seconds=600))
        x86 = profile is X86_64
        # The SCT of x86-64 is the script's default build, and its tests' first names.
        rows.append(Setup("sct_build" if x86 else f"sct_{profile.name}_build",
                          "sct_package" if x86 else f"sct_{profile.name}_package",
                          ("scripts/build-sct.sh",) + (() if x86 else (profile.edk2_arch,)), label="sct",
                          skip_return_code=77))
    for profile in PROCESSORS.values():
        rows.append(Setup(f"qemu_board_firmware_{profile.name}", f"board_firmware_{profile.name}",
                          ("scripts/build-board-firmware.sh", profile.edk2_arch, "@IMAGES@")))
    # Debian 13's RISC-V firmware has no Secure Boot: the project builds one and enrols its keys.
    rows.append(Setup("qemu_riscv64_secureboot_build", "riscv64_secureboot_firmware",
                      ("scripts/build-riscv-secureboot.sh",)))
    return {row.fixture: row for row in rows}


SETUPS = _setups()
QEMU_FIXTURE = "tx410_qemu"


@dataclass(frozen=True)
class FirmwareSource:
    """A firmware a run boots, on each of `processors`: one of Debian's releases fetched by
    scripts/fetch-firmware.sh (`release`, its strictnx build if `strictnx`), one a script of
    the project builds (`script`), or one's own (--code and --vars)."""

    name: str  # its column on docs/platforms.md, and the harness's --firmware (but strictnx, own)
    what: str
    processors: tuple
    release: str | None = None
    strictnx: bool = False
    script: str | None = None
    # Its debug log is checked too (strict_firmware.py).
    debug_checked: bool = False
    # Whether it starts the UEFI shell (None: not known, a firmware of one's own).
    shell: bool | None = True
    # Its fixture, by processor: {processor: fixture} or one for all.
    fixtures: dict = field(default_factory=dict)
    # The board's firmware: its code and variable store in the script's folder, by processor.
    files: dict = field(default_factory=dict)
    # Why it is not on a processor that lacks it: {processor: reason}.
    not_on: dict = field(default_factory=dict)
    # The board's firmware with the card's ROM as well: which copy of the driver its first
    # connect binds, "firmware" (its volume's) or "rom", by processor. Every connect after that
    # binds the ROM's copy: the PCI bus driver's Bus Specific Driver Override names the ROM's
    # images, which a connect tries before the other drivers, sorted by version (both copies are
    # 0x10). OVMF enumerates PCI before End of DXE, when images from option ROMs are deferred,
    # and connects the display for its console before it loads them: its first connect has only
    # the firmware's copy. ArmVirtQemu and RiscVVirtQemu signal End of DXE first, so the ROM's
    # copy is loaded when PCI is enumerated and wins the first connect too.
    first_bound: dict = field(default_factory=dict)

    def fixture(self, processor):
        return self.fixtures.get(processor)


FIRMWARES = {row.name: row for row in (
    FirmwareSource("2022.11", "Debian 12's EDK II", (X, A), release="2022.11",
                   not_on={R: "Debian 12 has no RISC-V firmware"}),
    FirmwareSource("2025.02", "Debian 13's EDK II", (X, A, R), release="2025.02",
                   fixtures={p.name: f"firmware_2025_{p.debian_arch}" for p in PROCESSORS.values()}),
    FirmwareSource("strictnx", "Debian 13's strictnx build (--firmware 2025.02 --strictnx)", (X, A),
                   release="2025.02", strictnx=True, shell=False,
                   not_on={R: "Debian 13's RISC-V firmware has no strictnx build"},
                   fixtures={p.name: f"firmware_2025_{p.debian_arch}" for p in (X86_64, AARCH64)}),
    FirmwareSource("strict", "the strictest EDK II build, its debug log checked too", (X, A),
                   script="build-ovmf-strict.sh", debug_checked=True,
                   not_on={R: "EDK II 2025.02's RISC-V MMU library ignores the read-protect attribute that guard "
                              "pages are made with: with the heap guard on, the firmware faults in its own "
                              "console splitter before the card is reached"},
                   fixtures={X: "strict_ovmf", A: "strict_ovmf_aarch64"}),
    FirmwareSource("verifying", "an OVMF that verifies option ROMs, Secure Boot on", (X,),
                   script="build-ovmf-verifying.sh", fixtures={X: "verifying_ovmf"},
                   not_on={A: "Debian's AArch64 Secure Boot firmware checks option-ROM signatures itself (the "
                              "secureboot run)",
                           R: "the RISC-V Secure Boot firmware the project builds checks option-ROM signatures "
                              "itself (the secureboot run)"}),
    FirmwareSource("board", "a board's firmware with the driver in its volume, the card without a ROM", (X, A, R),
                   script="build-board-firmware.sh", shell=None,
                   fixtures={p: f"board_firmware_{p}" for p in (X, A, R)},
                   files={X: ("OVMF_CODE.fd", "OVMF_VARS.fd"), A: ("QEMU_EFI.fd", "QEMU_VARS.fd"),
                          R: ("RISCV_VIRT_CODE.fd", "RISCV_VIRT_VARS.fd")},
                   first_bound={X: "firmware", A: "rom", R: "rom"}),
    FirmwareSource("own", "one's own (--code, --vars)", (X, A, R), shell=None),
)}


@dataclass(frozen=True)
class Variant:
    """A second test of a cell, the run given more options (@IMAGES@: the build's images
    folder), and what it shows."""

    test: str
    options: tuple
    what: str


@dataclass(frozen=True)
class Cell:
    """A run on one processor and firmware: the test that proves it (None: held, no test of
    its own), the harness's limit for each boot (None: its default), the pictures it leaves
    for `picture_prefix` of its run's picture test (None: none checked), the fixtures it needs
    beyond its firmware's, its variants, and for an SCT run the device of the firmware's whose
    driver's failures it must show (scenarios/sct.py's FIRMWARE_DEVICES), in a boot of its own."""

    test: str | None = None
    seconds: int | None = None
    picture_prefix: str | None = None
    fixtures: tuple = ()
    variants: tuple = ()
    sct_firmware_device: str | None = None

    def tests(self):
        return [self.test] * bool(self.test) + [variant.test for variant in self.variants]


@dataclass(frozen=True)
class Pictures:
    """A picture test: its executable (tests/qemu) and the variable naming the run's folder."""

    target: str
    variable: str


DEVICE_PICTURES = Pictures("qemu_picture_tests", "TAV410_QEMU_PICTURES")
LINUX_PICTURES = Pictures("qemu_linux_picture_tests", "TAV410_QEMU_LINUX_PICTURES")
ADAPTER_PICTURES = Pictures("qemu_adapter_picture_tests", "TAV410_QEMU_ADAPTER_PICTURES")
GRUB_PICTURES = Pictures("qemu_grub_picture_tests", "TAV410_QEMU_GRUB_PICTURES")


@dataclass(frozen=True)
class Run:
    """A scenario (scenarios/) and where it runs."""

    name: str
    cells: dict  # {(processor, firmware): Cell}
    shell: bool = True  # its checks run in the UEFI shell
    boots: int = 1  # machines it boots one after another at the most, each within the limit
    # The harness's options it takes beyond those of every run.
    options: frozenset = frozenset()
    # What its tests need: "bmp2png", "tav410" (the tool), "signed" (the build's signed
    # images), "sct" (the SCT package of the processor).
    needs: frozenset = frozenset()
    pictures: Pictures | None = None
    card: bool = True  # on the TX410 card, in the project's QEMU
    own_firmware: bool = True  # on one's own firmware wherever it has a cell on the processor
    # Why it has no cell elsewhere (docs/platforms.md), and the cells that are not yet.
    elsewhere: str = ""
    not_yet: frozenset = frozenset()

    def cell(self, processor, firmware):
        if (processor, firmware) in self.cells:
            return self.cells[(processor, firmware)]
        if firmware == "own" and self.own_firmware and any(p == processor for p, _ in self.cells):
            return Cell()
        return None


def rom_beside(processor):
    return (Variant(f"qemu_board_rom_beside_{processor}", ("--rom", "@IMAGES@/Tav410Dxe.rom"),
                    "the card's ROM beside the firmware's copy: which copy binds"),)


def cells(table):
    """{"processor firmware": Cell} as {(processor, firmware): Cell}."""
    return {tuple(key.split()): cell for key, cell in table.items()}


RUNS = {row.name: row for row in (
    Run("device", cells({
        "x86_64 2022.11": Cell("qemu_device", picture_prefix=""),
        "aarch64 2022.11": Cell("qemu_aarch64_device", picture_prefix="aarch64."),
        "riscv64 2025.02": Cell("qemu_riscv64_device", 600, picture_prefix="riscv64."),
        "x86_64 2025.02": Cell("qemu_2025_x86_64_device", 240, picture_prefix="2025.x86_64."),
        "aarch64 2025.02": Cell("qemu_2025_aarch64_device", 300, picture_prefix="2025.aarch64."),
        "x86_64 strictnx": Cell("qemu_2025_x86_64_strictnx", 240),
        "aarch64 strictnx": Cell("qemu_2025_aarch64_strictnx", 300),
        "x86_64 strict": Cell("qemu_strict_device", 400),
        "aarch64 strict": Cell("qemu_strict_aarch64_device", 400),
        "x86_64 board": Cell("qemu_board_device_x86_64", variants=rom_beside(X)),
        "aarch64 board": Cell("qemu_board_device_aarch64", 600, variants=rom_beside(A)),
        "riscv64 board": Cell("qemu_board_device_riscv64", 600, variants=rom_beside(R)),
    }), shell=False, options=frozenset({"rom", "shell", "vnc", "driver_in_firmware"}), needs=frozenset({"bmp2png"}),
        pictures=DEVICE_PICTURES),
    Run("deadchip", cells({
        "x86_64 2022.11": Cell("qemu_deadchip"),
        "aarch64 2022.11": Cell("qemu_aarch64_deadchip"),
        "riscv64 2025.02": Cell("qemu_riscv64_deadchip", 600),
    })),
    Run("registers", cells({"x86_64 2022.11": Cell("qemu_device_registers")}), shell=False, own_firmware=False,
        elsewhere="the device alone through qtest, no firmware: x86_64 only"),
    Run("linux", cells({
        "x86_64 2022.11": Cell("qemu_linux", picture_prefix=""),
        "aarch64 2022.11": Cell("qemu_aarch64_linux", 600, picture_prefix="aarch64."),
        "riscv64 2025.02": Cell("qemu_riscv64_linux", 600, picture_prefix="riscv64."),
        "x86_64 2025.02": Cell("qemu_2025_x86_64_linux", 240),
        "aarch64 2025.02": Cell("qemu_2025_aarch64_linux", 300),
        "x86_64 strict": Cell("qemu_strict_linux", 480),
        "aarch64 strict": Cell("qemu_strict_aarch64_linux", 480),
        "x86_64 board": Cell("qemu_board_linux_x86_64"),
        "aarch64 board": Cell("qemu_board_linux_aarch64", 600),
        "riscv64 board": Cell("qemu_board_linux_riscv64", 600),
    }), pictures=LINUX_PICTURES, options=frozenset({"driver_in_firmware"})),
    Run("linux-vga", cells({"x86_64 2022.11": Cell("qemu_linux_vga", picture_prefix="beside_vga.")}),
        pictures=LINUX_PICTURES, elsewhere="beside QEMU's standard VGA: x86_64 on 2022.11 only"),
    Run("grub", cells({
        "x86_64 2022.11": Cell("qemu_grub", 240, picture_prefix=""),
        "aarch64 2022.11": Cell("qemu_aarch64_grub", 240, picture_prefix="aarch64."),
        "x86_64 2025.02": Cell("qemu_2025_x86_64_grub", 240, picture_prefix="2025.x86_64."),
        "aarch64 2025.02": Cell("qemu_2025_aarch64_grub", 240, picture_prefix="2025.aarch64."),
        "riscv64 2025.02": Cell("qemu_riscv64_grub", 240, picture_prefix="riscv64."),
    }), pictures=GRUB_PICTURES),
    Run("adapters", cells({"x86_64 2022.11": Cell("qemu_adapters", picture_prefix="")}), boots=2,
        pictures=ADAPTER_PICTURES, elsewhere="beside QEMU's VGA and bochs-display: x86_64 on 2022.11 only"),
    Run("boot", cells({"x86_64 2022.11": Cell("qemu_boot")}), card=False, options=frozenset({"display"}),
        elsewhere="the emulated TX410 in Debian's x86-64 QEMU: x86_64 on 2022.11 only"),
    Run("secureboot", cells({
        "x86_64 2022.11": Cell("qemu_secureboot"),
        "aarch64 2022.11": Cell("qemu_aarch64_secureboot"),
        "x86_64 2025.02": Cell("qemu_2025_x86_64_secureboot", 240),
        "aarch64 2025.02": Cell("qemu_2025_aarch64_secureboot", 300),
        "riscv64 2025.02": Cell("qemu_riscv64_secureboot", 600, fixtures=("riscv64_secureboot_firmware",)),
    }), shell=False, boots=3, options=frozenset({"rom"}), needs=frozenset({"signed", "tav410"})),
    Run("secureboot-verifying", cells({"x86_64 verifying": Cell("qemu_secureboot_verifying")}), shell=False,
        boots=3, options=frozenset({"rom"}), needs=frozenset({"signed"}), own_firmware=False,
        elsewhere="its firmware is the verifying OVMF, an x86_64 build"),
    Run("sct-card", cells({
        "x86_64 2022.11": Cell("sct_card", 1500),
        "aarch64 2022.11": Cell("sct_aarch64_card", 1500),
        "riscv64 2025.02": Cell("sct_riscv64_card", 1500),
        "x86_64 strict": Cell("qemu_strict_sct", 1200),
        "aarch64 strict": Cell("qemu_strict_aarch64_sct", 1200),
        "x86_64 2025.02": Cell("sct_2025_x86_64_card", 1500, sct_firmware_device="virtio-keyboard"),
        "aarch64 2025.02": Cell("sct_2025_aarch64_card", 1500),
    }), needs=frozenset({"sct"})),
    Run("sct-peer", cells({
        "x86_64 2022.11": Cell("sct_peer", 1500),
        "x86_64 2025.02": Cell("sct_2025_x86_64_peer", 1500),
    }), needs=frozenset({"sct"}), elsewhere="bochs-display with OVMF's own GOP: x86_64 only"),
    Run("trace", cells({
        "x86_64 2022.11": Cell("qemu_trace"),
        "aarch64 2022.11": Cell("qemu_aarch64_trace"),
        "riscv64 2025.02": Cell("qemu_riscv64_trace", 600),
        "x86_64 2025.02": Cell(),
        "aarch64 2025.02": Cell(),
    }), options=frozenset({"trace"}), needs=frozenset({"tav410"})),
)}


def where(run):
    """What the table holds for `run`, said in a line: "registers runs on x86_64 (2022.11)"."""
    by_processor = {}
    for processor in PROCESSORS:
        firmwares = [name for name in FIRMWARES if run.cell(processor, name) is not None]
        if firmwares:
            by_processor[processor] = firmwares
    said = "; ".join(f"{processor} ({', '.join(firmwares)})" for processor, firmwares in by_processor.items())
    only = " only" if len(by_processor) == 1 else ""
    return f"{run.name} runs on {said}{only}"


def test_seconds(run, firmware, cell):
    """The CTest limit of a cell's test, from the harness's limit for each of its boots."""
    boots = run.boots + bool(cell.sct_firmware_device)
    return boots * (cell.seconds or DEFAULT_SECONDS) + TEST_SLACK_SECONDS


def fixtures(run, processor, firmware):
    """The fixtures a cell's test needs: the project's QEMU, its firmware, the SCT package."""
    needed = [QEMU_FIXTURE] if run.card else []
    source = FIRMWARES[firmware]
    if source.fixture(processor):
        needed.append(source.fixture(processor))
    if "sct" in run.needs:
        needed.append("sct_package" if processor == X else f"sct_{processor}_package")
    return needed + list(run.cells[(processor, firmware)].fixtures)


def listing():
    """Every test the table registers, as plain data (tav410_qemu.py --list-runs)."""
    setups = [{"test": s.test, "fixture": s.fixture, "command": list(s.command), "timeout": s.seconds,
               "label": s.label, "skip_return_code": s.skip_return_code} for s in SETUPS.values()]
    runs = []
    for run in RUNS.values():
        for (processor, firmware), cell in run.cells.items():
            if cell.test is None:
                continue
            source = FIRMWARES[firmware]
            args = [run.name, "--arch", processor]
            if source.release and not source.strictnx and source.release != PROCESSORS[processor].releases()[0]:
                args += ["--firmware", source.release]
            elif source.strictnx:
                args += ["--firmware", source.release, "--strictnx"]
            elif source.script:
                args += ["--firmware", source.name]
            if cell.seconds:
                args += ["--timeout", str(cell.seconds)]
            label = "sct" if cell.test.startswith("sct_") else "qemu"
            entry = {"timeout": test_seconds(run, firmware, cell), "label": label,
                     "fixtures": fixtures(run, processor, firmware), "needs": sorted(run.needs)}
            pictures = None
            if run.pictures and cell.picture_prefix is not None:
                pictures = {"target": run.pictures.target, "variable": run.pictures.variable,
                            "prefix": cell.picture_prefix, "fixture": f"{cell.test}_pictures"}
            runs.append({"test": cell.test, "args": args, "out": f"{label}/{cell.test.removeprefix(label + '_')}",
                         **entry, "pictures": pictures})
            for variant in cell.variants:
                runs.append({"test": variant.test, "args": args + list(variant.options),
                             "out": f"{label}/{variant.test.removeprefix(label + '_')}", **entry, "pictures": None})
    return {"setups": setups, "runs": runs}
