#!/usr/bin/env python3
"""The driver's constants as the harness reads them (FirmwareHarness/qemu/machine.py: Images,
Constants): the build's harness-constants.json says what the driver's headers say, and a
missing, broken or stale file is refused naming the build target that writes it."""

import argparse
import hashlib
import json
import re
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
CHECKOUT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(CHECKOUT / "FirmwareHarness" / "qemu"))
import machine  # noqa: E402

IMAGES = None


class BuildsConstantsTest(unittest.TestCase):
    def test_the_build_s_file_is_fresh_and_says_what_the_headers_say(self):
        constants = machine.Images(IMAGES, machine.X86_64).constants
        header = (CHECKOUT / "OptionRomPkg/Tavrel410Dxe/Tav410.h").read_text()
        self.assertEqual(constants.version, re.search(r'#define TAV410_VERSION_TEXT "([^"]+)"', header).group(1))
        register_list = (CHECKOUT / "Hardware/Tx410/Tx410RegisterList.h").read_text()
        for name, place in re.findall(r"REGISTER\((\w+), (0x[0-9A-F]+), ", register_list):
            table = constants.registers if len(place) == 8 else constants.hdmi_registers
            self.assertEqual(table[name], int(place, 16), name)
        diagnostics = (CHECKOUT / "OptionRomPkg/Tavrel410Dxe/Tav410Diagnostics.h").read_text()
        for name, number in re.findall(r"SITE\(Line, (\w+), (\d+),", diagnostics):
            self.assertEqual(constants.start_lines()[name], int(number))


class RefusedConstantsTest(unittest.TestCase):
    def refusal(self, text):
        with tempfile.TemporaryDirectory() as folder:
            if text is not None:
                (Path(folder) / machine.CONSTANTS_FILE).write_text(text)
            with self.assertRaises(machine.Failure) as refused:
                machine.Images(Path(folder), machine.X86_64).constants
            return str(refused.exception)

    def test_missing_broken_or_stale_names_the_target(self):
        fresh = json.loads((IMAGES / machine.CONSTANTS_FILE).read_text())
        source = "OptionRomPkg/Tavrel410Dxe/Tav410.h"
        stale = dict(fresh, sources={source: hashlib.sha256(b"another header").hexdigest()})
        incomplete = {key: value for key, value in fresh.items() if key != "registers"}
        cases = [
            ("missing", None, "no "),
            ("not JSON", "{", "cannot be read"),
            ("stale", json.dumps(stale), f"is stale: {source} has changed since it was written"),
            ("incomplete", json.dumps(incomplete), "has no 'registers'"),
        ]
        for what, text, said in cases:
            with self.subTest(what):
                message = self.refusal(text)
                self.assertIn(said, message)
                self.assertIn(f"build the target {machine.CONSTANTS_TARGET}", message)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--images", required=True, type=Path)
    args, rest = parser.parse_known_args()
    IMAGES = args.images
    unittest.main(argv=[sys.argv[0], *rest])
