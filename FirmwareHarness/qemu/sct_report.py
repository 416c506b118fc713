"""The UEFI SCT's key files (the .ekl under \\SCT\\Log, UTF-16) as a table: one row per test
case and instance, with its passed, failed and warned assertions, and every failed or warned
assertion with its GUID and text.

A key file holds one run of one test case on one instance: a |HEAD| line (the case's entry
GUID, its name, the test and category it belongs to, the device path it ran on), one line per
assertion ("<assertion GUID>:PASS|<text>", WARNING or FAILURE instead of PASS) and a |TERM|
line when the case ran to its end. Its name is <case>_<instance>_<iteration>_<entry GUID>.ekl.

Whose a case run is: the key files name no driver, but a ComponentName2 instance's GetDriverName
case reads its driver's name, and that names the instance in every case of its test. A run on
an instance named by another driver than the one under test is the firmware's; every other run,
on the driver's named instances and on instances nothing names (GraphicsOutput, whose second
instance is the console splitter forwarding to the driver's GOP, and DriverBinding), counts as
the driver's, so that a fault no log pins on the firmware still fails the run.

Run on its own, it prints the table of a Log folder copied off an SCT disk (with the driver's and
the firmware's share apart given the driver's name), or two such folders side by side:
  python3 sct_report.py LOG_FOLDER [OTHER_LOG_FOLDER | --driver "DRIVER NAME"]
"""

import re
import sys
from dataclasses import dataclass, field
from pathlib import Path

ASSERTION = re.compile(r"^([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}):"
                       r"(PASS|WARNING|FAILURE)\|(.*)$")
BUILD_FOLDER = re.compile(r"/\S*/(SctPkg/)")
DRIVER_NAME = re.compile(r"DriverName - ([^,]+), Status - Success")
FILE_NAME = re.compile(r"^(.*)_(\d+)_(\d+)_[0-9A-Fa-f-]{36}$")


@dataclass
class CaseRun:
    """One test case on one instance (the n-th protocol instance or device it ran on)."""

    category: str  # e.g. IHV\Protocol\GraphicsOutput, UEFI's copy elsewhere
    name: str  # the case's entry name, e.g. SetMode_Func
    entry: str  # the case's entry GUID, as a sequence file names it
    instance: int
    device_path: str
    driver: str = ""  # a ComponentName2 instance's driver, as its GetDriverName case read it
    finished: bool = False  # a |TERM| line: the case returned to the framework
    passed: int = 0
    failed: int = 0
    warned: int = 0
    findings: list = field(default_factory=list)  # [(FAILURE or WARNING, GUID, text)]


def decode(data):
    """The framework writes UTF-16 with a byte-order mark; accept plain ASCII as well."""
    if data[:2] in (b"\xff\xfe", b"\xfe\xff"):
        return data.decode("utf-16")
    return data.decode("latin-1")


def parse_key_file(name, text):
    match = FILE_NAME.match(Path(name).stem)
    instance = int(match.group(2)) if match else 0
    run = None
    for line in text.replace("\r", "").split("\n"):
        if line.startswith("|HEAD|"):
            # |HEAD|||config|scenario|date|time|entry GUID|revision|entry name|test name|category|device path
            # (the SCT's text of a device path has "|" in it: Pci(1|0))
            fields = line.split("|")
            fields += [""] * (14 - len(fields))
            run = CaseRun(category=fields[12], name=fields[10].strip(), entry=fields[8].upper(), instance=instance,
                          device_path="|".join(fields[13:]).strip())
            continue
        if run is None:
            continue
        if line.startswith("|TERM|"):
            run.finished = True
            continue
        assertion = ASSERTION.match(line)
        if not assertion:
            continue
        guid, result = assertion.group(1).upper(), assertion.group(2)
        # The source file's place, without the folder the SCT was built in.
        words = BUILD_FOLDER.sub(r"\1", assertion.group(3).strip())
        named = DRIVER_NAME.search(words)
        if named:
            run.driver = named.group(1)
        if result == "PASS":
            run.passed += 1
        elif result == "FAILURE":
            run.failed += 1
            run.findings.append((result, guid, words))
        else:
            run.warned += 1
            run.findings.append((result, guid, words))
    return run


def read_logs(folder):
    """Every key file under the folder, in the order of category, case and instance."""
    runs = []
    for path in sorted(Path(folder).rglob("*")):
        if path.is_file() and path.suffix.lower() == ".ekl":
            run = parse_key_file(path.name, decode(path.read_bytes()))
            if run is not None:
                runs.append(run)
    # The n-th instance of one protocol is the same in every case of its test: the driver name
    # one case read names it in all of them. An instance read under two names is named by neither.
    drivers = {}
    for r in runs:
        if r.driver:
            drivers.setdefault((r.category, r.instance), set()).add(r.driver)
    for r in runs:
        names = drivers.get((r.category, r.instance), set())
        r.driver = next(iter(names)) if len(names) == 1 else ""
    return sorted(runs, key=lambda r: (short_category(r.category).startswith("IHV"), r.category, r.name, r.instance))


def sequence_entries(sequence):
    """The entry GUIDs of a sequence file's test cases: {GUID: name}."""
    entries, name, guid = {}, None, None
    for line in Path(sequence).read_text().splitlines() + ["[Test Case]"]:
        line = line.strip()
        if line == "[Test Case]":
            if guid:
                entries[guid.upper()] = name
            name = guid = None
        elif "=" in line and not line.startswith("#"):
            key, value = (part.strip() for part in line.split("=", 1))
            if key == "Guid":
                guid = value
            elif key == "Name":
                name = value
    return entries


def totals(runs):
    passed = sum(r.passed for r in runs)
    failed = sum(r.failed for r in runs)
    warned = sum(r.warned for r in runs)
    return f"{passed} passed, {failed} failed, {warned} warnings in {len(runs)} case runs"


def split(runs, driver_name):
    """(the driver's case runs, the firmware's): a run is the firmware's only where its instance
    is named, and by another driver."""
    firmware = [r for r in runs if r.driver and r.driver != driver_name]
    return [r for r in runs if not r.driver or r.driver == driver_name], firmware


def failures(runs):
    """Every failed assertion of the runs: (driver, case run, GUID, text)."""
    return [(r.driver, f"{short_category(r.category)} {r.name} #{r.instance}", guid, words)
            for r in runs for result, guid, words in r.findings if result == "FAILURE"]


def summary(runs, driver_name):
    """The lines a run prints: every instance's totals, the driver's and the firmware's apart,
    then each of the firmware's failures with its driver's name."""
    driver, firmware = split(runs, driver_name)
    unnamed = sum(1 for r in driver if not r.driver)
    lines = [f"all instances: {totals(runs)}",
             f"the driver's ({driver_name}): {totals(driver)}"
             f" ({unnamed} of them on instances no driver name names, counted as the driver's)",
             f"the firmware's: {totals(firmware)}"
             f" ({', '.join(sorted({r.driver for r in firmware})) or 'no instance of another driver'})"]
    lines += [f"the firmware's failure: {name}: {where}: {guid} {words}"
              for name, where, guid, words in failures(firmware)]
    return lines


def short_category(category):
    """IHV\\ConsoleSupportTest\\GraphicsOutputProtocolTest -> IHV GraphicsOutput; the UEFI SCT's
    own cases -> UEFI GraphicsOutput."""
    parts = [p for p in re.split(r"[\\/]", category) if p]
    if not parts:
        return "?"
    prefix = "IHV" if parts[0].upper() == "IHV" else "UEFI"
    return f"{prefix} {re.sub(r'(Protocol)?Test$', '', parts[-1])}"


def markdown(runs, driver_name=None):
    """The results table (with the driver's and the firmware's totals given the driver's name),
    then each distinct failed or warned assertion once, with the case runs it came from and how
    often."""
    lines = ["| Test case | Instance | Device path or driver | Pass | Fail | Warn |", "|---|---:|---|---:|---:|---:|"]
    for r in runs:
        unfinished = "" if r.finished else " (did not finish)"
        path = (r.driver or r.device_path).replace("|", "\\|")
        lines.append(f"| {short_category(r.category)} {r.name}{unfinished} | {r.instance} | {path} | {r.passed} "
                     f"| {r.failed} | {r.warned} |")
    passed, failed, warned = (sum(getattr(r, a) for r in runs) for a in ("passed", "failed", "warned"))
    lines.append(f"| **Total** | | | **{passed}** | **{failed}** | **{warned}** |")
    if driver_name:
        for whose, share in zip(("The driver's", "The firmware's"), split(runs, driver_name)):
            counts = (sum(getattr(r, a) for r in share) for a in ("passed", "failed", "warned"))
            lines.append(f"| **{whose}** | | | " + " | ".join(f"**{n}**" for n in counts) + " |")
    findings = {}
    for r in runs:
        for result, guid, words in r.findings:
            key = (result, guid, words)
            entry = findings.setdefault(key, {"count": 0, "where": []})
            entry["count"] += 1
            where = f"{short_category(r.category)} {r.name} #{r.instance}"
            if where not in entry["where"]:
                entry["where"].append(where)
    if findings:
        lines += ["", "| Result | Assertion GUID | Times | Case runs | Text |", "|---|---|---:|---|---|"]
        for (result, guid, words), entry in sorted(findings.items()):
            text = words.replace("|", "\\|")
            lines.append(f"| {result} | {guid} | {entry['count']} | {', '.join(entry['where'])} | {text} |")
    return "\n".join(lines)


def side_by_side(left, right, left_name, right_name):
    """Two runs of the same sequence, one row per test case (its instances summed): pass, fail
    and warn of each."""
    def summed(runs):
        cases = {}
        for r in runs:
            key = (short_category(r.category), r.name)
            cases.setdefault(key, [0, 0, 0])
            for i, count in enumerate((r.passed, r.failed, r.warned)):
                cases[key][i] += count
        return cases
    a, b = summed(left), summed(right)
    lines = [f"| Test case | {left_name}: pass | fail | warn | {right_name}: pass | fail | warn |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    # The UEFI SCT's own cases first, then the IHV SCT's.
    for key in sorted(set(a) | set(b), key=lambda k: (not k[0].startswith("UEFI"), k)):
        cells = [" | ".join(str(v) for v in counts.get(key, ["-"] * 3)) for counts in (a, b)]
        lines.append(f"| {key[0]} {key[1]} | {cells[0]} | {cells[1]} |")
    totals_row = [" | ".join(f"**{sum(c[i] for c in counts.values())}**" for i in range(3)) for counts in (a, b)]
    lines.append(f"| **Total** | {totals_row[0]} | {totals_row[1]} |")
    return "\n".join(lines)


def main():
    args = sys.argv[1:]
    if len(args) not in (1, 2, 3) or (len(args) == 3 and args[1] != "--driver"):
        print(__doc__, file=sys.stderr)
        return 2
    runs = read_logs(args[0])
    if len(args) == 2:
        print(side_by_side(runs, read_logs(args[1]), "card", "peer"))
        return 0
    driver_name = args[2] if len(args) == 3 else None
    print(markdown(runs, driver_name))
    print("\n".join(summary(runs, driver_name)) if driver_name else totals(runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
