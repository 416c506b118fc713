#!/usr/bin/env python3
"""The strict firmware's checks (FirmwareHarness/qemu/strict_firmware.py) on logs shaped as the
firmware writes them: a run whose own checks passed still fails on a debug log that is
missing, empty or cut short, and on a fault in either log, shown with the lines around it; a
page fault on a guard page or on page 0 is named so, with the image it happened in."""

import sys
import tempfile
import time
import types
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "FirmwareHarness" / "qemu"))
import machine  # noqa: E402
import strict_firmware  # noqa: E402
from machine import AARCH64, X86_64, Failure  # noqa: E402

# A machine that halts: it answers QMP's greeting, writes its serial and debug logs, and then
# does nothing more, as a firmware that loops after an exception dump or an ASSERT.
HALTING_MACHINE = r"""
import socket, sys, time
qmp, serial, debug, serial_text, debug_text = sys.argv[1:6]
server = socket.socket(socket.AF_UNIX)
server.bind(qmp)
server.listen(1)
open(serial, "w").write(serial_text)
if debug_text:
    open(debug, "w").write(debug_text)
qmp_file = server.accept()[0].makefile("rwb")
qmp_file.write(b'{"QMP": {}}\n')
qmp_file.flush()
qmp_file.readline()
qmp_file.write(b'{"return": {}}\n')
qmp_file.flush()
time.sleep(120)
"""

BOOT = [
    "[Security] 3rd party image[CD49FE0] can be loaded after EndOfDxe: PciRoot(0x0)/Pci(0x1,0x0)/Offset(0x0,0x41FF).",
    "InstallProtocolInterface: 5B1B31A1-9562-11D2-8E3F-00A0C969723B DA29EA0",
    "Loading driver at 0x0000CC32000 EntryPoint=0x0000CC35E1C ",
    "ProtectUefiImageCommon - 0xDA29EA0",
    "  - 0x000000000CC32000 - 0x0000000000007000",
]
SECTIONS = [
    "SetUefiImageMemoryAttributes - 0x000000000CC32000 - 0x0000000000001000 (0x0000000000004008)",
    "SetUefiImageMemoryAttributes - 0x000000000CC33000 - 0x0000000000004000 (0x0000000000020008)",
    "SetUefiImageMemoryAttributes - 0x000000000CC37000 - 0x0000000000002000 (0x0000000000004008)",
]
SHELL = [
    "Loading driver at 0x0000D734000 EntryPoint=0x0000D745CB4 BdsDxe.efi",
    "[Bds]Booting EFI Internal Shell",
]
BOOT = BOOT + SECTIONS + SHELL
POWER_OFF = ["FSOpen: Open '\\' Success", "DXE ResetSystem2: ResetType Shutdown, Call Depth = 1."]
HAND_OFF = ["FSOpen: Open '\\vmlinuz.efi' Success", "FSOpen: Open 'initrd.img' Success",
            "SetUefiImageMemoryAttributes - 0x000000000F2E4000 - 0x0000000000009000 (0x0000000000000008)"]


def page_fault(address, rip_image="CC32000"):
    return [
        "  6A 0000000A D - -  1  - Graphics Console Driver             GraphicsConsoleDxe",
        "  6B!!!! X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000000 !!!!",
        "ExceptionData - 0000000000000002  I:0 R:0 U:0 W:1 P:0 PK:0 SS:0 SGX:0",
        "RIP  - 000000000CC34599, CS  - 0000000000000038, RFLAGS - 0000000000000206",
        f"CR0  - 0000000080010033, CR2 - {address:016X}, CR3 - 000000000F401000",
        f"!!!! Find image based on IP(0xCC34599) (No PDB)  (ImageBase=000000000{rip_image}, "
        "EntryPoint=000000000CC35E1C) !!!!",
    ]


# AArch64's firmware writes its debug log and its dumps to the serial console; it says each
# load twice.
AARCH64_BOOT = [
    "[Security] 3rd party image[0] can be loaded after EndOfDxe: PciRoot(0x0)/Pci(0x2,0x0)/Offset(0x0,0x4BFF).",
    "Loading driver at 0x0005DD10000 EntryPoint=0x0005DD14330",
    "Loading driver at 0x0005DD10000 EntryPoint=0x0005DD14330 ",
    "ProtectUefiImageCommon - 0x5DD22E98",
    "  - 0x000000005DD10000 - 0x0000000000008000",
    "SetUefiImageMemoryAttributes - 0x000000005DD10000 - 0x0000000000001000 (0x0000000000004008)",
    "SetUefiImageMemoryAttributes - 0x000000005DD11000 - 0x0000000000005000 (0x0000000000020008)",
    "SetUefiImageMemoryAttributes - 0x000000005DD16000 - 0x0000000000002000 (0x0000000000004008)",
    "Loading driver at 0x0005D11F000 EntryPoint=0x0005D12A000 Shell.efi",
    "  - 0x000000005D11F000 - 0x0000000000070000",
]


def synchronous_exception(pc, esr, far):
    return [
        "TAV410-SHELL: drivers",
        f"Synchronous Exception at 0x{pc:016X}",
        f"PC 0x{pc:012X}",
        "PC 0x00005E28C2D8 (0x00005E288000+0x000042D8) [ 1] GraphicsConsoleDxe.dll",
        "  X0 0x000000005DD69CC8   X1 0x0000000000000002   X2 0x0000000000000000   X3 0x0000000000003E80",
        "  V0 0xAFAFAFAFAFAFAFAF AFAFAFAFAFAFAFAF   V1 0x0000000000240000 0200000000400000",
        f"  SP 0x00000000478240D0  ELR 0x{pc:016X}  SPSR 0x60000205  FPSR 0x00000000",
        f" ESR 0x{esr:08X}          FAR 0x{far:016X}",
        "Data abort: Access flag fault, third level",
        "Stack dump:",
        "> 00000478240D0: 0000000000003000 0000000000000500 0000000000000004 000000000000050F",
        "Recursive exception occurred while dumping the CPU state",
    ]


def text(lines):
    return "".join(f"{line}\r\n" for line in lines)


class StrictRunTest(unittest.TestCase):
    """The wrapper around a run whose own checks pass, on the logs it leaves."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.out = Path(folder.name)
        self.firmware = strict_firmware.strict_profile
        strict_firmware.strict_profile = lambda profile: profile

    def tearDown(self):
        strict_firmware.strict_profile = self.firmware

    def run_with(self, name, serial, debug):
        def passes(args, images, out):
            (out / "serial.log").write_text(text(serial))
            if debug is not None:
                (out / "debug.log").write_bytes(debug.encode())
        args = types.SimpleNamespace(profile=X86_64)
        strict_firmware.run(name, types.SimpleNamespace(run=passes), args, None, self.out)

    def failure(self, name, serial, debug):
        with self.assertRaises(Failure) as caught:
            self.run_with(name, serial, debug)
        return str(caught.exception)

    def test_complete_logs_pass(self):
        self.run_with("device", ["TAV410-SHELL: done"], text(BOOT + POWER_OFF))
        self.run_with("linux", ["TAV410-INIT: poweroff"], text(BOOT + HAND_OFF))

    def test_debug_log_missing_empty_or_cut_short_fails_and_says_so(self):
        cases = [
            ("device", None, "the firmware's debug log is missing"),
            ("device", "", "the firmware's debug log is empty"),
            ("device", text(BOOT + POWER_OFF)[:-30], "cut short: its last line stops mid-way"),
            ("device", text(BOOT), "cut short: it does not end with the shell's power-off"),
            ("sct-card", text(BOOT + HAND_OFF), "cut short: it does not end with the shell's power-off"),
            # The probe's own image unloaded looks like the hand-off, but the kernel never came.
            ("linux", text(BOOT + HAND_OFF[2:]), "cut short: it does not end with the kernel's ExitBootServices"),
            ("linux", text(BOOT + POWER_OFF), "cut short: it does not end with the kernel's ExitBootServices"),
        ]
        for name, debug, said in cases:
            with self.subTest(name=name, said=said):
                self.assertIn(said, self.failure(name, ["TAV410-SHELL: done"], debug))

    def test_an_image_from_the_cards_rom_not_mapped_by_section_fails(self):
        unprotected = [line for line in BOOT if line not in SECTIONS]
        said = self.failure("device", ["TAV410-SHELL: done"], text(unprotected + POWER_OFF))
        self.assertIn("did not map the image it started from the card's ROM by section", said)
        # Code left writable is no protection either.
        writable = [line.replace("(0x0000000000020008)", "(0x0000000000000008)") for line in BOOT]
        self.assertIn("by section", self.failure("device", ["TAV410-SHELL: done"], text(writable + POWER_OFF)))

    def test_guard_page_fault_in_the_serial_log_is_named_and_shown_with_its_dump(self):
        said = self.failure("device", ["TAV410-SHELL: drivers"] + page_fault(0xCAD1000), text(BOOT))
        first = said.splitlines()[0]
        self.assertEqual(first, "FAULT: a CPU exception, a write to a page that is not present at 0xcad1000: a guard "
                                "page, in the image loaded from PciRoot(0x0)/Pci(0x1,0x0)/Offset(0x0,0x41FF) "
                                "(the serial log, line 3):")
        self.assertIn("  |   6A 0000000A D - -  1  - Graphics Console Driver", said)
        self.assertIn("  | ExceptionData - 0000000000000002  I:0 R:0 U:0 W:1 P:0", said)
        self.assertIn("  | !!!! Find image based on IP(0xCC34599)", said)
        # The fault explains the log that stops short: that is not reported beside it.
        self.assertNotIn("cut short", said)

    def test_null_pointer_and_an_image_of_the_firmware_volume(self):
        said = self.failure("device", page_fault(0x8, rip_image="D734000"), text(BOOT + POWER_OFF))
        self.assertIn("not present at 0x8: page 0 (a NULL pointer), in BdsDxe.efi", said)

    def test_assert_in_the_debug_log_is_shown_with_the_lines_before_it(self):
        debug = BOOT + ["ASSERT [DxeCore] MdeModulePkg/Core/Dxe/Mem/Pool.c(722): CR has Bad Signature"] + POWER_OFF
        said = self.failure("device", ["TAV410-SHELL: done"], text(debug))
        self.assertIn(f"FAULT: an ASSERT (the debug log, line {len(BOOT) + 1}):", said)
        self.assertIn("  | [Bds]Booting EFI Internal Shell", said)
        self.assertIn("  | ASSERT [DxeCore] MdeModulePkg/Core/Dxe/Mem/Pool.c(722): CR has Bad Signature", said)

    def test_the_runs_own_failure_comes_after_the_fault(self):
        def fails(args, images, out):
            (out / "serial.log").write_text(text(page_fault(0xCAD1000)))
            raise Failure("missing: startup.nsh ran to its end")
        with self.assertRaises(Failure) as caught:
            strict_firmware.run("device", types.SimpleNamespace(run=fails), types.SimpleNamespace(profile=X86_64),
                                None, self.out)
        said = str(caught.exception)
        self.assertTrue(said.startswith("FAULT: a CPU exception"))
        self.assertTrue(said.endswith("and the run's own checks:\nmissing: startup.nsh ran to its end"))

    def test_a_machine_a_person_ended_is_held_to_its_faults_alone(self):
        def kept(args, images, out):
            (out / "serial.log").write_text(text(serial))
            (out / "debug.log").write_text(text(BOOT))
            return "ended device: the machine powered off, nothing checked"
        args = types.SimpleNamespace(profile=X86_64)
        serial = ["Shell> "]
        self.assertEqual(strict_firmware.run("device", types.SimpleNamespace(run=kept), args, None, self.out),
                         "ended device: the machine powered off, nothing checked")
        serial = page_fault(0xCAD1000)
        with self.assertRaises(Failure):
            strict_firmware.run("device", types.SimpleNamespace(run=kept), args, None, self.out)


class Aarch64StrictRunTest(unittest.TestCase):
    """The same on AArch64, whose debug log is the serial console's."""

    setUp, tearDown, failure = StrictRunTest.setUp, StrictRunTest.tearDown, StrictRunTest.failure

    def run_with(self, name, serial, debug=None):
        def passes(args, images, out):
            (out / "serial.log").write_text(text(serial))
        strict_firmware.run(name, types.SimpleNamespace(run=passes), types.SimpleNamespace(profile=AARCH64), None,
                            self.out)

    def test_complete_logs_pass(self):
        self.run_with("device", AARCH64_BOOT + ["TAV410-PROBE: DONE", POWER_OFF[1]])
        # Linux's own log follows the firmware's last line on the same console.
        self.run_with("linux", AARCH64_BOOT + HAND_OFF + ["[    0.000000] Booting Linux on physical CPU 0x0"])

    def test_serial_log_cut_short_fails(self):
        said = self.failure("device", AARCH64_BOOT + ["TAV410-PROBE: DONE"], None)
        self.assertIn("cut short: it does not end with the shell's power-off", said)
        self.assertIn("serial.log", said)

    def test_write_to_a_guard_page_is_named_with_the_image_and_the_dump(self):
        said = self.failure("device", AARCH64_BOOT + synchronous_exception(0x5DD1277C, 0x9600004B, 0x5DC7B000), None)
        self.assertEqual(said.splitlines()[0],
                         "FAULT: a CPU exception, a write to a page without its access flag at 0x5dc7b000: a guard "
                         "page, in the image loaded from PciRoot(0x0)/Pci(0x2,0x0)/Offset(0x0,0x4BFF) (the serial "
                         f"log, line {len(AARCH64_BOOT) + 2}):")
        for shown in ("ESR 0x9600004B          FAR 0x000000005DC7B000", "Data abort: Access flag fault",
                      "Recursive exception occurred"):
            self.assertIn(shown, said)
        # Neither the vector registers nor the stack dump's rows.
        self.assertNotIn("V0 0x", said)
        self.assertNotIn("00000478240D0:", said)

    def test_other_exceptions_are_not_a_guard_page(self):
        cases = [
            (0x9600000B, "a read"),  # WnR clear
            (0x96000047, "a translation fault"),
            (0x8600000B, "an instruction abort"),
        ]
        for esr, what in cases:
            with self.subTest(what=what):
                said = self.failure("device", AARCH64_BOOT + synchronous_exception(0x5D12ABB4, esr, 0x5DC7B000), None)
                self.assertEqual(said.splitlines()[0], "FAULT: a CPU exception, in Shell.efi (the serial log, line "
                                                       f"{len(AARCH64_BOOT) + 2}):")


class HaltedMachineTest(unittest.TestCase):
    """A run stops a machine that halted, seconds after the halt, and says where it halted."""

    def halted(self, serial, debug):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        out = Path(folder.name)
        serial_log = out / "serial.log"
        cmd = [sys.executable, "-c", HALTING_MACHINE, str(machine.run_socket(out, "qmp.sock")), str(serial_log),
               str(machine.debug_log(out)), text(serial), text(debug)]
        started = time.monotonic()
        with self.assertRaises(Failure) as caught:
            machine.Machine(out).run(cmd, timeout=100)
        self.assertLess(time.monotonic() - started, 30)
        return str(caught.exception), out

    def test_exception_dump_assert_in_the_debug_log_and_the_drivers_assert(self):
        cases = [
            (page_fault(0xCAD1000), [], "X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000000 !!!!",
             "serial.log"),
            (["TAV410-SHELL: drivers"], BOOT + ["ASSERT [DxeCore] MdeModulePkg/Core/Dxe/Mem/Pool.c(722): CR has Bad"],
             "ASSERT [DxeCore] MdeModulePkg/Core/Dxe/Mem/Pool.c(722): CR has Bad", "debug.log"),
            (["1.00.01.00", "ASSERT Tav410GraphicsOutput(131): Private->GraphicsOutput.Mode->Mode < 4"], [],
             "ASSERT Tav410GraphicsOutput(131): Private->GraphicsOutput.Mode->Mode < 4", "serial.log"),
        ]
        for serial, debug, line, log in cases:
            with self.subTest(log=log, line=line):
                said, out = self.halted(serial, debug)
                self.assertEqual(said, f"the firmware faulted and halted ({line}); see {out / log}")


if __name__ == "__main__":
    unittest.main()
