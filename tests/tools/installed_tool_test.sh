#!/usr/bin/env bash
# installed_tool_test.sh BUILD_DIR SOURCE_DIR: the installed tav410 stands alone. The build is
# installed, the install moved elsewhere, and (where a private mount namespace can be had) the
# checkout and the build tree are hidden under empty folders; then the moved tav410 runs the
# driver, packs the installed images into the installed ROM's bytes, names the function of a
# fault in the installed driver, writes the register reference into a new folder, describes
# `qemu` and refuses to boot it, naming what is missing.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
say() { echo "installed_tool_test: $*" >&2; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tav410-installed.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/installed" >/dev/null 2>&1 || { say "cmake --install failed"; exit 1; }
mv "$scratch/installed" "$scratch/moved"

checks=$(cat <<'CHECKS'
set -euo pipefail
scratch=$1
shift
fail() { echo "installed_tool_test: $*" >&2; exit 1; }
for hidden in "$@"; do
  [ -z "$(ls -A "$hidden")" ] || fail "$hidden is not hidden"
done
cd "$scratch"
tool=$scratch/moved/bin/tav410
share=$scratch/moved/share/tav410
[ ! -e "$scratch/moved/bin/tav410-locations.txt" ] || fail "the install carries the build tree's tav410-locations.txt"
"$tool" run --out "$scratch/out/run" >/dev/null || fail "tav410 run failed"
[ -s "$scratch/out/run/tav410-mode0.png" ] && [ -s "$scratch/out/run/trace-mode0.txt" ] ||
  fail "tav410 run wrote no picture or trace"
packed=$("$tool" rom --out "$scratch/out/rom/Tav410Dxe.rom") || fail "tav410 rom failed"
cmp -s "$scratch/out/rom/Tav410Dxe.rom" "$share/Tav410Dxe.rom" || fail "tav410 rom packed other bytes than the installed ROM"
grep -q "from $share/x86_64/Tav410Dxe.efi\$" <<<"$packed" || fail "tav410 rom did not pack the installed images: $packed"
"$tool" registers --out "$scratch/out/new/registers.md" || fail "tav410 registers --out into a new folder failed"
# A fault at the x86-64 image's entry point, loaded at 0xD482000, named from its installed debug
# companion.
image=$share/x86_64/Tav410Dxe.efi
pe=$(od -An -t u4 -j 60 -N 4 "$image" | tr -d ' ')
entry=$(od -An -t u4 -j $((pe + 40)) -N 4 "$image" | tr -d ' ')
rip=$(printf '%016X' $((0xD482000 + entry)))
printf '%s\r\n' "!!!! X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000000 !!!!" \
  "RIP  - $rip, CS  - 0000000000000038, RFLAGS - 0000000000010206" \
  "!!!! Find image based on IP(0x$rip) (No PDB)  (ImageBase=000000000D482000, EntryPoint=$rip) !!!!" \
  >"$scratch/out/fault.log"
explained=$("$tool" explain --log "$scratch/out/fault.log") || fail "tav410 explain --log failed: $explained"
grep -q "_ModuleEntryPoint at .*UefiDriverEntryPoint.cpp:[0-9]" <<<"$explained" ||
  fail "tav410 explain --log did not name the driver's function from the installed debug companion: $explained"
# Read whole before it is searched: grep -q would close the pipe at its match, and pipefail
# would take the tool's broken pipe for a failure.
help=$("$tool" qemu --help) || fail "tav410 qemu --help failed"
grep -q '^usage: tav410 qemu' <<<"$help" || fail "tav410 qemu --help printed no usage"
set +e
refusal=$("$tool" qemu --out "$scratch/out/qemu" 2>&1 >/dev/null)
code=$?
set -e
[ "$code" = 1 ] || fail "tav410 qemu exited $code, not 1: $refusal"
grep -q "^tav410 qemu: this installed tav410 cannot boot QEMU: .*FirmwareHarness/qemu/tav410_qemu.py" <<<"$refusal" ||
  fail "tav410 qemu did not name what it lacks: $refusal"
[ ! -e "$scratch/out/qemu" ] || fail "tav410 qemu made its output folder before refusing"
echo "installed_tool_test: the moved install ran, packed, wrote and refused qemu; hidden: ${*:-nothing}"
CHECKS
)
hide=("$source")
case "$build/" in "$source"/*) ;; *) hide+=("$build") ;; esac
if unshare --mount true 2>/dev/null; then
  # A private mount namespace: the empty folders over the tree are seen by this run alone.
  mounts=""
  for dir in "${hide[@]}"; do mounts+="mount -t tmpfs tmpfs '$dir' && "; done
  unshare --mount bash -c "${mounts}exec bash -c \"\$0\" checks \"\$@\"" "$checks" "$scratch" "${hide[@]}"
else
  say "no private mount namespace here (unshare --mount): the checkout and the build tree stay in view; the install is moved"
  bash -c "$checks" checks "$scratch"
fi
