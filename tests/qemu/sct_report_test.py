#!/usr/bin/env python3
"""The SCT key-file parser (FirmwareHarness/qemu/sct_report.py) on key files as the SCT writes
them: UTF-16 with a byte-order mark, CR LF, a device path with "|" in its text, every assertion
type, a case that did not finish, and the build folder taken out of the texts; and whose each
case run is, the driver's or the firmware's, by the driver names its ComponentName2 cases read;
and the firmware's failures a run expects (scenarios/sct.py), which it must find in the named
driver's instances."""

import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "FirmwareHarness" / "qemu"))
import sct_report  # noqa: E402
from scenarios import sct  # noqa: E402

ENTRY = "431549C4-EC39-4995-BFB7-6CCB075BF1BE"
HEAD = (f"|HEAD|||0||31-12-2026|15:30:46|{ENTRY}|0x00010000|SetMode_Func|UEFI GraphicsOutput Protocol Black-Box Test|"
        "IHV\\ConsoleSupportTest\\GraphicsOutputProtocolTest|Acpi(PNP0A03,0)/Pci(1|0)")
BLACK = "B3A4939B-D00A-4DA7-AF6D-F3EECBF9990C"

OURS = "Tavrel TX410 GOP Driver"
NAME2 = "IHV\\DriverModelTest\\ComponentName2ProtocolTest"
DRIVER_NAME_ENTRY = "E7D8507F-E83E-45F6-A4D3-32395C5A61CC"
CONTROLLER_NAME_ENTRY = "D7F63771-3820-4B9E-9CC3-A1BD9AE63A56"
NULL_HANDLE = "C38A85AF-2D0A-4BFA-8F44-A247F1FD7B94"


def head(entry, name, category):
    return f"|HEAD|||0||03-01-2027|14:49:26|{entry}|0x00010000|{name}|Test|{category}|No device path"


def driver_name_lines(name, status="Success"):
    """GetDriverName_Func's key file on one ComponentName2 instance, the name it read."""
    return [head(DRIVER_NAME_ENTRY, "GetDriverName_Func", NAME2),
            f"327AA49D-4A8B-4101-8B0D-923233FC09E5:{'PASS' if status == 'Success' else 'FAILURE'}|GetDriverName:"
            f"x.c:186: LangIndex - 0, Language - en, DriverName - {name}, Status - {status}", "|TERM|"]


def null_handle_failure():
    """GetControllerName_Conf's key file with the check a firmware driver fails on 2025.02."""
    return [head(CONTROLLER_NAME_ENTRY, "GetControllerName_Conf", NAME2),
            f"{NULL_HANDLE}:FAILURE|GetControllerName() returns EFI_INVALID_PARAMETER with a NULL ControllerHandle:"
            "x.c:501: Language - en, Status - Success, NULL", "|TERM|"]


def key_file(folder, name, lines):
    path = folder / name
    path.write_bytes("\r\n".join(lines + [""]).encode("utf-16"))  # Python writes the BOM
    return path


class SctReportTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def test_counts_and_findings_of_one_case_run(self):
        key_file(self.folder, f"SetMode_Func_1_0_{ENTRY}.ekl", [
            HEAD,
            "95A44702-CEA0-480F-9F84-E24C17BF4779:PASS|EFI_GRAPHICS_OUTPUT_PROTOCOL.SetMode - mode 0:"
            "/root/.cache/tav410/sct/X64-0/ws/SctPkg/TestCase/Function.c:505:Status:Success",
            f"{BLACK}:FAILURE|EFI_GRAPHICS_OUTPUT_PROTOCOL.SetMode - SetMode() Function Test:"
            "/root/.cache/tav410/sct/X64-0/ws/SctPkg/TestCase/Function.c:639, The visible portions of the output "
            "screen should be black",
            "9BBEED85-C5F3-4A7E-A94D-6A88115C897B:WARNING|Start() service returns EFI_OUT_OF_RESOURCES:x.c:1",
            "|TERM|0000|31-12-2026|15:30:47|0 00:00:01",
        ])
        [run] = sct_report.read_logs(self.folder)
        self.assertEqual((run.name, run.entry, run.instance, run.device_path),
                         ("SetMode_Func", ENTRY, 1, "Acpi(PNP0A03,0)/Pci(1|0)"))
        self.assertEqual((run.passed, run.failed, run.warned, run.finished), (1, 1, 1, True))
        self.assertEqual(run.findings[0], ("FAILURE", BLACK, "EFI_GRAPHICS_OUTPUT_PROTOCOL.SetMode - SetMode() Function "
                                           "Test:SctPkg/TestCase/Function.c:639, The visible portions of the output "
                                           "screen should be black"))
        table = sct_report.markdown([run])
        self.assertIn("| IHV GraphicsOutput SetMode_Func | 1 | Acpi(PNP0A03,0)/Pci(1\\|0) | 1 | 1 | 1 |", table)
        self.assertIn(f"| FAILURE | {BLACK} | 1 |", table)

    def test_a_case_cut_short_and_a_file_that_is_no_key_file(self):
        key_file(self.folder, f"SetMode_Func_0_0_{ENTRY}.ekl", [HEAD, f"{BLACK}:PASS|black:x.c:1"])
        key_file(self.folder, f"SetMode_Func_0_0_{ENTRY}.log", ["SetMode_Func", f"{BLACK}:FAILURE|not a key file"])
        [run] = sct_report.read_logs(self.folder)
        self.assertFalse(run.finished)
        self.assertIn("SetMode_Func (did not finish)", sct_report.markdown([run]))
        self.assertEqual(sct_report.totals([run]), "1 passed, 0 failed, 0 warnings in 1 case runs")

    def test_a_failure_is_the_firmware_s_only_in_an_instance_another_driver_names(self):
        # Instance 0 the firmware's driver, 1 ours, each failing GetControllerName; DriverBinding's
        # instance, which no case names, failing too.
        key_file(self.folder, f"GetDriverName_Func_0_0_{DRIVER_NAME_ENTRY}.ekl",
                 driver_name_lines("Virtio Keyboard Driver"))
        key_file(self.folder, f"GetDriverName_Func_1_0_{DRIVER_NAME_ENTRY}.ekl", driver_name_lines(OURS))
        key_file(self.folder, f"GetControllerName_Conf_0_0_{CONTROLLER_NAME_ENTRY}.ekl", null_handle_failure())
        key_file(self.folder, f"GetControllerName_Conf_1_0_{CONTROLLER_NAME_ENTRY}.ekl", null_handle_failure())
        binding = "50DE666C-EE1A-4F22-94CA-92D4AFADD258"
        key_file(self.folder, f"DriverBinding_Func_0_0_{binding}.ekl", [
            head(binding, "DriverBinding_Func", "IHV\\DriverModelTest\\DriverBindingProtocolTest"),
            "8B026226-E3B9-4DEE-B1B3-DCB5B6CE2D4D:FAILURE|Start() returned an unexpected status:x.c:469", "|TERM|"])
        runs = sct_report.read_logs(self.folder)
        driver, firmware = sct_report.split(runs, OURS)
        self.assertEqual(sorted((r.name, r.instance, r.driver) for r in firmware),
                         [("GetControllerName_Conf", 0, "Virtio Keyboard Driver"),
                          ("GetDriverName_Func", 0, "Virtio Keyboard Driver")])
        self.assertEqual(sorted((r.name, r.instance, r.failed) for r in driver),
                         [("DriverBinding_Func", 0, 1), ("GetControllerName_Conf", 1, 1), ("GetDriverName_Func", 1, 0)])
        lines = sct_report.summary(runs, OURS)
        self.assertEqual(lines[:3], [
            "all instances: 2 passed, 3 failed, 0 warnings in 5 case runs",
            f"the driver's ({OURS}): 1 passed, 2 failed, 0 warnings in 3 case runs "
            "(1 of them on instances no driver name names, counted as the driver's)",
            "the firmware's: 1 passed, 1 failed, 0 warnings in 2 case runs (Virtio Keyboard Driver)"])
        self.assertEqual(lines[3:], [
            f"the firmware's failure: Virtio Keyboard Driver: IHV ComponentName2 GetControllerName_Conf #0: "
            f"{NULL_HANDLE} GetControllerName() returns EFI_INVALID_PARAMETER with a NULL ControllerHandle:x.c:501: "
            "Language - en, Status - Success, NULL"])
        table = sct_report.markdown(runs, OURS)
        self.assertIn("| **The driver's** | | | **1** | **2** | **0** |", table)
        self.assertIn("| **The firmware's** | | | **1** | **1** | **0** |", table)

    def test_an_instance_without_one_sure_name_counts_as_the_driver_s(self):
        # An instance the logs do not name for sure may be ours: with no name read, or two
        # names for it, its failures fail the run.
        unnamed = {"GetDriverName failed": [driver_name_lines("Virtio Keyboard Driver", status="Unsupported")],
                   "two names": [driver_name_lines("Virtio Keyboard Driver"), driver_name_lines(OURS)]}
        for what, name_files in unnamed.items():
            with self.subTest(what):
                folder = self.folder / what.replace(" ", "-")
                folder.mkdir()
                for iteration, lines in enumerate(name_files):
                    key_file(folder, f"GetDriverName_Func_0_{iteration}_{DRIVER_NAME_ENTRY}.ekl", lines)
                key_file(folder, f"GetControllerName_Conf_0_0_{CONTROLLER_NAME_ENTRY}.ekl", null_handle_failure())
                runs = sct_report.read_logs(folder)
                driver, firmware = sct_report.split(runs, OURS)
                self.assertEqual(firmware, [])
                self.assertEqual([r.driver for r in driver], [""] * len(runs))
                self.assertEqual(sum(r.failed for r in driver), sum(r.failed for r in runs))

    def test_the_expected_firmware_failures_count_only_in_their_driver_s_instances(self):
        probe = sct.FIRMWARE_DEVICES["virtio-keyboard"]
        self.assertIn(NULL_HANDLE, [guid for guid, what in probe.failures])
        # Instance 0 is the keyboard's driver, 1 another firmware driver; the NULL-handle failure
        # in one of them, never the irrelevant-handle one.
        cases = {"in the keyboard's driver": (0, ["GetControllerName with an irrelevant ControllerHandle"]),
                 "in another driver": (1, [what for guid, what in probe.failures])}
        for what, (instance, absent) in cases.items():
            with self.subTest(what):
                folder = self.folder / what.replace(" ", "-")
                folder.mkdir()
                key_file(folder, f"GetDriverName_Func_0_0_{DRIVER_NAME_ENTRY}.ekl", driver_name_lines(probe.driver))
                key_file(folder, f"GetDriverName_Func_1_0_{DRIVER_NAME_ENTRY}.ekl",
                         driver_name_lines("Console Splitter Driver"))
                key_file(folder, f"GetControllerName_Conf_{instance}_0_{CONTROLLER_NAME_ENTRY}.ekl",
                         null_handle_failure())
                driver, firmware = sct_report.split(sct_report.read_logs(folder), OURS)
                self.assertEqual(sct.absent_failures(probe, firmware), absent)

    def test_sequence_entries_name_the_cases_a_run_must_have(self):
        sequence = self.folder / "X.seq"
        sequence.write_text(f"# comment\n[Test Case]\nRevision = 0x00010000\nGuid = {ENTRY.lower()}\n"
                            "Name = SetMode_Func\nOrder = 0x0\nIterations = 0x1\n")
        self.assertEqual(sct_report.sequence_entries(sequence), {ENTRY: "SetMode_Func"})


if __name__ == "__main__":
    unittest.main()
