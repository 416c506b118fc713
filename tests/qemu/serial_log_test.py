#!/usr/bin/env python3
"""The serial log as the harness reads it (machine.read_serial) from a firmware whose terminal
breaks every console line at the console's width, as RISC-V's does: a broken line joined again,
one that fills the width exactly and ends there, a line broken twice, Linux's own lines left as
they are, and nothing joined without a width."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "FirmwareHarness" / "qemu"))
from machine import read_serial  # noqa: E402

WIDTH = 10


def log(text):
    path = Path(tempfile.mkdtemp()) / "serial.log"
    path.write_bytes(text.replace("\n", "\r\n").encode("latin-1"))
    return path


class ReadSerialTest(unittest.TestCase):
    def test_a_line_the_terminal_broke_is_whole_again(self):
        self.assertEqual(read_serial(log("0123456789\nabc\nnext\n"), WIDTH).splitlines(),
                         ["0123456789abc", "next"])

    def test_a_line_that_fills_the_width_keeps_its_own_end(self):
        # The terminal's break after the tenth column, then the line's own: an empty rest.
        self.assertEqual(read_serial(log("0123456789\n\nnext\n"), WIDTH).splitlines(), ["0123456789", "next"])

    def test_a_line_broken_twice_is_one_line(self):
        self.assertEqual(read_serial(log("0123456789\n0123456789\nab\n"), WIDTH).splitlines(),
                         ["01234567890123456789ab"])

    def test_linux_lines_are_not_joined(self):
        # The kernel's line fills the width by chance; the firmware no longer writes the log.
        text = read_serial(log("0123456789\nabc\n[ 1.2] abc\n[ 1.3] d\n"), WIDTH)
        self.assertEqual(text.splitlines(), ["0123456789abc", "[ 1.2] abc", "[ 1.3] d"])

    def test_without_a_width_nothing_is_joined(self):
        self.assertEqual(read_serial(log("0123456789\nabc\n")).splitlines(), ["0123456789", "abc"])


if __name__ == "__main__":
    unittest.main()
