"""The UEFI SCT (scripts/build-sct.sh) on the TX410 card, the driver from its ROM and no other
display: GraphicsOutput (the UEFI SCT's and the IHV SCT's), DriverBinding and ComponentName2,
in one boot; every failed assertion in the driver's instances fails the run, one in an instance
of a firmware driver (sct_report.split) is listed apart and fails nothing, and the table of
results is printed and kept in sct-results.md."""

import shutil
import subprocess

from checks import Expect, check_device_errors, check_log, forbidden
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


def sct_package(profile):
    return script_file(BUILD_SCT, "the SCT package", profile.edk2_arch)


def device_config(path, profile):
    """DeviceConfig.ini naming the card in the profile's slot."""
    path.write_text((SCT_FILES / "DeviceConfig.ini").read_text().replace("@SLOT@", f"{profile.card_slot:X}"))
    return path


def new_sct_disk(out, package, profile):
    """A FAT disk with startup-sct.nsh and the SCT package at \\SCT, with this project's
    sequence file and the device configuration of the profile's machine."""
    disk = out / "disk.img"
    files = {"startup.nsh": GUEST_FILES / "startup-sct.nsh",
             "SCT/Sequence/Tav410.seq": SCT_FILES / "Tav410.seq",
             "SCT/Data/DeviceConfig.ini": device_config(out / "DeviceConfig.ini", profile)}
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


def run(args, images, out):
    qemu = project_qemu(args)
    disk = new_sct_disk(out, sct_package(args.profile), args.profile)
    machine = Machine(out, images, args.profile.console_width)
    cmd = card_command(args, out, disk, machine.serial_log, qemu, images.find("Tav410Dxe.rom"))
    results = run_sct(machine, cmd, disk, args.timeout, args.profile)
    check_device_errors(out)
    write_table(out, "The UEFI SCT on the TX410 card (Tav410Dxe from its option ROM)", results, DRIVER_NAME)
    ran = {r.entry for r in results}
    missing = [name for guid, name in sct_report.sequence_entries(SCT_FILES / "Tav410.seq").items() if guid not in ran]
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
