"""The machine a run boots: its profile (the processor's QEMU, firmware, disk and console),
where a run finds its images and the driver's constants, its output folder and its sockets, the
FAT disk, the QEMU command line, and the Machine that runs QEMU (until it powers off, until a
person ends it, or driven through qtest), watches its serial log, talks to its QMP socket
(qmp.py) and reports QEMU's own failure.

The scenarios (scenarios/) say what goes on the disk and what the log must hold; everything
about starting and stopping the machine is here.
"""

import atexit
import dataclasses
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path

# The guest's side of the runs: startup scripts, the Linux run's /init.
GUEST_FILES = Path(__file__).resolve().parent
SCRIPTS = GUEST_FILES.parent.parent / "scripts"
BUILD_QEMU = SCRIPTS / "build-qemu.sh"
FETCH_FIRMWARE = SCRIPTS / "fetch-firmware.sh"
FETCH_QEMU_ROMS = SCRIPTS / "fetch-qemu-roms.sh"
ANSI_ESCAPE = re.compile(r"\x1b(\[[0-9;?=]*[A-Za-z]|[()][0-9A-Za-z])")
PACKAGES = "mtools dosfstools sbsigntool openssl"
# The shell's banner: the shell is up and about to run startup.nsh.
SHELL_BANNER = "UEFI Interactive Shell"


# The harness imports the ways a run fails from here too.
from failures import BadInput, Failure, MachineGone, QemuFailed, Stopped  # noqa: F401
from qmp import Qmp


# Exit statuses of a run that QEMU itself cut short, of a stopped run, and of one refused
# before it started (BadInput).
QEMU_FAILED_STATUS = 3
STOPPED_STATUS = 4
BAD_INPUT_STATUS = 5


STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM}

# The name the harness's own messages begin with: its script's, or that of the command that
# runs it (tav410 qemu).
NAME = ["tav410_qemu"]


class Stages:
    """How far a machine has come, read from its serial log as it runs; each stage said on
    standard error as it comes when `progress` is on."""

    CYCLE = re.compile(r"TAV410-PROBE: (?:PASS|FAIL) cycle (\d+): ")
    progress = False

    def __init__(self, version):
        """version: the driver's version text, which each Start prints first."""
        self.version = version
        self.started = time.monotonic()
        self.reached = "QEMU started, the firmware not yet"
        self.seen = set()
        self.cycles = 0

    def say(self, stage):
        self.reached = stage
        if Stages.progress:
            print(f"{NAME[0]}: {time.monotonic() - self.started:5.1f} s  {stage}", file=sys.stderr, flush=True)

    def read(self, raw):
        for key, marker, stage in (("firmware", None, "the firmware started (its first serial output)"),
                                   ("driver", self.version, "the driver started (its version text)"),
                                   ("shell", SHELL_BANNER, "the UEFI shell is up")):
            if key not in self.seen and (raw if marker is None else marker and marker in raw):
                self.seen.add(key)
                self.say(stage)
        for number in map(int, self.CYCLE.findall(raw)[self.cycles:]):
            self.cycles += 1
            if number % 5 == 0:
                self.say(f"the probe's disconnect and reconnect cycle {number}")

    def limit(self, timeout, serial_log):
        """The Failure of a machine still running at the run's time limit."""
        if Stages.timeout_given:
            return Failure(f"the run reached its time limit (--timeout {timeout} s) before the machine powered off; "
                           f"it had got as far as: {self.reached}; see {serial_log}")
        return Failure(f"the machine did not power off within {timeout} s (a hang; it had got as far as: "
                       f"{self.reached}); see {serial_log}")

    timeout_given = False


def stop_on_signals():
    """SIGINT and SIGTERM end the run through Stopped, so that the machine is stopped on the
    way out; once one has come, the others are ignored while the machine stops."""

    def stop(number, frame):
        for other in STOP_SIGNALS:
            signal.signal(other, signal.SIG_IGN)
        raise Stopped(f"the harness got {signal.Signals(number).name}")

    for number in STOP_SIGNALS:
        signal.signal(number, stop)


# ---- Machine profiles ----

@dataclass(frozen=True)
class KeyPair:
    """A test signing pair as Debian's firmware packages ship it: the key encrypted with the
    passphrase, and its certificate."""

    key: Path
    certificate: Path
    passphrase: str = "snakeoil"


@dataclass(frozen=True)
class Firmware:
    code: Path  # pflash unit 0, read-only
    variables: Path  # the template of pflash unit 1; each run boots a fresh copy
    # Whether it starts the UEFI shell when the disk holds no boot application (None: not known,
    # as for a firmware of one's own); on one without, a run boots its check as that application.
    shell: bool | None = True
    verifies_roms: bool = False  # whether, Secure Boot on, it checks option-ROM signatures
    # The pair whose certificate its variable store trusts, where that is not the pair the build
    # signs with (Debian 12's snakeoil pair): a Secure Boot run signs its images with it.
    signer: KeyPair | None = None
    debug_port: int | None = None  # the I/O port a DEBUG build writes its log to (debug_log)
    # The machine-mode firmware QEMU starts before it (-bios), from the same packages: RISC-V's
    # OpenSBI, which the firmware runs on.
    bios: Path | None = None
    # What it is, for the run's output ("ovmf 2022.11-6+deb12u2 (Debian 12)"); None: its code's path.
    origin: str | None = None
    # The script that builds it, where it is the project's own and not from Debian's packages:
    # its code and variable store are named from the folder the script prints (and the file
    # `origin` there says what it is); it is built only for a run that boots it.
    built_by: Path | None = None


@dataclass(frozen=True)
class FirmwareGeneration:
    """An EDK II release of a processor's firmware as Debian packages it (2022.11: Debian 12's,
    2025.02: Debian 13's), at the version scripts/fetched.list pins. Its files are named from the
    packages' root, the folder scripts/fetch-firmware.sh unpacked them into: the machine's own
    firmware packages are never used."""

    release: str  # the harness's --firmware, fetch-firmware.sh's --generation
    plain: Firmware
    secure: Firmware | None  # the test keys enrolled, Secure Boot on; None: it has no Secure Boot
    strict: Firmware | None = None  # the strictnx build: EFI_MEMORY_ATTRIBUTE_PROTOCOL, no-execute data

    def under(self, root, origin=None):
        """The same with its files' paths under the folder `root`, `origin` saying what they are."""
        def moved(firmware):
            if firmware is None:
                return None
            signer = firmware.signer and dataclasses.replace(firmware.signer, key=root / firmware.signer.key,
                                                             certificate=root / firmware.signer.certificate)
            bios = firmware.bios and root / firmware.bios
            if firmware.built_by:
                return dataclasses.replace(firmware, signer=signer, bios=bios)
            return dataclasses.replace(firmware, code=root / firmware.code, variables=root / firmware.variables,
                                       signer=signer, bios=bios, origin=origin)
        return dataclasses.replace(self, plain=moved(self.plain), secure=moved(self.secure),
                                   strict=moved(self.strict))


MIB = 1 << 20


@dataclass(frozen=True)
class Profile:
    """What differs between the processors a run can boot."""

    name: str  # the processor: its images' folder under --images, build-qemu.sh's --arch
    debian_arch: str  # Debian's name for it: fetch-linux.sh's and fetch-firmware.sh's --arch
    edk2_arch: str  # EDK II's: build-sct.sh's and build-board-firmware.sh's architecture
    qemu: str  # Debian's QEMU for it, on PATH (the runs without the TX410 card use it)
    qemu_package: str  # and the package that has it
    machine: str
    cpu: str | None
    memory_mib: int
    generations: tuple  # its FirmwareGenerations, the default first
    # The flash QEMU's machine takes: `flash_bytes` in each pflash unit, or, where the two
    # units share one region below 4 GiB, at most that in both together.
    flash_bytes: int
    flash_shared: bool
    secure_machine: str  # what Secure Boot adds to -machine
    secure_options: tuple  # and to the command line
    disk_device: str | None  # the disk's -device, or None for the machine's own disk controller
    bios_paths: tuple  # -L folders of QEMU's own ROM files for the project's QEMU, in fetch-qemu-roms.sh's folder
    boot_file: str  # the removable-media boot path on the disk
    linux_console: str  # the serial port's name in Linux
    pe_machine: int  # the machine type of its EFI images (and of its image in an option ROM)
    fault_line: str  # what the firmware prints when the processor faults
    # The card's PCI slot on bus 0 (the runs put nothing before it but the disk on virt)
    card_slot: int
    # GRUB's name of it (grub-mkstandalone's -O, the modules' folder)
    grub_format: str
    # The speed the firmware gives its serial port (and names in the port's device path)
    serial_speed: int
    # Where the firmware's serial terminal breaks every line of the console, at the console's
    # width (read_serial joins them again); None where it does not.
    console_width: int | None = None
    # The firmware a run boots, plain and with Secure Boot on: set by with_firmware or
    # with_own_firmware.
    firmware: Firmware | None = None
    secure_firmware: Firmware | None = None

    def disk_options(self, disk):
        if self.disk_device is None:
            return ["-drive", f"format=raw,file={option_value(disk)}"]
        return ["-drive", f"if=none,id=disk,format=raw,file={option_value(disk)}",
                "-device", f"{self.disk_device},drive=disk"]

    def releases(self):
        return [generation.release for generation in self.generations]

    def generation(self, release=None):
        """Its FirmwareGeneration `release` (default: the first), or None."""
        return next((g for g in self.generations if g.release == (release or self.generations[0].release)), None)

    def with_firmware(self, release=None, strict=False, secure=False):
        """The profile booting its firmware generation `release` (default: the first), its
        strictnx build if `strict`; its packages are fetched on first use. A Secure Boot
        firmware of the project's own (Firmware.built_by) is built for a `secure` run only."""
        generation = self.generation(release)
        if generation is None:
            raise BadInput(f"{self.name} has no firmware {release} (it has {', '.join(self.releases())})")
        if strict and generation.strict is None:
            raise BadInput(f"the {generation.release} firmware of {self.name} has no strictnx build")
        root = script_file(FETCH_FIRMWARE, f"the {generation.release} firmware for {self.name}",
                           "--generation", generation.release, "--arch", self.debian_arch)
        # The packages it came from, one a line ("ovmf 2022.11-6+deb12u2 (Debian 12)").
        origin = ", ".join((root / "packages").read_text().splitlines())
        generation = generation.under(root, origin)
        plain = generation.strict if strict else generation.plain
        built = generation.secure and generation.secure.built_by
        if built and not secure:
            return dataclasses.replace(self, firmware=plain, secure_firmware=None)
        if built:
            folder = script_file(built, f"the Secure Boot firmware for {self.name}")
            origin = (folder / "origin").read_text().strip() if (folder / "origin").is_file() else None
            generation = dataclasses.replace(generation, secure=dataclasses.replace(
                generation.secure, code=folder / generation.secure.code,
                variables=folder / generation.secure.variables, origin=origin))
        return dataclasses.replace(self, firmware=plain, secure_firmware=generation.secure)

    def with_own_firmware(self, code, variables, secure):
        """The profile booting a firmware of one's own, as the plain or the Secure Boot firmware
        (whose keys its variable store holds), once its files are seen to fit the flash."""
        # The machine-mode firmware it runs on (RISC-V's OpenSBI) is still Debian's.
        bios = self.generations[0].plain.bios and self.with_firmware().firmware.bios
        firmware = Firmware(code, variables, shell=None, bios=bios)
        self.check_flash(firmware)
        return dataclasses.replace(self, firmware=None if secure else firmware,
                                   secure_firmware=firmware if secure else None)

    def check_flash(self, firmware):
        """Refuses firmware files that this machine's QEMU would refuse as its flash, or that are
        no flash image at all: missing, unreadable, of a size its pflash does not take, or
        without an EFI firmware volume."""
        sizes = []
        for what, path in (("code", firmware.code), ("variable store", firmware.variables)):
            if not path.is_file():
                raise BadInput(f"the firmware's {what} {path} {'is not a file' if path.exists() else 'does not exist'}")
            if not os.access(path, os.R_OK):
                raise BadInput(f"the firmware's {what} {path} cannot be read")
            sizes.append(path.stat().st_size)
        code, variables = sizes
        if self.flash_shared:
            # q35 maps the units one below the other under 4 GiB, each a whole number of its
            # 4 KiB sectors, all within its max-fw-size (hw/i386/pc_sysfw.c).
            takes = (f"{self.name}'s units share one region of at most {self.flash_bytes // MIB} MiB below 4 GiB, "
                     f"each a non-zero multiple of 4 KiB (as OVMF_CODE_4M.fd and OVMF_VARS_4M.fd, 4 MiB together, "
                     f"or OVMF_CODE.fd and OVMF_VARS.fd, 2 MiB)")
            for path, size in ((firmware.code, code), (firmware.variables, variables)):
                if not size or size % FLASH_SECTOR:
                    raise BadInput(f"{path} ({size} bytes) is not a flash image of {self.name}: {takes}")
            if code + variables > self.flash_bytes:
                raise BadInput(f"{firmware.code} ({code} bytes) and {firmware.variables} ({variables} bytes) are "
                               f"not a flash image of {self.name}: together {code + variables} bytes; {takes}")
        else:
            # virt has two units of a fixed size, half its flash region each (hw/arm/virt.c,
            # hw/riscv/virt.c), and takes a file of exactly that size.
            for path, size in ((firmware.code, code), (firmware.variables, variables)):
                if size != self.flash_bytes:
                    raise BadInput(f"{path} ({size} bytes) is not a flash image of {self.name}: each of its two "
                                   f"pflash units is {self.flash_bytes // MIB} MiB ({self.flash_bytes} bytes)")
        for what, path in (("code", firmware.code), ("variable store", firmware.variables)):
            if not holds_firmware_volume(path):
                raise BadInput(f"{path} is not a flash image: the firmware's {what} holds no EFI firmware volume "
                               f"(no _FVH signature in its first {FV_SEARCH // 1024} KiB)")


FLASH_SECTOR = 4096
# A flash image's first firmware volume begins on a 4 KiB boundary near its start (at 0 in
# OVMF's and RISC-V's, after a 4 KiB jump block in AArch64's); its signature is at byte 40.
FV_SEARCH = 64 * 1024


def holds_firmware_volume(path):
    with open(path, "rb") as image:
        head = image.read(FV_SEARCH)
    return any(head[start + 40:start + 44] == b"_FVH" for start in range(0, len(head), FLASH_SECTOR))


# Debian's OVMF on q35: the 4 MiB flash layout (code and variable store share 4 MiB).
OVMF = Path("usr/share/OVMF")
X86_64 = Profile(
    name="x86_64",
    debian_arch="amd64",
    edk2_arch="X64",
    qemu="qemu-system-x86_64",
    qemu_package="qemu-system-x86",
    machine="q35",
    cpu=None,
    memory_mib=256,
    generations=(
        # Debian 12's OVMF starts option ROMs unverified even with Secure Boot on.
        FirmwareGeneration("2022.11",
                           plain=Firmware(OVMF / "OVMF_CODE_4M.fd", OVMF / "OVMF_VARS_4M.fd"),
                           secure=Firmware(OVMF / "OVMF_CODE_4M.snakeoil.fd", OVMF / "OVMF_VARS_4M.snakeoil.fd")),
        # Debian 13's Secure Boot builds carry no shell; its snakeoil store trusts a pair of
        # its own.
        FirmwareGeneration("2025.02",
                           plain=Firmware(OVMF / "OVMF_CODE_4M.fd", OVMF / "OVMF_VARS_4M.fd"),
                           secure=Firmware(OVMF / "OVMF_CODE_4M.secboot.fd", OVMF / "OVMF_VARS_4M.snakeoil.fd",
                                           shell=False, signer=KeyPair(Path("usr/share/ovmf/PkKek-1-snakeoil.key"),
                                                                       Path("usr/share/ovmf/PkKek-1-snakeoil.pem"))),
                           strict=Firmware(OVMF / "OVMF_CODE_4M.secboot.strictnx.fd", OVMF / "OVMF_VARS_4M.fd",
                                           shell=False)),
    ),
    flash_bytes=8 * MIB,
    flash_shared=True,
    secure_machine="smm=on",
    secure_options=("-global", "driver=cfi.pflash01,property=secure,value=on"),
    disk_device=None,
    # The seabios package has the VGA ROMs QEMU looks for at start.
    bios_paths=("usr/share/qemu", "usr/share/seabios"),
    boot_file="EFI/BOOT/BOOTX64.EFI",
    linux_console="ttyS0",
    pe_machine=0x8664,
    fault_line=r"X64 Exception Type",
    # The first slot of q35 with -vga none.
    card_slot=1,
    grub_format="x86_64-efi",
    serial_speed=115200,
)

# Debian's qemu-efi-aarch64 on virt. Its pflash units are 64 MiB each (the files are that
# size); a network device would make the firmware try network boot first, for minutes. The
# card sits at PciRoot(0x0)/Pci(0x2,0x0).
AAVMF = Path("usr/share/AAVMF")
AARCH64 = Profile(
    name="aarch64",
    debian_arch="arm64",
    edk2_arch="AARCH64",
    qemu="qemu-system-aarch64",
    qemu_package="qemu-system-arm",
    machine="virt",
    cpu="cortex-a57",
    memory_mib=512,
    generations=(
        FirmwareGeneration("2022.11",
                           plain=Firmware(AAVMF / "AAVMF_CODE.fd", AAVMF / "AAVMF_VARS.fd"),
                           secure=Firmware(AAVMF / "AAVMF_CODE.snakeoil.fd", AAVMF / "AAVMF_VARS.snakeoil.fd",
                                           verifies_roms=True)),
        FirmwareGeneration("2025.02",
                           plain=Firmware(AAVMF / "AAVMF_CODE.no-secboot.fd", AAVMF / "AAVMF_VARS.fd"),
                           secure=Firmware(AAVMF / "AAVMF_CODE.secboot.fd", AAVMF / "AAVMF_VARS.snakeoil.fd",
                                           shell=False, verifies_roms=True,
                                           signer=KeyPair(Path("usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.key"),
                                                          Path("usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.pem"))),
                           strict=Firmware(AAVMF / "AAVMF_CODE.secboot.strictnx.fd", AAVMF / "AAVMF_VARS.fd",
                                           shell=False)),
    ),
    flash_bytes=64 * MIB,
    flash_shared=False,
    secure_machine="",
    secure_options=(),
    disk_device="virtio-blk-pci",
    bios_paths=("usr/share/qemu", "usr/share/seabios"),
    boot_file="EFI/BOOT/BOOTAA64.EFI",
    linux_console="ttyAMA0",
    pe_machine=0xAA64,
    fault_line=r"Synchronous Exception",
    card_slot=2,
    grub_format="arm64-efi",
    serial_speed=38400,
)

# Debian 13's qemu-efi-riscv64 (Debian 12 has no RISC-V firmware) on virt, started by Debian
# 13's OpenSBI; its two pflash units are 32 MiB each. It has no Secure Boot: no SecureBoot,
# SetupMode or PK variable, no snakeoil variable store, and its package describes no
# secure-boot feature; the Secure Boot firmware is the project's own build of the same source,
# the build's signing certificate enrolled (scripts/build-riscv-secureboot.sh), on the same
# OpenSBI. Its serial terminal breaks lines at the console's width, 100 columns in the 800x600
# mode the console comes up in on the card.
RISCV_FIRMWARE = Path("usr/share/qemu-efi-riscv64")
OPENSBI = Path("usr/lib/riscv64-linux-gnu/opensbi/generic/fw_dynamic.bin")
RISCV64 = Profile(
    name="riscv64",
    debian_arch="riscv64",
    edk2_arch="RISCV64",
    qemu="qemu-system-riscv64",
    qemu_package="qemu-system-misc",
    machine="virt",
    cpu=None,
    memory_mib=512,
    generations=(
        FirmwareGeneration("2025.02",
                           plain=Firmware(RISCV_FIRMWARE / "RISCV_VIRT_CODE.fd", RISCV_FIRMWARE / "RISCV_VIRT_VARS.fd",
                                          bios=OPENSBI),
                           secure=Firmware(Path("RISCV_VIRT_CODE.fd"), Path("RISCV_VIRT_VARS.snakeoil.fd"), shell=False,
                                           verifies_roms=True, bios=OPENSBI,
                                           built_by=SCRIPTS / "build-riscv-secureboot.sh")),
    ),
    flash_bytes=32 * MIB,
    flash_shared=False,
    secure_machine="",
    secure_options=(),
    disk_device="virtio-blk-pci",
    bios_paths=("usr/share/qemu", "usr/share/seabios"),
    boot_file="EFI/BOOT/BOOTRISCV64.EFI",
    linux_console="ttyS0",
    pe_machine=0x5064,
    fault_line=r"RISCV64 Exception Type",
    card_slot=2,
    grub_format="riscv64-efi",
    serial_speed=115200,
    console_width=100,
)

PROFILES = {profile.name: profile for profile in (X86_64, AARCH64, RISCV64)}
# What a machine prints as it halts for good: the firmware's exception dump (its handler loops
# after it), or an ASSERT (EDK II's "ASSERT [module] file(line): ...", in a DEBUG firmware's
# debug log, and the driver's, without the module, on the serial port), which halts there. A run
# stops the machine once that has had time to reach the log, instead of waiting out its timeout.
FIRMWARE_HALT = re.compile("|".join([*(f"(?:{profile.fault_line}).*" for profile in PROFILES.values()),
                                     r"\bASSERT (?:\[[^\]\n]*\] )?\S+\(\d+\): .*"]))
# The dump is taken for whole once its logs have grown no more for FAULT_DUMP_SECONDS (a loaded
# machine prints a long AArch64 dump slowly), and at most FAULT_DUMP_LIMIT_SECONDS after it began.
FAULT_DUMP_SECONDS = 3
FAULT_DUMP_LIMIT_SECONDS = 60
# The bytes of a debug log's end that are searched for FIRMWARE_HALT (a halted firmware's last
# lines).
DEBUG_LOG_TAIL = 4096


# What the build writes into the images folder from the driver's headers
# (tools/harness-constants), and the target that writes it.
CONSTANTS_FILE = "harness-constants.json"
CONSTANTS_TARGET = "tav410_harness_constants"
CHECKOUT = GUEST_FILES.parent.parent


@dataclass(frozen=True)
class Constants:
    """What the harness reads as the driver writes it: the version text each Start prints
    first, the chip's BAR 1 registers and HDMI core registers by name, DC0_CONTROL of a channel
    running at 32 bpp, and the numbered diagnostics ({"kind", "name", "number", "source",
    "meaning"} each)."""

    version: str
    registers: dict
    hdmi_registers: dict
    running_32bpp_control: int
    diagnostics: tuple

    @classmethod
    def read(cls, path):
        """The constants in `path`, refused when missing, unreadable, or written from headers
        that have changed since."""
        build = f"build the target {CONSTANTS_TARGET} (cmake --build <build folder> --target {CONSTANTS_TARGET})"
        try:
            data = json.loads(path.read_text())
        except FileNotFoundError:
            raise Failure(f"no {path}: {build}")
        except (OSError, ValueError) as error:
            raise Failure(f"{path} cannot be read ({error}): {build}")
        for source, digest in data.get("sources", {}).items():
            try:
                now = hashlib.sha256((CHECKOUT / source).read_bytes()).hexdigest()
            except OSError:
                now = None
            if now != digest:
                raise Failure(f"{path} is stale: {source} has changed since it was written; {build}")
        try:
            return cls(data["version"], data["registers"], data["hdmi_registers"], data["running_32bpp_control"],
                       tuple(data["diagnostics"]))
        except KeyError as missing:
            raise Failure(f"{path} has no {missing}: {build}")

    def start_lines(self):
        """The numbers of Start's "line:N" diagnostics, by name."""
        return {site["name"]: site["number"] for site in self.diagnostics if site["kind"] == "Line"}


class Images:
    """Where a run finds a named image under --images: an option ROM (it may carry the
    images of several processors) at the top, any other image in its processor's folder
    (x86_64/, aarch64/, riscv64/); and the driver's constants the build wrote beside them.
    constants: those of another images folder (one made from this one's images)."""

    def __init__(self, root, profile, constants=None):
        self.root = root
        self.profile = profile
        self._constants = constants

    def find(self, name):
        folder = self.root if name.endswith(".rom") else self.root / self.profile.name
        path = folder / name
        if not path.is_file():
            raise Failure(f"no {name} in {folder}: build the images first")
        return path

    @property
    def constants(self):
        if self._constants is None:
            self._constants = Constants.read(self.root / CONSTANTS_FILE)
        return self._constants


def rom_chain(data):
    """The images of an option ROM's chain, (start, length) each: the 0xAA55 images one after
    another by their PCIR lengths, up to the one flagged last."""
    start = 0
    while start + 0x1A <= len(data) and data[start:start + 2] == b"\x55\xAA":
        pcir = start + struct.unpack_from("<H", data, start + 0x18)[0]
        if data[pcir:pcir + 4] != b"PCIR":
            return
        length = struct.unpack_from("<H", data, pcir + 0x10)[0] * 512
        yield start, length
        if data[pcir + 0x15] & 0x80 or length == 0:
            return
        start += length


def rom_image_range(rom, machine):
    """(first, last) byte of the ROM image that holds the EFI image for `machine` in the option
    ROM file `rom`: what the firmware's device path of a driver it started from the ROM says
    (Offset(first,last))."""
    data = rom.read_bytes()
    for start, length in rom_chain(data):
        if struct.unpack_from("<H", data, start + 0x0A)[0] == machine:
            return start, start + length - 1
    raise Failure(f"{rom} holds no image for machine {machine:#06x}")


# ---- The output folder and the sockets ----

# A path the kernel takes has at most PATH_MAX - 1 bytes, and each name in it NAME_MAX; mtools,
# which makes each run's disk image and copies files off it, takes at most 2047 (Debian 12's
# mtools fails on a longer one: "Can't open").
PATH_LIMIT = os.pathconf("/", "PC_PATH_MAX") - 1
NAME_LIMIT = os.pathconf("/", "PC_NAME_MAX")
MTOOLS_PATH_LIMIT = 2047
# How far beneath its output folder a run writes at most: the SCT's logs, copied off its disk,
# go deepest (about 125 bytes).
RUN_FILES_DEPTH = 256
# A UNIX socket's path must fit sockaddr_un's sun_path: 107 bytes before the closing NUL.
SOCKET_PATH_LIMIT = 107
SOCKET_FOLDER_PREFIX = "tav410-"
# The longest of the names run_socket is given, and mkdtemp's eight random characters.
LONGEST_SOCKET = "/" + SOCKET_FOLDER_PREFIX + "x" * 8 + "/serial.sock"


def check_output_folder(out):
    """Refuses an output folder whose path leaves no room for the run's files beneath it."""
    path = os.fsencode(os.path.abspath(out))
    for name in path.split(b"/"):
        if len(name) > NAME_LIMIT:
            raise Failure(f"the output folder {out} cannot be made: a name in it is {len(name)} bytes long "
                          f"(it begins {name[:40].decode(errors='replace')}...), and a file system takes names "
                          f"of at most {NAME_LIMIT} bytes")
    limit, whose = min((PATH_LIMIT, "the system"), (MTOOLS_PATH_LIMIT, "mtools, which makes the run's disk image,"))
    if len(path) + RUN_FILES_DEPTH > limit:
        raise Failure(f"the output folder {out} is {len(path)} bytes long as an absolute path; the run writes "
                      f"files up to {RUN_FILES_DEPTH} bytes beneath it, and {whose} takes paths of at most {limit} "
                      f"bytes: give an output folder of at most {limit - RUN_FILES_DEPTH} bytes")


def socket_base():
    """The folder that takes the sockets' private folders: $XDG_RUNTIME_DIR (the user's own,
    meant for sockets), else the system's temporary folder ($TMPDIR, else /tmp); the first
    where a socket's path stays within the limit."""
    tried = []
    for base in (os.environ.get("XDG_RUNTIME_DIR"), tempfile.gettempdir(), "/tmp"):
        if not base or base in tried:
            continue
        tried.append(base)
        if (os.path.isdir(base) and os.access(base, os.W_OK | os.X_OK)
                and len(os.fsencode(base + LONGEST_SOCKET)) <= SOCKET_PATH_LIMIT):
            return base
    raise Failure(f"no folder for the run's sockets: a UNIX socket's path has at most {SOCKET_PATH_LIMIT} bytes, "
                  f"and none of {', '.join(tried)} is a writable folder short enough for "
                  f"{LONGEST_SOCKET.lstrip('/')} beneath it; set TMPDIR to a shorter one")


_socket_folders = {}


def remove_socket_folders():
    for folder in _socket_folders.values():
        shutil.rmtree(folder, ignore_errors=True)
    _socket_folders.clear()


def run_socket(out, name):
    """Where the machine of the run in folder `out` has its socket `name` (serial.sock,
    qmp.sock): in a private folder (mode 0700) of that run outside the tree, removed when the
    harness ends, so that how deep the checkout or the output folder lies does not count
    against the socket path's limit. The logs stay in `out`."""
    key = Path(os.path.abspath(out))
    if key not in _socket_folders:
        if not _socket_folders:
            atexit.register(remove_socket_folders)
        _socket_folders[key] = Path(tempfile.mkdtemp(prefix=SOCKET_FOLDER_PREFIX, dir=socket_base()))
    path = _socket_folders[key] / name
    if len(os.fsencode(path)) > SOCKET_PATH_LIMIT:
        raise Failure(f"the socket {path} is {len(os.fsencode(path))} bytes long; a UNIX socket's path has at "
                      f"most {SOCKET_PATH_LIMIT}")
    return path


def qmp_options(out):
    """QEMU's QMP server on the run's QMP socket (run_socket), which Machine.connect_qmp connects to."""
    return ["-qmp", f"unix:{option_value(run_socket(out, 'qmp.sock'))},server=on,wait=off"]


# ---- Tools, the project's QEMU ----

# Debian puts the administrator's tools (dosfstools' mkfs.vfat among them) in /usr/sbin and
# /sbin, which are not on an ordinary user's PATH.
ADMIN_PATH = os.pathsep.join([os.environ.get("PATH", os.defpath), "/usr/sbin", "/sbin"])


def tool(name):
    """The path of the program `name`, on PATH or in the administrator's folders; None if none."""
    return shutil.which(name, path=ADMIN_PATH)


def need_tools(profile):
    missing = [t for t in ("mkfs.vfat", "mcopy", "mmd") if not tool(t)]
    if missing:
        raise Failure(f"missing {' '.join(missing)}; install with: apt-get install {PACKAGES}")


def debian_qemu(profile):
    """Debian's own QEMU for the profile's processor, for the runs without the TX410 card. It is
    the machine's package (QEMU 7.2 on Debian 12, 10.0 on Debian 13) with the machine's own ROM
    files; it boots the same fetched firmware as the project's QEMU."""
    if not shutil.which(profile.qemu):
        raise Failure(f"missing {profile.qemu}; install with: apt-get install {profile.qemu_package}")
    return profile.qemu


def script_file(script, what, *arguments):
    """The file (or folder) whose path a script prints as its last line (scripts that build or
    fetch once, then answer from their cache)."""
    result = subprocess.run([str(script), *arguments], stdout=subprocess.PIPE, text=True)
    lines = result.stdout.strip().splitlines()
    if result.returncode != 0 or not lines or not Path(lines[-1]).exists():
        raise Failure(f"{script} did not give {what}")
    return Path(lines[-1])


def project_qemu(args):
    """The QEMU with the TX410 device: --qemu, or the one build-qemu.sh built."""
    if args.qemu:
        return str(args.qemu)
    return str(script_file(BUILD_QEMU, "a QEMU with the TX410 device", "--arch", args.profile.name))


# ---- The FAT disk ----

def make_fat_image(path, files, size_mib=64):
    """files: {destination path inside the image ('EFI/BOOT/BOOTX64.EFI'): source path}."""
    path.unlink(missing_ok=True)
    subprocess.run([tool("mkfs.vfat"), "-C", "-n", "TAV410", str(path), str(size_mib * 1024)],
                   check=True, stdout=subprocess.DEVNULL)
    made = set()
    for dest, src in files.items():
        parts = dest.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in made:
                subprocess.run(["mmd", "-i", str(path), "::" + d], check=True)
                made.add(d)
        subprocess.run(["mcopy", "-o", "-i", str(path), str(src), "::" + dest], check=True)


def read_from_fat_image(image, name, dest):
    """Copies a file the guest wrote out of the disk image; False when it is not there."""
    result = subprocess.run(["mcopy", "-o", "-i", str(image), "::" + name, str(dest)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return result.returncode == 0


# ---- The command line ----

def accelerator():
    # KVM is used only when asked for: on nested or unusual hosts it can fail inside OVMF's
    # early code, while TCG always works (about 15 s to the shell).
    return os.environ.get("TAV410_QEMU_ACCEL", "tcg")


def option_value(value):
    """`value` (a path, or any text a person gave) as one value in a QEMU option of the form
    key=value,key=value: QEMU ends a value at a single comma and reads ",," as a comma in it.
    What QEMU takes whole needs no quoting, and must get none, as it would keep the doubled
    commas: -L, -bios, -D (log_file) and -debugcon file:PATH."""
    return str(value).replace(",", ",,")


def log_file(path):
    """`path` for -D, which QEMU takes whole, commas and all, but reads as a template: a '%d'
    in it becomes QEMU's pid and any other '%' is refused. A path with a '%' is given through a
    link to its folder in the run's private folder (run_socket), whose name has none."""
    if "%" not in str(path):
        return str(path)
    link = run_socket(path.parent, "logs")
    if not link.is_symlink():
        link.symlink_to(path.parent)
    return str(link / path.name)


def serial_options(serial_log):
    """The serial port: what the guest writes goes to serial_log; the run can type into it
    through its serial socket (press_enter)."""
    socket_path = run_socket(serial_log.parent, "serial.sock")
    return ["-chardev", f"socket,id=serial0,path={option_value(socket_path)},server=on,wait=off,"
                        f"logfile={option_value(serial_log)}",
            "-serial", "chardev:serial0"]


def press_enter(serial_log):
    """Enter on the serial console: the firmware's shell and Linux both read it there."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as console:
            console.connect(str(run_socket(serial_log.parent, "serial.sock")))
            console.sendall(b"\r")
    except OSError as error:
        raise MachineGone(f"the serial console: {error}")


# What QEMU says when its window cannot open (no display server).
NO_WINDOW = "gtk initialization failed"
def debug_log(workdir):
    """Where a run keeps the debug log of a firmware that writes one (Firmware.debug_port)."""
    return workdir / "debug.log"


def log_tail(path, size=DEBUG_LOG_TAIL):
    """The last `size` bytes of a log as text; empty when there is none."""
    try:
        with open(path, "rb") as log:
            log.seek(max(0, log.seek(0, os.SEEK_END) - size))
            return log.read().decode("latin-1")
    except OSError:
        return ""


def qemu_command(profile, workdir, disk, serial_log, secure, display, qemu=None, vga="std", serial=None):
    firmware = profile.secure_firmware if secure else profile.firmware
    if firmware is None:
        given, other = ("plain", "Secure Boot") if secure else ("Secure Boot", "plain")
        raise BadInput(f"this run boots the {other} firmware; the one given with --code is the {given} one")
    vars_copy = workdir / firmware.variables.name
    shutil.copyfile(firmware.variables, vars_copy)
    # Which firmware this boot is, so that runs on two machines can be compared.
    print(f"firmware: {firmware.origin or firmware.code}")
    debug_log(workdir).unlink(missing_ok=True)
    machine = ",".join(filter(None, [profile.machine, secure and profile.secure_machine,
                                     f"accel={option_value(accelerator())}"]))
    cmd = [
        qemu or debian_qemu(profile),
        "-machine", machine,
        *(["-cpu", profile.cpu] if profile.cpu else []),
        "-m", str(profile.memory_mib),
        "-no-reboot",
        "-nic", "none",
        "-vga", vga,
        *(serial or serial_options(serial_log)),
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={option_value(firmware.code)}",
        "-drive", f"if=pflash,format=raw,unit=1,file={option_value(vars_copy)}",
        *profile.disk_options(disk),
    ]
    if firmware.bios:
        cmd += ["-bios", str(firmware.bios)]
    if secure:
        cmd += profile.secure_options
    if firmware.debug_port is not None:
        # QEMU takes what follows "file:" whole, commas included: no option_value.
        cmd += ["-debugcon", f"file:{debug_log(workdir)}", "-global", f"isa-debugcon.iobase={firmware.debug_port:#x}"]
    if display is True:
        # A window, asked for by name: a QEMU without one says so instead of serving VNC. Its
        # monitor is in the window, so that nothing of it shows here when no window can open.
        cmd += ["-display", "gtk"]
    elif display:
        # ":N" listens on this machine only; a host in front of the colon is taken as given.
        vnc = f"127.0.0.1{display}" if display.startswith(":") else display
        cmd += ["-display", "none", "-vnc", option_value(vnc), "-monitor", "none"]
    else:
        cmd += ["-display", "none", "-monitor", "none"]
    return cmd


def bios_options(profile):
    """-L for the project's QEMU: Debian 13's ROM files of its version (fetch-qemu-roms.sh), not
    the machine's, which are of the machine's own QEMU."""
    root = script_file(FETCH_QEMU_ROMS, "QEMU's ROM files")
    return [option for folder in profile.bios_paths for option in ("-L", str(root / folder))]


def card_command(args, out, disk, serial_log, qemu, rom, secure=False, vga="none", neighbour=None, serial=None):
    """The project's QEMU with the TX410 card (QOM id "tx410") carrying the option ROM `rom` (none if None),
    after the display `neighbour` (a -device value) if one is given, with QEMU's guest-error
    log and a QMP socket; serial: the serial port's options, if not the log file."""
    cmd = qemu_command(args.profile, out, disk, serial_log, secure, args.display, qemu=qemu, vga=vga, serial=serial)
    cmd += bios_options(args.profile)
    if neighbour:
        cmd += ["-device", neighbour]
    cmd += [
        "-device", f"tx410,id=tx410,romfile={option_value(rom or '')}",
        "-d", "guest_errors", "-D", log_file(out / "qemu.log"),
        *qmp_options(out),
    ]
    (out / "qemu.log").unlink(missing_ok=True)
    return cmd


# ---- Running QEMU ----

def qemu_stderr(out):
    """Where a run keeps what QEMU prints on its standard error."""
    return out / "qemu-stderr.txt"


# QEMU's line when a signal ends it; it then exits with status 0.
QEMU_SIGNALLED = re.compile(r"terminating on signal \d+.*")


def qemu_finished(returncode, stderr_path):
    """After QEMU exits: how it was stopped, if a signal stopped it, or its error, if it
    failed, before anything else; else its warnings."""
    message = stderr_path.read_text(errors="replace").strip() if stderr_path.exists() else ""
    if returncode < 0:
        # Killed outright, or signalled before it had set up its handler (early in its start).
        raise Stopped(f"QEMU was stopped from outside (killed by {signal.Signals(-returncode).name})")
    signalled = QEMU_SIGNALLED.search(message)
    if signalled:
        raise Stopped(f"QEMU was stopped from outside ({signalled.group(0)})")
    if returncode != 0:
        raise QemuFailed(message or f"QEMU exited with status {returncode} and printed nothing")
    if message:
        print(message, file=sys.stderr)


@contextmanager
def qemu_process(cmd, out, **options):
    """QEMU, its standard error kept in the run's folder; when the block ends before QEMU
    does, QEMU is stopped: SIGTERM first, so that it gives the terminal back as it found it."""
    with open(qemu_stderr(out), "wb") as err:
        qemu = subprocess.Popen(cmd, stderr=err, **options)
    try:
        yield qemu
    finally:
        # A stop signal waits until QEMU is stopped, rather than cut the stopping short.
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            if qemu.poll() is None:
                qemu.terminate()
                try:
                    qemu.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    qemu.kill()
                    qemu.wait()
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)


# A line of Linux's own log: it begins with the kernel's timestamp.
KERNEL_LINE = re.compile(r"^\[\s*\d+\.\d+\] ")


def read_serial(serial_log, console_width=None):
    """The serial log without the terminal's escape codes and carriage returns. console_width:
    where the firmware's serial terminal breaks lines (a line break after that many columns,
    whether or not the line goes on; see Profile.console_width): those lines are joined again,
    up to the first line of Linux's own log, which the firmware no longer writes."""
    text = serial_log.read_bytes().decode("latin-1") if serial_log.exists() else ""
    text = ANSI_ESCAPE.sub("", text).replace("\r", "")
    if not console_width:
        return text
    lines, joined = text.split("\n"), []
    carried = None
    for index, line in enumerate(lines):
        if KERNEL_LINE.match(line):
            joined += ([carried] if carried is not None else []) + lines[index:]
            return "\n".join(joined)
        if carried is not None:
            # A line that fills the width had its break added by the terminal; one that ends
            # there by itself is followed by the empty rest of it.
            if not line:
                joined.append(carried)
                carried = None
                continue
            line = carried + line
        carried = line if line and len(line) % console_width == 0 else None
        if carried is None:
            joined.append(line)
    if carried is not None:
        joined.append(carried)
    return "\n".join(joined)


def read_log(path):
    """A log as QEMU has written it so far; empty before it has begun."""
    return path.read_bytes().decode("latin-1") if path.exists() else ""


class Machine:
    """A run's machine in its output folder `out`: QEMU started from a command line, its serial
    log (serial.log) watched for how far the boot has come (Stages) and for the firmware's halt
    (FIRMWARE_HALT, in the serial log or the firmware's debug log), screendumps and other
    commands through its QMP socket, and QEMU stopped however the run ends. One machine runs
    one QEMU at a time, in one of three ways: run (until it powers off), keep (until a person
    ends it) and qtest (driven through QEMU's qtest protocol, without a guest).

    images: the run's Images, whose constants give the driver's version text; console_width:
    the profile's (read_serial)."""

    def __init__(self, out, images=None, console_width=None):
        self.out = out
        self.images = images
        self.console_width = console_width
        self.serial_log = out / "serial.log"
        self.debug_log = debug_log(out)
        self.stderr_path = qemu_stderr(out)
        self.qemu = None
        self.qmp = None

    # ---- its logs ----

    def serial_text(self, console_width=None):
        """The serial log so far, cleaned (read_serial); console_width: the machine's if None."""
        return read_serial(self.serial_log, console_width or self.console_width)

    def halted(self, raw):
        """The firmware's halt line and the log it is in, or None."""
        for log, text in ((self.serial_log, raw), (self.debug_log, log_tail(self.debug_log))):
            fault = FIRMWARE_HALT.search(text)
            if fault:
                return fault.group(0).strip(), log
        return None

    def logged_bytes(self, raw):
        """How much the machine has written to its serial and debug logs."""
        return len(raw) + (self.debug_log.stat().st_size if self.debug_log.exists() else 0)

    # ---- the ways it runs ----

    def run(self, cmd, timeout, screendumps=None, milestones=None, held=False, actions=None):
        """Runs the machine until it powers off. screendumps: {serial marker: [(QEMU device id,
        or None for the first console, PNG path)]}, taken when the marker first appears; held:
        the guest waits after each marker for Enter on its serial console (the shell's "pause
        -q", a read in Linux), which the run types once the marker's pictures are taken, so
        that no picture depends on how fast either side is; milestones: {name: serial marker},
        timed from power-on to the marker's first appearance; actions: {serial marker: function
        of the Machine}, called when the marker first appears. A firmware that halts (its
        exception dump, an ASSERT) fails the run once the rest of its dump has had time to
        come. Without a QMP socket on the command line (qmp_options) it takes no screendumps
        and runs no actions. Returns the cleaned serial text, the milestones' seconds and the
        seconds to power-off."""
        screendumps = screendumps or {}
        milestones = milestones or {}
        actions = actions or {}
        self.serial_log.unlink(missing_ok=True)
        for shots in screendumps.values():
            for _, path in shots:
                path.unlink(missing_ok=True)
        taken, seen = set(), {}
        faulted = None
        started = time.monotonic()
        stages = Stages(self.images.constants.version if self.images else None)
        with self.started(cmd, stdin=subprocess.DEVNULL) as qemu:
            try:
                if "-qmp" in cmd:
                    self.connect_qmp(wait=timeout)
                while qemu.poll() is None:
                    now = time.monotonic() - started
                    if now > timeout:
                        raise Failure(f"{stages.limit(timeout, self.serial_log)}{self.where_it_was()}")
                    raw = read_log(self.serial_log)
                    stages.read(raw)
                    if faulted is None:
                        fault = self.halted(raw)
                        if fault:
                            faulted = [now, *fault, now, self.logged_bytes(raw)]
                    else:
                        logged = self.logged_bytes(raw)
                        if logged != faulted[4]:
                            faulted[3:] = now, logged
                        if now - faulted[3] > FAULT_DUMP_SECONDS or now - faulted[0] > FAULT_DUMP_LIMIT_SECONDS:
                            raise Failure(f"the firmware faulted and halted ({faulted[1]}); see {faulted[2]}")
                    for name, marker in milestones.items():
                        if name not in seen and marker in raw:
                            seen[name] = now
                    for marker, shots in screendumps.items():
                        if marker not in taken and marker in raw:
                            for device, path in shots:
                                self.screendump(path, device)
                                stages.say(f"screendump {path.name}")
                            if held:
                                self.press_enter()
                            taken.add(marker)
                    for marker, act in actions.items():
                        if marker not in taken and marker in raw:
                            act(self)
                            taken.add(marker)
                    time.sleep(0.05)
            except Failure as failure:
                self.explain(failure)
                raise
        qemu_finished(qemu.returncode, self.stderr_path)
        elapsed = time.monotonic() - started
        text = self.serial_text()
        clean = self.serial_log.with_suffix(".txt")
        clean.write_text(text)
        times = "".join(f"{name} after {seconds:.1f} s; " for name, seconds in seen.items())
        print(f"qemu: {times}powered off after {elapsed:.1f} s; log {clean}")
        return text, seen, elapsed

    def keep(self, cmd, stdin=subprocess.DEVNULL):
        """A machine a person ends: QEMU runs until it exits, with nothing checked."""
        with self.started(cmd, stdin=stdin) as qemu:
            qemu.wait()
        qemu_finished(qemu.returncode, self.stderr_path)

    @contextmanager
    def qtest(self, cmd):
        """QEMU with QEMU's qtest protocol on its standard input and output (-qtest stdio) and
        a QMP socket: port and memory accesses without a guest (send, config_write). The
        machine is stopped when the block ends."""
        with self.started(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1) as qemu:
            try:
                self.connect_qmp()
                yield self
            except Failure as failure:
                self.explain(failure)
                raise
            finally:
                qemu.stdin.close()

    # ---- what a run does with it ----

    def where_it_was(self):
        """For a machine still running at its limit: where its processor was, from QEMU's
        registers (saved beside the logs), or "" where QMP cannot say."""
        if self.qmp is None:
            return ""
        try:
            registers = self.qmp.command("human-monitor-command", **{"command-line": "info registers"})
        except Failure:
            return ""
        saved = self.out / "registers-at-limit.txt"
        saved.write_text(registers)
        # x86-64's RIP=, AArch64's PC=, RISC-V's " pc  ".
        at = re.search(r"\b(?:RIP=|PC=|pc +)([0-9a-fA-F]+)", registers)
        return f"; the processor was at 0x{int(at.group(1), 16):X} then (its registers: {saved})" if at else ""

    def connect_qmp(self, wait=10.0):
        """The machine's QMP socket (qmp_options), waited for until QEMU ends or `wait` passes."""
        self.qmp = Qmp(run_socket(self.out, "qmp.sock"), self.qemu, wait)
        return self.qmp

    def screendump(self, path, device=None):
        """A PNG of the screen of QEMU's display `device` (a QOM id; None: the first console)."""
        arguments = {"filename": str(path), "format": "png"}
        if device:
            arguments["device"] = device
        self.qmp.command("screendump", **arguments)

    def press_enter(self):
        press_enter(self.serial_log)

    def send(self, line):
        """One qtest command; its reply, which must be OK."""
        self.qemu.stdin.write(line + "\n")
        reply = self.qemu.stdout.readline().strip()
        if not reply.startswith("OK"):
            raise Failure(f"qtest '{line}': {reply or 'QEMU ended'}")
        return reply

    def config_write(self, slot, offset, value):
        """A PCI configuration write to function 0 of `slot` through the x86 ports."""
        self.send(f"outl 0xcf8 {0x80000000 | slot << 11 | offset:#x}")
        self.send(f"outl 0xcfc {value:#x}")

    # ---- starting and stopping ----

    @contextmanager
    def started(self, cmd, **options):
        """QEMU running `cmd` (qemu_process) as this machine's, its QMP socket closed and QEMU
        stopped when the block ends."""
        with qemu_process(cmd, self.out, **options) as qemu:
            self.qemu = qemu
            try:
                yield qemu
            finally:
                if self.qmp:
                    self.qmp.close()
                    self.qmp = None

    def explain(self, failure):
        """Before a run's failure goes up: when QEMU has ended by itself, how it ended says more
        than what went missing (qemu_finished raises its own failure then)."""
        qemu = self.qemu
        if isinstance(failure, MachineGone):
            try:
                qemu.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        if qemu.poll() is not None and not isinstance(failure, Stopped):
            qemu_finished(qemu.returncode, self.stderr_path)
