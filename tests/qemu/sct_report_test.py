#!/usr/bin/env python3
"""The SCT key-file parser (FirmwareHarness/qemu/sct_report.py) on key files as the SCT writes
them: UTF-16 with a byte-order mark, CR LF, a device path with "|" in its text, every assertion
type, a case that did not finish, and the build folder taken out of the texts."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "FirmwareHarness" / "qemu"))
import sct_report  # noqa: E402

ENTRY = "431549C4-EC39-4995-BFB7-6CCB075BF1BE"
HEAD = (f"|HEAD|||0||31-12-2026|15:30:46|{ENTRY}|0x00010000|SetMode_Func|UEFI GraphicsOutput Protocol Black-Box Test|"
        "IHV\\ConsoleSupportTest\\GraphicsOutputProtocolTest|Acpi(PNP0A03,0)/Pci(1|0)")
BLACK = "B3A4939B-D00A-4DA7-AF6D-F3EECBF9990C"


def key_file(folder, name, lines):
    path = folder / name
    path.write_bytes("\r\n".join(lines + [""]).encode("utf-16"))  # Python writes the BOM
    return path


class SctReportTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())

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

    def test_sequence_entries_name_the_cases_a_run_must_have(self):
        sequence = self.folder / "X.seq"
        sequence.write_text(f"# comment\n[Test Case]\nRevision = 0x00010000\nGuid = {ENTRY.lower()}\n"
                            "Name = SetMode_Func\nOrder = 0x0\nIterations = 0x1\n")
        self.assertEqual(sct_report.sequence_entries(sequence), {ENTRY: "SetMode_Func"})


if __name__ == "__main__":
    unittest.main()
