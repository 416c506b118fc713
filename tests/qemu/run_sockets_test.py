#!/usr/bin/env python3
"""Where a run's sockets go (FirmwareHarness/qemu/machine.py: run_socket): a private folder of
the run outside the tree, short enough whatever $XDG_RUNTIME_DIR and $TMPDIR are, one folder
per run folder, gone when the harness ends; and the output folders check_output_folder
refuses."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
HARNESS = Path(__file__).resolve().parents[2] / "FirmwareHarness" / "qemu"
sys.path.insert(0, str(HARNESS))
import machine  # noqa: E402

# A harness process that asks for the sockets of two runs, and prints their paths and the
# folder's mode.
ASK = f"""
import os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, {str(HARNESS)!r})
import machine
for out in ("/x/run-a", "/x/run-a/", "/x/run-b"):
    for name in ("serial.sock", "qmp.sock"):
        path = machine.run_socket(out, name)
        print(path, oct(os.stat(path.parent).st_mode & 0o777))
"""


def ask(**environment):
    env = {key: value for key, value in os.environ.items() if key not in ("XDG_RUNTIME_DIR", "TMPDIR")}
    env.update(environment)
    result = subprocess.run([sys.executable, "-c", ASK], env=env, capture_output=True, text=True, check=True)
    return [(Path(path), mode) for path, mode in (line.split() for line in result.stdout.splitlines())]


class RunSocketsTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="tav410-sockets-test-"))

    def tearDown(self):
        subprocess.run(["rm", "-rf", str(self.work)], check=True)

    def deep(self, length):
        path = self.work
        while len(str(path)) < length:
            path = path / ("d" * min(60, length - len(str(path)) - 1))
        path.mkdir(parents=True)
        return str(path)

    def test_one_private_folder_per_run_in_the_runtime_folder_gone_at_the_end(self):
        runtime = self.deep(40)
        sockets = ask(XDG_RUNTIME_DIR=runtime)
        folders = {path.parent for path, _ in sockets}
        self.assertEqual(len(folders), 2, "one folder for /x/run-a (however written) and one for /x/run-b")
        for path, mode in sockets:
            self.assertEqual(path.parent.parent, Path(runtime))
            self.assertTrue(path.parent.name.startswith("tav410-"))
            self.assertEqual(mode, "0o700")
            self.assertLessEqual(len(os.fsencode(path)), machine.SOCKET_PATH_LIMIT)
        self.assertEqual([folder for folder in folders if folder.exists()], [], "left behind")

    def test_a_runtime_and_temporary_folder_too_deep_for_a_socket_give_way_to_tmp(self):
        too_deep = self.deep(120)
        for path, _ in ask(XDG_RUNTIME_DIR=too_deep, TMPDIR=too_deep):
            self.assertEqual(path.parent.parent, Path("/tmp"))
        tmpdir = self.deep(50)
        for path, _ in ask(XDG_RUNTIME_DIR=too_deep, TMPDIR=tmpdir):
            self.assertEqual(path.parent.parent, Path(tmpdir))

    def test_output_folders_too_long_for_the_runs_files_are_refused_naming_path_and_limit(self):
        def folder(length):
            """An absolute path of `length` bytes in names of at most 200."""
            path = ""
            while len(path) < length:
                path += "/" + "p" * min(200, length - len(path) - 1)
            return path

        longest = machine.MTOOLS_PATH_LIMIT - machine.RUN_FILES_DEPTH
        machine.check_output_folder(folder(longest))
        cases = [
            (folder(longest + 1), f"at most {machine.MTOOLS_PATH_LIMIT} bytes"),
            (folder(6000), f"at most {machine.MTOOLS_PATH_LIMIT} bytes"),
            ("/tmp/" + "n" * (machine.NAME_LIMIT + 1) + "/out", f"names of at most {machine.NAME_LIMIT} bytes"),
        ]
        for out, limit in cases:
            with self.assertRaises(machine.Failure) as refused:
                machine.check_output_folder(out)
            self.assertIn(out, str(refused.exception))
            self.assertIn(limit, str(refused.exception))

if __name__ == "__main__":
    unittest.main()
