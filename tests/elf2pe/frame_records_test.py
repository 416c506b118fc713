#!/usr/bin/env python3
"""Every function of each AArch64 and RISC-V 64 image keeps a frame record: its prologue
stores the caller's frame pointer and return address side by side and points x29 (s0) at
them, and no instruction writes x29 (s0) but that setup and the epilogue's restore. A
firmware's exception dump walks that chain; one broken link faults the dump.

The functions and their bounds come from each image's debug companion (<name>.debug), whose
code is checked to be the shipped image's byte for byte first.

  frame_records_test.py --objdump <llvm-objdump> --images <dir> IMAGE..."""
import argparse
import re
import struct
import subprocess
import sys
from pathlib import Path

ADDRESS = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")


def pe_sections(data):
    """name -> (relative address, bytes) of a PE image's sections."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    base = struct.unpack_from("<Q", data, pe + 24 + 24)[0]
    table = pe + 24 + optional
    sections = {}
    for n in range(count):
        name, size, address, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * n)
        sections[name.rstrip(b"\0").decode()] = (address, data[raw:raw + min(size, raw_size)])
    return base, sections


def elf_sections(data):
    """name -> (address, bytes) of an ELF64's allocated sections."""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    entsize, count, names = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQ", data, shoff + entsize * n) for n in range(count)]
    strings = headers[names]
    sections = {}
    for name, kind, flags, address, offset, size in headers:
        if flags & 2 and kind != 8:  # SHF_ALLOC, not NOBITS
            end = data.index(b"\0", strings[4] + name)
            sections[data[strings[4] + name:end].decode()] = (address, data[offset:offset + size])
    return sections


def companion_problems(image, debug):
    """The companion's code and data must be the image's, at the same addresses."""
    _, shipped = pe_sections(image.read_bytes())
    data = debug.read_bytes()
    elf = data[:4] == b"\x7fELF"
    companion = elf_sections(data) if elf else pe_sections(data)[1]
    problems = []
    for name, (address, content) in shipped.items():
        # The ELF's data holds its relocations' addends elsewhere, which tools/elf2pe writes in.
        if name == ".reloc" or (elf and name != ".text"):
            continue
        other = companion.get(name)
        if other is None or other[0] != address or other[1][:len(content)] != content:
            problems.append(f"{debug.name}: its {name} is not {image.name}'s")
    return problems


def functions(objdump, debug):
    """(start, end, name) of each function, from the companion's symbols."""
    text = subprocess.run([objdump, "-t", str(debug)], check=True, capture_output=True, text=True).stdout
    found, starts = [], set()
    coff = re.compile(r"\(sec\s+1\)\(fl 0x00\)\(ty\s+(\d+)\)\(scl\s+\d+\) \(nx \d\) 0x([0-9a-f]+) (\S+)")
    elf = re.compile(r"^([0-9a-f]+) (.{7}) (\S+)\s+([0-9a-f]+) (?:\.hidden )?(\S+)$")
    headers = subprocess.run([objdump, "-h", str(debug)], check=True, capture_output=True, text=True).stdout
    text_base = int(re.search(r"^\s*\d+ \.text\s+[0-9a-f]+ ([0-9a-f]+)", headers, re.M).group(1), 16)
    for line in text.splitlines():
        m = coff.search(line)
        if m:
            address = text_base + int(m.group(2), 16)
            starts.add(address)
            if m.group(1) == "20":
                found.append([address, None, m.group(3)])
            continue
        m = elf.match(line)
        if m and m.group(3) == ".text" and "F" in m.group(2) and int(m.group(4), 16) > 0:
            start = int(m.group(1), 16)
            found.append([start, start + int(m.group(4), 16), m.group(5)])
    # COFF symbols have no size: a function ends where the next symbol starts.
    ordered = sorted(starts)
    for f in found:
        if f[1] is None:
            later = [a for a in ordered if a > f[0]]
            f[1] = later[0] if later else f[0]
    unique = {}
    for start, end, name in found:
        unique.setdefault(start, (start, end, name))
    return sorted(unique.values())


def instructions(objdump, debug):
    """address -> (mnemonic, operands) of the companion's code."""
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", "--section=.text", str(debug)], check=True,
                          capture_output=True, text=True).stdout
    code = {}
    for line in text.splitlines():
        m = ADDRESS.match(line)
        if m:
            code[int(m.group(1), 16)] = (m.group(2), [o.strip() for o in re.split(r",\s*(?![^\[]*\])", m.group(3))
                                                      if o.strip()])
    return code


# An immediate as llvm-objdump prints it: decimal (LLVM 14) or hexadecimal (LLVM 19).
IMMEDIATE = r"-?(?:0x[0-9a-f]+|\d+)"
AARCH64_NO_DESTINATION = re.compile(r"^(st|b$|b\.|bl|br|ret|cb|tb|cmp|cmn|tst|prfm|nop|hint|yield|[di]sb|dmb|msr|"
                                    r"ccm|fcmp)")
RISCV_NO_DESTINATION = re.compile(r"^(s[bhwd]$|b|j$|jr$|ret$|fence|ecall|ebreak|nop$|wfi$|unimp$|\.insn)")


def aarch64_problems(body):
    """body: [(address, mnemonic, operands)] of one function."""
    problems, record, setup = [], None, None
    for address, mnemonic, ops in body:
        if setup is None:
            if mnemonic == "stp" and ops[:2] == ["x29", "x30"]:
                m = re.fullmatch(rf"\[sp(?:, #({IMMEDIATE}))?\](!?)", ops[2]) if len(ops) > 2 else None
                record = 0 if m and m.group(2) else int(m.group(1) or "0", 0) if m else None
                continue
            if mnemonic in ("mov", "add") and ops[:2] == ["x29", "sp"]:
                offset = int(ops[2].lstrip("#"), 0) if len(ops) > 2 else 0
                if record != offset:
                    problems.append(f"{address:#x}: x29 does not point at the saved x29 and x30")
                setup = address
                continue
            if mnemonic in ("sub", "add") and ops[:1] == ["sp"]:
                record = None  # sp moved since the record was stored: its offset no longer holds
            if re.match(r"^(b|bl|blr|br|ret|cbn?z|tbn?z)$|^b\.", mnemonic):
                problems.append(f"{address:#x}: {mnemonic} before the frame record is set up")
                break
        writes = [] if AARCH64_NO_DESTINATION.match(mnemonic) else ops[:2] if mnemonic.startswith("ldp") else ops[:1]
        if re.search(rf"\[x29(, #{IMMEDIATE})?\]!|\[x29\], #", ", ".join(ops)):
            writes.append("x29")  # written back through its addressing mode
        if any(o in ("x29", "w29") or o.startswith("[x29") for o in writes):
            if not (mnemonic == "ldp" and ops[:2] == ["x29", "x30"] and ops[2].startswith("[sp")):
                problems.append(f"{address:#x}: {mnemonic} {', '.join(ops)} writes x29")
    if setup is None and not problems:
        problems.append("no frame record")
    return problems


def riscv_problems(body):
    problems, frame, saved, setup = [], 0, {}, None
    for address, mnemonic, ops in body:
        if setup is None:
            if mnemonic == "addi" and ops[:2] == ["sp", "sp"]:
                frame -= int(ops[2], 0)
                continue
            if mnemonic == "sd" and ops[0] in ("ra", "s0"):
                m = re.fullmatch(rf"({IMMEDIATE})\(sp\)", ops[1])
                if m:
                    saved[ops[0]] = int(m.group(1), 0)
                continue
            if mnemonic == "addi" and ops[:2] == ["s0", "sp"]:
                at = int(ops[2], 0)
                # s0 at the entry sp, or below a variadic function's register save area.
                if at > frame or saved.get("ra") != at - 8 or saved.get("s0") != at - 16:
                    problems.append(f"{address:#x}: s0 does not point just above the saved ra and s0")
                setup = address
                continue
            if re.match(r"^(b|j|jr|jal|jalr|ret|tail|call)", mnemonic):
                problems.append(f"{address:#x}: {mnemonic} before the frame record is set up")
                break
        if not RISCV_NO_DESTINATION.match(mnemonic) and ops and ops[0] in ("s0", "fp"):
            if not (mnemonic == "ld" and re.fullmatch(rf"{IMMEDIATE}\(sp\)", ops[1])):
                problems.append(f"{address:#x}: {mnemonic} {', '.join(ops)} writes s0")
    if setup is None and not problems:
        problems.append("no frame record")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--images", required=True, type=Path)
    parser.add_argument("names", nargs="+")
    args = parser.parse_args()
    failures, checked = [], 0
    for processor, check in (("aarch64", aarch64_problems), ("riscv64", riscv_problems)):
        for name in args.names:
            image = args.images / processor / f"{name}.efi"
            debug = args.images / processor / f"{name}.debug"
            where = f"{processor}/{name}"
            problems = companion_problems(image, debug)
            if problems:
                failures += [f"{where}: {p}" for p in problems]
                continue
            code = instructions(args.objdump, debug)
            for start, end, function in functions(args.objdump, debug):
                body = [(a, *code[a]) for a in sorted(code) if start <= a < end]
                checked += 1
                failures += [f"{where}: {function}: {p}" for p in check(body)]
    for failure in failures:
        print(f"frame_records_test: {failure}", file=sys.stderr)
    print(f"frame_records_test: {checked} functions checked, {len(failures)} problem(s)")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
