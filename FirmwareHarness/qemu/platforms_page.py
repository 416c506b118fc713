"""docs/platforms.md, made from matrix.py's table: a row for each run, a column for each
processor and firmware, each cell the test that proves it or why it is empty."""

import matrix

HEAD = """# Where each run goes

Made from the table of runs (FirmwareHarness/qemu/matrix.py); do not edit it by hand, but
regenerate it after changing the table:

    python3 FirmwareHarness/qemu/tav410_qemu.py --platforms-page > docs/platforms.md

The test qemu_platforms_page fails while this page differs from the table, or names a test
that is not registered. A cell holds the CTest test that proves the run there; "held" is a
cell the harness takes without a test of its own; "not yet" is one the harness refuses for
now; "no shell" a firmware without the UEFI shell the run's checks need; "-" one the harness
refuses for the reason under the table. The firmwares:

"""


def columns():
    return [(processor, firmware) for processor in matrix.PROCESSORS for firmware, source in matrix.FIRMWARES.items()
            if processor in source.processors]


def cell_text(run, processor, firmware):
    cell = run.cell(processor, firmware)
    if cell is not None:
        return ", ".join(f"`{test}`" for test in cell.tests()) or "held"
    if (processor, firmware) in run.not_yet:
        return "not yet"
    if run.shell and matrix.FIRMWARES[firmware].shell is False:
        return "no shell"
    return "-"


def page():
    lines = [HEAD.rstrip("\n"), ""]
    for name, source in matrix.FIRMWARES.items():
        lines.append(f"- {name}: {source.what} ({', '.join(source.processors)})")
    lines.append("")
    heads = [f"{processor} {firmware}" for processor, firmware in columns()]
    lines.append("| run | " + " | ".join(heads) + " |")
    lines.append("|---" * (len(heads) + 1) + "|")
    for run in matrix.RUNS.values():
        lines.append(f"| {run.name} | " + " | ".join(cell_text(run, *column) for column in columns()) + " |")
    lines += ["", "Why a run has no cell elsewhere:", ""]
    for run in matrix.RUNS.values():
        if run.elsewhere:
            lines.append(f"- {run.name}: {run.elsewhere}")
    lines += ["- a firmware of one's own (own) runs what its processor's other firmwares run, but registers and "
              "secureboot-verifying",
              "- the strict firmware's checks know how device, linux and sct-card end (strict_firmware.py)", ""]
    return "\n".join(lines)


def named_tests():
    return [test for run in matrix.RUNS.values() for cell in run.cells.values() for test in cell.tests()]
