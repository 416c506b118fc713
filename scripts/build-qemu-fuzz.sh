#!/usr/bin/env bash
# Builds QEMU's own fuzzing binary, qemu-fuzz-x86_64 (libFuzzer, clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), with the TX410 device, from the source tree that
# scripts/build-qemu.sh unpacked and builds the system QEMU in. The last line of standard output
# is the binary's path; progress goes to standard error and the build's own output to a log.
#
# build-qemu.sh runs first and answers from its cache, so the source package, its version and
# the device's hash are its own; this build lives in that build's folder
# (<cache>/<version>-<hash>/fuzz-<recipe>) and goes when build-qemu.sh retires it. The tree is
# a copy of hard links, taken under build-qemu.sh's lock, in which the device's own files
# replace the links (the shared tree holds whichever device was built last) and the model's
# archive is compiled with the fuzzer's coverage and the sanitizers, so the fuzzer sees the
# model's branches too.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TAV410_QEMU_FUZZ_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
# The same model sources, headers and flags as build-qemu.sh, instrumented. QEMU links as C, so
# without the C++ part of UBSan's runtime: no function-type checks (QEMU's own C turns them off).
model_sources=(DeviceModel/Tx410Device.cpp DeviceModel/Tx410Scanout.cpp DeviceModel/Tx410ModelC.cpp
               Hardware/Tx410/Tx410RegisterTable.cpp)
model_includes=(DeviceModel Hardware/Tx410 Platform/Include)
model_flags=(-std=c++17 -O1 -g -fPIE -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
             -Wall -Wextra -Werror -Wno-unused-parameter
             -fsanitize=address,undefined -fno-sanitize=function -fsanitize=fuzzer-no-link -fno-omit-frame-pointer)

say() { echo "build-qemu-fuzz: $*" >&2; }
die() { say "$*"; exit 1; }

system=$("$root/scripts/build-qemu.sh" | tail -n 1)
[ -x "$system" ] || die "build-qemu.sh gave no QEMU"
work=$(dirname "$(dirname "$system")")
cache=$(dirname "$work")
tree=$(cat "$work/tree" 2>/dev/null) || die "no record of the source tree beside $system"
[ -d "$tree/src/hw/display" ] || die "no source tree at $tree"

. "$root/scripts/lib/qemu-venv.sh"
# No TCG: the fuzzer runs the machine under qtest alone (and the build needs one accelerator: KVM,
# the smaller).
configure_options=(--python=/usr/bin/python3 --cc=clang --cxx=clang++ --target-list=x86_64-softmmu
  --without-default-features --disable-tcg --enable-kvm --enable-fuzzing --enable-asan --enable-ubsan
  --enable-fdt=system --enable-pixman --disable-docs --disable-werror --disable-install-blobs --disable-download)
# Keyed by what the binary is made of beyond build-qemu.sh's tree: the compiler, the model's flags
# and the configure options (the device's sources are in the system build's key already).
recipe=$({ clang --version | head -n 1; echo "${model_flags[*]}"; echo "${configure_options[*]}"; } | sha256sum | cut -c1-12)
fuzz=$work/fuzz-$recipe
binary=$fuzz/build/qemu-fuzz-x86_64
exec 9>"$work/fuzz.lock"
flock 9
if [ -f "$fuzz/done" ] && [ -x "$binary" ]; then
  say "cached: $binary"
  echo "$binary"
  exit 0
fi

started=$(date +%s)
rm -rf "$fuzz"
mkdir -p "$fuzz/model" "$fuzz/build"
say "linking the source tree into $fuzz/src"
flock "$cache/lock" cp -al "$tree/src" "$fuzz/src"
display=$fuzz/src/hw/display
rm -f "$display/tx410.c" "$display/Tx410ModelC.h" "$display/libtx410model.a"
cp "$root/FirmwareHarness/QemuDevice/tx410.c" "$root/DeviceModel/Tx410ModelC.h" "$display/"
objects=()
for s in "${model_sources[@]}"; do
  o=$fuzz/model/$(basename "$s" .cpp).o
  (cd "$root" && clang++ "${model_flags[@]}" "${model_includes[@]/#/-I}" -c "$s" -o "$o") ||
    die "compiling $s for the fuzzer failed"
  objects+=("$o")
done
ar rcs "$display/libtx410model.a" "${objects[@]}"

log=$fuzz/build.log
say "configuring (log $log)"
# The same Python and meson as the system build's configure (Debian 13's meson, see build-qemu.sh).
python_path=$(cat "$tree/python-path" 2>/dev/null) || die "no record of the Python path beside $tree"
(cd "$fuzz/build" && PYTHONPATH=$python_path "$fuzz/src/configure" "${configure_options[@]}") >"$log" 2>&1 ||
  { tail -n 40 "$log" >&2; die "configure failed"; }
qemu_venv_add_path "$fuzz/build" "$python_path" || die "the fuzzing build's venv cannot run meson"
say "building qemu-fuzz-x86_64 with $jobs jobs"
ninja -C "$fuzz/build" -j "$jobs" qemu-fuzz-x86_64 >>"$log" 2>&1 || { tail -n 40 "$log" >&2; die "build failed"; }
[ -x "$binary" ] || die "the build made no $binary"
touch "$fuzz/done"
say "built in $(($(date +%s) - started)) s"
# Fuzzing builds of older recipes over the same tree.
find "$work" -maxdepth 1 -name 'fuzz-*' ! -name "fuzz-$recipe" -exec rm -rf {} + || true
echo "$binary"
