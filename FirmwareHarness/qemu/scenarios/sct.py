"""The UEFI SCT (scripts/build-sct.sh) on the TX410 card, the driver from its ROM and no other
display: GraphicsOutput (the UEFI SCT's and the IHV SCT's), DriverBinding and ComponentName2,
in one boot; every failed assertion in the driver's instances fails the run, one in an instance
of a firmware driver (sct_report.split) is listed apart and fails nothing, and the table of
results is printed and kept in sct-results.md. Where the table gives the cell a device of the
firmware's (matrix.Cell.sct_firmware_device), a second boot runs the ComponentName2 cases on
that device alone and must show the firmware's failures the cell expects."""

import shutil
import subprocess
from dataclasses import dataclass

from checks import Expect, check_device_errors, check_log, forbidden
import matrix
from machine import GUEST_FILES, SCRIPTS, Failure, Machine, card_command, make_fat_image, project_qemu, script_file
import sct_report

BUILD_SCT = SCRIPTS / "build-sct.sh"
SCT_FILES = GUEST_FILES / "sct"
# The folders the framework expects beside SCT.efi, even when empty ("Cannot do the
# operations. Status - Not Found" without them).
SCT_FOLDERS = ("Support", "Data", "Test", "Sequence", "Proxy", "Report", "Dependency", "Application")
REPORT = "Tav410.csv"
# What the driver's ComponentName2 answers GetDriverName with (Tav410ComponentName.cpp): the
# instances of any other name are the firmware's.
DRIVER_NAME = "Tavrel TX410 GOP Driver"
# The ComponentName2 cases, which read every instance's driver name: with the card left out of
# DeviceConfig.ini every instance they test is named, and so the firmware's.
NAME_CASES = ("GetDriverName_Func", "GetControllerName_Func", "GetDriverName_Conf", "GetControllerName_Conf")


@dataclass(frozen=True)
class FirmwareDevice:
    """A device of QEMU's whose firmware driver fails the ComponentName2 cases: the IHV cases
    test a driver only when DeviceConfig.ini names a device it manages, so the second boot puts
    it in the slot after the card and names it alone. `failures` are the assertions (GUID, what)
    the run expects in `driver`'s instances; a run without one of them fails, so that the
    firmware's share stays exercised."""

    device: str  # QEMU's -device
    driver: str  # the name its ComponentName2 instance reads
    failures: tuple


FIRMWARE_DEVICES = {
    # Debian 13's OVMF: VirtioKeyboardDxe's GetControllerName answers EFI_SUCCESS for a NULL
    # controller and for one it does not manage.
    "virtio-keyboard": FirmwareDevice("virtio-keyboard-pci", "Virtio Keyboard Driver", (
        ("C38A85AF-2D0A-4BFA-8F44-A247F1FD7B94", "GetControllerName with a NULL ControllerHandle"),
        ("95C8BFD8-C67C-411E-9395-4328012C0766", "GetControllerName with an irrelevant ControllerHandle"))),
}


def sct_package(profile):
    return script_file(BUILD_SCT, "the SCT package", profile.edk2_arch)


def device_config(path, profile, slot=None):
    """DeviceConfig.ini naming the card in the profile's slot, or the device in `slot`."""
    text = (SCT_FILES / "DeviceConfig.ini").read_text()
    if slot is not None:
        text = text.replace("DeviceType = Video", "DeviceType = Other")
    path.write_text(text.replace("@SLOT@", f"{profile.card_slot if slot is None else slot:X}"))
    return path


def name_sequence(path):
    """The sequence's ComponentName2 cases alone."""
    blocks = (SCT_FILES / "Tav410.seq").read_text().split("[Test Case]")
    kept = [block for block in blocks[1:] if any(f"Name = {name}\n" in block for name in NAME_CASES)]
    path.write_text(blocks[0] + "".join("[Test Case]" + block for block in kept))
    return path


def new_sct_disk(out, package, profile, sequence=None, config=None):
    """A FAT disk with startup-sct.nsh and the SCT package at \\SCT, with this project's
    sequence file (or `sequence`) and the device configuration of the profile's machine (or
    `config`)."""
    disk = out / "disk.img"
    files = {"startup.nsh": GUEST_FILES / "startup-sct.nsh",
             "SCT/Sequence/Tav410.seq": sequence or SCT_FILES / "Tav410.seq",
             "SCT/Data/DeviceConfig.ini": config or device_config(out / "DeviceConfig.ini", profile)}
    for path in sorted(package.rglob("*")):
        if path.is_file():
            files["SCT/" + path.relative_to(package).as_posix()] = path
    make_fat_image(disk, files)
    for folder in SCT_FOLDERS:
        subprocess.run(["mmd", "-D", "s", "-i", str(disk), "::SCT/" + folder],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return disk


def run_sct(machine, cmd, disk, timeout, profile):
    """Boots the machine, waits for the SCT to end, copies its logs off the disk and returns
    the parsed results."""
    out = machine.out
    text, seen, elapsed = machine.run(cmd, timeout, milestones={"the SCT": "TAV410-SCT: start",
                                                                "the sequence's end": "TAV410-SCT: sequence done"})
    check_log(text, [Expect(r"TAV410-SCT: start", "the shell ran startup.nsh")], forbidden(profile))
    # The report on the disk says the sequence ran to its end and SCT.efi -g after it, where the
    # serial console may not: RISC-V's firmware gives the console back to the serial port
    # no more once the IHV DriverBinding cases have disconnected every handle.
    (out / REPORT).unlink(missing_ok=True)
    subprocess.run(["mcopy", "-n", "-i", str(disk), "::SCT/Report/" + REPORT, str(out / REPORT)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not (out / REPORT).is_file():
        raise Failure(f"the SCT wrote no report (\\SCT\\Report\\{REPORT}): the sequence did not run to its end")
    print(f"ok: the SCT ran the sequence to its end and wrote its report ({out / REPORT})")
    if "TAV410-SCT: report done" not in text:
        print("NOTE the serial console stayed silent after the SCT's cases; the report on the disk shows they ended")
    logs = out / "Log"
    shutil.rmtree(logs, ignore_errors=True)
    subprocess.run(["mcopy", "-s", "-n", "-i", str(disk), "::SCT/Log", str(out)], check=True,
                   stdout=subprocess.DEVNULL)
    results = sct_report.read_logs(logs)
    if not results:
        raise Failure(f"the SCT left no key file (.ekl) under {logs}")
    seconds = seen["the sequence's end"] - seen["the SCT"] if len(seen) == 2 else elapsed
    print(f"sct: the sequence ran for {seconds:.0f} s")
    return results


def write_table(out, title, results, driver_name=None):
    table = sct_report.markdown(results, driver_name)
    print(f"--- {title}\n{table}")
    (out / "sct-results.md").write_text(f"# {title}\n\n{table}\n")


def missing_entries(results, sequence):
    ran = {r.entry for r in results}
    return [name for guid, name in sct_report.sequence_entries(sequence).items() if guid not in ran]


def absent_failures(probe, firmware):
    """What of the failures `probe` expects the firmware's case runs do not show, each in its
    driver's instances."""
    seen = {(driver, guid) for driver, where, guid, words in sct_report.failures(firmware)}
    return [what for guid, what in probe.failures if (probe.driver, guid) not in seen]


def firmware_name(args):
    """The firmware's column in the table (the sct-card run has no strictnx cell)."""
    if args.code:
        return "own"
    return args.firmware or args.profile.releases()[0]


def run_firmware_device(args, images, out, qemu, name):
    """The second boot: the firmware's device in the slot after the card, only the
    ComponentName2 cases, DeviceConfig.ini naming that device alone. Returns the lines the run
    ends with."""
    probe = FIRMWARE_DEVICES[name]
    folder = out / name
    folder.mkdir(exist_ok=True)
    slot = args.profile.card_slot + 1
    sequence = name_sequence(folder / "Tav410.seq")
    config = device_config(folder / "DeviceConfig.ini", args.profile, slot)
    disk = new_sct_disk(folder, sct_package(args.profile), args.profile, sequence, config)
    machine = Machine(folder, images, args.profile.console_width)
    cmd = card_command(args, folder, disk, machine.serial_log, qemu, images.find("Tav410Dxe.rom"))
    cmd += ["-device", f"{probe.device},addr={slot:#x}"]
    print(f"sct: a second boot with {probe.device} at 00:{slot:02x}.0, the ComponentName2 cases on it alone")
    results = run_sct(machine, cmd, disk, args.timeout, args.profile)
    write_table(folder, f"The ComponentName2 cases on {probe.device} (the firmware's {probe.driver})", results,
                DRIVER_NAME)
    missing = missing_entries(results, sequence)
    if missing:
        raise Failure(f"test cases of the {name} boot with no key file: {', '.join(missing)}")
    for line in sct_report.summary(results, DRIVER_NAME):
        print(f"sct: {name}: {line}")
    driver, firmware = sct_report.split(results, DRIVER_NAME)
    if not any(r.driver == probe.driver for r in firmware):
        raise Failure(f"no ComponentName2 instance of the SCT's is named {probe.driver!r}: {probe.device} "
                      "did not bring its driver into the cases")
    failed = sum(case.failed for case in driver)
    if failed:
        raise Failure(f"{failed} failed assertion(s) of the SCT in the {name} boot on instances no other "
                      "driver's name names (above)")
    absent = absent_failures(probe, firmware)
    if absent:
        raise Failure(f"the firmware's {probe.driver} no longer fails what this run expects of it: "
                      f"{', '.join(absent)}; the firmware's share of the SCT is not exercised (update "
                      f"FIRMWARE_DEVICES in {__name__})")
    return [f"ok: the firmware's {probe.driver} fails the SCT's {what}, as expected" for _, what in probe.failures]


def run(args, images, out):
    qemu = project_qemu(args)
    disk = new_sct_disk(out, sct_package(args.profile), args.profile)
    machine = Machine(out, images, args.profile.console_width)
    cmd = card_command(args, out, disk, machine.serial_log, qemu, images.find("Tav410Dxe.rom"))
    results = run_sct(machine, cmd, disk, args.timeout, args.profile)
    check_device_errors(out)
    write_table(out, "The UEFI SCT on the TX410 card (Tav410Dxe from its option ROM)", results, DRIVER_NAME)
    missing = missing_entries(results, SCT_FILES / "Tav410.seq")
    if missing:
        # An IHV case selects its devices by DeviceConfig.ini and passes silently without one.
        raise Failure(f"test cases of the sequence with no key file: {', '.join(missing)}")
    unfinished = [f"{r.name} #{r.instance}" for r in results if not r.finished]
    if unfinished:
        raise Failure(f"test cases that did not return to the SCT: {', '.join(unfinished)}")
    for line in sct_report.summary(results, DRIVER_NAME):
        print(f"sct: {line}")
    if not any(r.driver == DRIVER_NAME for r in results):
        # Else, were the driver renamed, its own instances would count as the firmware's.
        raise Failure(f"no ComponentName2 instance of the SCT's is named {DRIVER_NAME!r}")
    driver, firmware = sct_report.split(results, DRIVER_NAME)
    failed = sum(case.failed for case in driver)
    if failed:
        raise Failure(f"{failed} failed assertion(s) of the SCT in the driver's instances on the TX410 card (above)")
    theirs = sum(case.failed for case in firmware)
    if theirs:
        print(f"NOTE {theirs} failed assertion(s) in the firmware's own drivers' instances (above), not held "
              "against this run")
    print(f"ok: the SCT on the TX410 card, the driver's instances: {sct_report.totals(driver)}")
    cell = matrix.RUNS["sct-card"].cell(args.arch, firmware_name(args))
    if cell is not None and cell.sct_firmware_device:
        for line in run_firmware_device(args, images, out, qemu, cell.sct_firmware_device):
            print(line)
