#!/usr/bin/env python3
"""Paths in QEMU's command line (FirmwareHarness/qemu/machine.py): option_value doubles the
commas of a value in an option of the form key=value,..., and the command lines of the runs,
built for a run folder and files whose paths hold commas, spaces, '=' and '%', give QEMU each
path whole: quoted where QEMU splits at commas, as it is where QEMU takes the text whole."""

import dataclasses
import os
import shutil
import sys
import tempfile
import types
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
HARNESS = Path(__file__).resolve().parents[2] / "FirmwareHarness" / "qemu"
sys.path.insert(0, str(HARNESS))
import machine  # noqa: E402

# The options whose value QEMU splits at single commas (QemuOpts), and what it takes whole.
SPLIT = {"-drive", "-chardev", "-device", "-machine", "-qmp", "-vnc", "-global"}
WHOLE = {"-L", "-bios", "-D", "-debugcon"}


def fields(value):
    """An option's value as QEMU reads key=value,...: a single comma ends a field, ",," is a
    comma inside one. The first field may be a bare value (q35, socket, unix:PATH)."""
    out, field, i = [], "", 0
    while i < len(value):
        if value.startswith(",,", i):
            field, i = field + ",", i + 2
        elif value[i] == ",":
            out, field, i = out + [field], "", i + 1
        else:
            field, i = field + value[i], i + 1
    return out + [field]


def options(cmd):
    """(option, value) for each option of the command line that takes a value."""
    return [(option, value) for option, value in zip(cmd, cmd[1:]) if option in SPLIT | WHOLE]


class OptionValueTest(unittest.TestCase):
    def test_commas_are_doubled_and_read_back_whole(self):
        cases = [
            ("/plain/path", "/plain/path"),
            ("/a,b", "/a,,b"),
            ("/a, b,c/d e", "/a,, b,,c/d e"),
            ("a,,b", "a,,,,b"),
            ("trailing,", "trailing,,"),
            (",", ",,"),
            ("", ""),
            (Path("/x,y/z.rom"), "/x,,y/z.rom"),
        ]
        for value, quoted in cases:
            with self.subTest(value=value):
                self.assertEqual(machine.option_value(value), quoted)
                self.assertEqual(fields(f"file={machine.option_value(value)},readonly=on"),
                                 [f"file={value}", "readonly=on"])


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="tav410-options-test-"))

    def tearDown(self):
        machine.remove_socket_folders()
        shutil.rmtree(self.work)

    def awkward(self, name):
        """A folder under the work folder whose path has a comma, a space, '=' and is over 200
        characters long."""
        path = self.work / name / "with, comma and=sign"
        while len(str(path)) < 210:
            path = path / ("folder, x " * 6)[:min(60, 210 - len(str(path)))]
        path.mkdir(parents=True, exist_ok=True)
        return path

    def card_run(self, profile, out, display=None):
        """The card run's command line in `out`, its firmware, disk, ROM and OpenSBI beside it,
        and the paths QEMU must get."""
        files = self.awkward("files")
        code, variables = files / "code,1.fd", files / "vars,1.fd"
        code.write_bytes(b"c")
        variables.write_bytes(b"v")
        bios, rom = files / "fw,dynamic.bin", files / "Tav410Dxe,copy.rom"
        profile = dataclasses.replace(profile, firmware=machine.Firmware(code, variables, debug_port=0x402, bios=bios))
        args = types.SimpleNamespace(profile=profile, display=display)
        cmd = machine.card_command(args, out, out / "disk, 1.img", out / "serial,log", "qemu", rom)
        paths = {
            "pflash 0": str(code), "pflash 1": str(out / "vars,1.fd"), "disk": str(out / "disk, 1.img"),
            "serial socket": str(machine.run_socket(out, "serial.sock")), "serial log": str(out / "serial,log"),
            "qmp socket": str(machine.run_socket(out, "qmp.sock")), "rom": str(rom), "bios": str(bios),
            "debug log": str(machine.debug_log(out)), "guest errors": str(out / "qemu.log"),
        }
        return cmd, paths

    def test_the_card_run_gives_qemu_every_path_whole(self):
        for profile in (machine.X86_64, machine.AARCH64):
            with self.subTest(profile=profile.name):
                out = self.awkward(f"out-{profile.name}")
                cmd, paths = self.card_run(profile, out)
                given = options(cmd)
                split = [fields(value) for option, value in given if option in SPLIT]
                found = {
                    "pflash 0": [f[-1] for f in split if "unit=0" in f],
                    "pflash 1": [f[-1] for f in split if "unit=1" in f],
                    "disk": [f[-1] for f in split if "format=raw" in f and "if=pflash" not in f],
                    "serial socket": [f[2] for f in split if f[0] == "socket"],
                    "serial log": [f[-1] for f in split if f[0] == "socket"],
                    "qmp socket": [f[0] for f in split if f[0].startswith("unix:")],
                    "rom": [f[-1] for f in split if f[0] == "tx410"],
                    "bios": [value for option, value in given if option == "-bios"],
                    "debug log": [value for option, value in given if option == "-debugcon"],
                    "guest errors": [value for option, value in given if option == "-D"],
                }
                keys = {"pflash 0": "file=", "pflash 1": "file=", "disk": "file=", "serial socket": "path=",
                        "serial log": "logfile=", "qmp socket": "unix:", "rom": "romfile=", "debug log": "file:"}
                for what, path in paths.items():
                    self.assertEqual(found[what], [keys.get(what, "") + path], what)
                # Nothing else of the folders' text is cut at a comma or keeps doubled commas.
                for option, value in given:
                    if option in SPLIT:
                        for field in fields(value):
                            if str(self.work) in field:
                                self.assertIn(field.split(str(self.work))[0], keys.values(), f"{option} {value}")
                                self.assertIn(str(self.work) + field.split(str(self.work), 1)[1], paths.values())
                    else:
                        self.assertNotIn(",,", value, f"{option} {value}")
                # -L folders are taken whole: the fetched ROM files' folders, as they are.
                folders = [value for option, value in given if option == "-L"]
                self.assertEqual(len(folders), len(profile.bios_paths))
                for value, folder in zip(folders, profile.bios_paths):
                    self.assertTrue(value.endswith("/" + folder), value)

    def test_a_display_and_an_accelerator_a_person_gave_are_one_value(self):
        out = self.awkward("out")
        os.environ["TAV410_QEMU_ACCEL"] = "kvm,x"
        try:
            cmd, _ = self.card_run(machine.X86_64, out, display="unix:/run/v,nc")
        finally:
            del os.environ["TAV410_QEMU_ACCEL"]
        given = dict(options(cmd))
        self.assertEqual(fields(given["-vnc"]), ["unix:/run/v,nc"])
        self.assertEqual(fields(given["-machine"]), ["q35", "accel=kvm,x"])

    def test_a_percent_sign_reaches_the_guest_error_log_through_a_link(self):
        # QEMU reads -D as a template: '%d' becomes its pid, another '%' is refused.
        for name in ("100%d", "50% off"):
            with self.subTest(folder=name):
                out = self.awkward(name)
                log = dict(options(self.card_run(machine.X86_64, out)[0]))["-D"]
                self.assertNotIn("%", log)
                self.assertEqual(Path(log).resolve(), (out / "qemu.log").resolve())
                self.assertLessEqual(len(os.fsencode(log)), machine.SOCKET_PATH_LIMIT)
        plain = self.awkward("plain")
        self.assertEqual(machine.log_file(plain / "qemu.log"), str(plain / "qemu.log"))


if __name__ == "__main__":
    unittest.main()
