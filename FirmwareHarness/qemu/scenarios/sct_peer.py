"""The same SCT test cases as sct-card on bochs-display with OVMF's own GOP, in the same
firmware and machine and a boot of its own, for comparison: its table is printed and kept in
sct-results.md, and its failures, the firmware's own, do not fail the run."""

from machine import Machine, bios_options, project_qemu, qemu_command, qmp_options
from scenarios.sct import new_sct_disk, run_sct, sct_package, write_table
import sct_report


def run(args, images, out):
    qemu = project_qemu(args)
    disk = new_sct_disk(out, sct_package(args.profile), args.profile)
    machine = Machine(out, images, args.profile.console_width)
    cmd = qemu_command(args.profile, out, disk, machine.serial_log, False, args.display, qemu=qemu, vga="none")
    cmd += bios_options(args.profile)
    cmd += ["-device", "bochs-display", *qmp_options(out)]
    results = run_sct(machine, cmd, disk, args.timeout, args.profile)
    write_table(out, "The UEFI SCT on bochs-display (OVMF's own GOP)", results)
    print(f"NOTE the SCT on bochs-display with OVMF's GOP: {sct_report.totals(results)}; its failures are the "
          "firmware's, reported here and not held against this run")
