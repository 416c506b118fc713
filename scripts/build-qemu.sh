#!/usr/bin/env bash
# Builds qemu-system-x86_64, qemu-system-aarch64 and qemu-system-riscv64 from Debian 13's qemu
# source package (QEMU 10.0), in one build on a Debian 12 or 13 machine, with the TX410 PCI
# display device (FirmwareHarness/QemuDevice) and the project's device model linked in. The
# last line of standard output is a binary's path: qemu-system-x86_64's, or another one's with
# `--arch aarch64|riscv64` (or TAV410_QEMU_ARCH). Progress goes to standard error and the
# build's own output to a log beside the build.
#
# The result is cached under $TAV410_QEMU_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/qemu),
# keyed by what the binaries are made of: the source package's and meson's versions, the
# configure options, the compilers' and Python's identities, and every file the device is built
# from, so a second run returns at once. Debian 13's source and the build tool Debian 12 lacks
# (meson), at the versions scripts/fetched.list pins, come through scripts/lib/debian-apt.sh:
# nothing is installed into the machine.
set -euo pipefail

# Every machine the project boots, built together: one configure, one cache entry.
targets=(x86_64 aarch64 riscv64)
arch=${TAV410_QEMU_ARCH:-x86_64}
usage="usage: build-qemu.sh [--arch $(IFS='|'; echo "${targets[*]}")]"
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) [ $# -ge 2 ] || { echo "build-qemu: --arch needs a processor ($usage)" >&2; exit 2; }; arch=$2; shift 2 ;;
    *) echo "build-qemu: unknown argument $1 ($usage)" >&2; exit 2 ;;
  esac
done
case " ${targets[*]} " in *" $arch "*) ;; *) echo "build-qemu: no QEMU for '$arch' ($usage)" >&2; exit 2 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${TAV410_QEMU_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/qemu}
device_dir=$root/FirmwareHarness/QemuDevice
# What the QEMU device links of the model: the register behaviour, the scan-out decoder, the
# register map's names (for the trace events) and the C interface over them. Headers are
# found by the compiler (see device_files).
model_sources=(DeviceModel/Tx410Device.cpp DeviceModel/Tx410Scanout.cpp DeviceModel/Tx410ModelC.cpp
               Hardware/Tx410/Tx410RegisterTable.cpp)
model_includes=(DeviceModel Hardware/Tx410 Platform/Include)
model_flags=(-std=c++17 -O2 -fPIE -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
             -Wall -Wextra -Werror -Wno-unused-parameter)
cxx=${CXX:-clang++}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
# Debian's Python, for which Debian 13's meson package is made.
python=/usr/bin/python3

say() { echo "build-qemu: $*" >&2; }
die() { say "$*"; exit 1; }

# One caller at a time per cache.
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9

# ---- The inputs' versions, as scripts/fetched.list pins them ----
. "$root/scripts/lib/debian-apt.sh"
. "$root/scripts/lib/qemu-venv.sh"
pinned=$(debian_pinned trixie source qemu) || exit 1
version=$(debian_plain_version "$pinned")
meson_pinned=$(debian_pinned trixie all meson) || exit 1
# The compilers and the Python the build runs, by what they say they are.
gcc_identity=$(gcc --version | head -n 1) || die "no gcc"
cxx_identity=$("$cxx" --version | head -n 1) || die "no $cxx"
python_identity=$("$python" --version 2>&1) || die "no $python"
target_list=$(printf '%s-softmmu,' "${targets[@]}")
target_list=${target_list%,}
configure_options=(--python="$python" --cc=gcc --target-list="$target_list"
  --without-default-features --enable-tcg --enable-fdt=system --enable-pixman --enable-png --enable-vnc
  --disable-docs --disable-werror --disable-install-blobs --disable-download)

# ---- The device's sources: the QEMU files and what the model compiles ----
device_files() {
  (cd "$root" && {
    ls FirmwareHarness/QemuDevice/*
    for src in "${model_sources[@]}"; do
      "$cxx" "${model_flags[@]}" "${model_includes[@]/#/-I}" -MM "$src" |
        sed -e 's/^[^:]*://' -e 's/\\$//' | tr ' ' '\n' | sed '/^$/d'
    done
  } | sort -u)
}
# ---- One QEMU tree per source version and recipe, configured and fully built once ----
# A change of the device's sources then recompiles only the device and relinks, in seconds;
# the tree is rebuilt from scratch only when what it is configured from changes: the versions,
# the configure options, the compiler and the device's Kconfig, meson and trace-events fragments,
# and tree_layout, which counts the changes to how this script lays the tree out.
tree_layout=1
recipe=$({ printf '%s\n' "layout $tree_layout" "qemu $pinned" "meson $meson_pinned" "$gcc_identity" "$python_identity" \
             "${configure_options[@]}"
           cat "$device_dir/Kconfig" "$device_dir/meson.build" "$device_dir/trace-events"; } | sha256sum | cut -c1-16)
hash=$({ echo "$recipe"; echo "$cxx_identity"; echo "${model_flags[*]}"; device_files | (cd "$root" && xargs sha256sum); } |
  sha256sum | cut -c1-16)
work=$cache/$version-$hash
binary=$work/build/qemu-system-$arch
if [ -f "$work/done" ] && [ -x "$binary" ]; then
  say "cached: QEMU $version with the TX410 device $hash"
  echo "$binary"
  exit 0
fi

started=$(date +%s)

# ---- What Debian 12 lacks to configure QEMU 10 ----
# QEMU's configure sets up a Python venv that must find meson 1.5 or later (Debian 12 has
# 1.0.1), and cannot download it: the +ds source ships python/wheels/ empty. Debian 13's meson
# is architecture-independent Python: unpacked here and put on PYTHONPATH, it runs on Debian
# 12's Python. (QEMU 10 also asks for pycotap, for its functional tests only; Debian's patches
# drop that requirement.)
tools=$cache/meson-$(debian_plain_version "$meson_pinned")
if [ ! -f "$tools/done" ]; then
  rm -rf "$tools"
  debian_unpack trixie all "$tools/root" meson || die "could not fetch Debian 13's meson"
  touch "$tools/done"
fi
export PYTHONPATH=$tools/root/usr/lib/python3/dist-packages${PYTHONPATH:+:$PYTHONPATH}
meson_version=$("$python" -c 'import mesonbuild.coredata as c; print(c.version)') ||
  die "Debian 13's meson does not run on $python"

tree=$cache/tree-$version-$recipe
src=$tree/src
if [ ! -f "$tree/configured" ]; then
  download=$cache/sources/$version
  debian_source_fetch trixie qemu "$download" || die "could not fetch the qemu $pinned source package"
  rm -rf "$tree"
  mkdir -p "$tree"
  say "unpacking into $src"
  # With Debian's patches: the fixes Debian carries are part of the QEMU the project runs
  # (the 7.2 build that skipped them hung in today's OVMF), and one of them keeps meson from
  # looking for the firmware blobs the +ds tarball leaves out.
  dpkg-source -x "$download"/qemu_*.dsc "$src" >"$tree/unpack.log" 2>&1 ||
    { tail -n 20 "$tree/unpack.log" >&2; die "dpkg-source -x failed"; }
  { echo; cat "$device_dir/Kconfig"; } >>"$src/hw/display/Kconfig"
  { echo; cat "$device_dir/meson.build"; } >>"$src/hw/display/meson.build"
  { echo; cat "$device_dir/trace-events"; } >>"$src/hw/display/trace-events"
  # Placeholders until the device's own files are put in below.
  cp "$device_dir/tx410.c" "$root/DeviceModel/Tx410ModelC.h" "$src/hw/display/"
  ar rcs "$src/hw/display/libtx410model.a"
  mkdir -p "$tree/build"
  say "configuring with meson $meson_version (log $tree/configure.log)"
  (cd "$tree/build" && "$src/configure" "${configure_options[@]}") >"$tree/configure.log" 2>&1 || { tail -n 40 "$tree/configure.log" >&2; die "configure failed"; }
  qemu_venv_add_path "$tree/build" "$PYTHONPATH" || die "the build's venv cannot run meson"
  touch "$tree/configured"
fi

# ---- The TX410 device: its file and the model as an archive, into the tree ----
rm -rf "$work"
mkdir -p "$work/model" "$work/build"
display=$src/hw/display
cp "$device_dir/tx410.c" "$root/DeviceModel/Tx410ModelC.h" "$display/"
objects=()
for s in "${model_sources[@]}"; do
  o=$work/model/$(basename "$s" .cpp).o
  (cd "$root" && "$cxx" "${model_flags[@]}" "${model_includes[@]/#/-I}" -c "$s" -o "$o") ||
    die "compiling $s for QEMU failed"
  objects+=("$o")
done
rm -f "$display/libtx410model.a"
ar rcs "$display/libtx410model.a" "${objects[@]}"

# ---- Build ----
binaries=("${targets[@]/#/qemu-system-}")
# The archive reaches the link as a plain argument, which ninja does not track: relink.
(cd "$tree/build" && rm -f "${binaries[@]}")
log=$work/build.log
say "building ${binaries[*]} with $jobs jobs (log $log)"
ninja -C "$tree/build" -j "$jobs" "${binaries[@]}" >"$log" 2>&1 || { tail -n 40 "$log" >&2; die "build failed"; }
for b in "${binaries[@]}"; do
  [ -x "$tree/build/$b" ] || die "the build made no $tree/build/$b"
  cp "$tree/build/$b" "$work/build/$b"
done
# The tree these binaries came from and the Python path its configure needs, for QEMU's
# fuzzing build (scripts/build-qemu-fuzz.sh).
echo "$tree" >"$work/tree"
echo "$PYTHONPATH" >"$tree/python-path"
touch "$work/done"
say "built in $(($(date +%s) - started)) s"
# Binaries of other device sources: keep the ten latest besides this one (other work trees
# may be using them); trees of other recipes: keep the latest besides this one.
{ ls -1dt "$cache"/[0-9]*-*/ 2>/dev/null | grep -v "^$work/\?$" | tail -n +11 | xargs -r rm -rf; } || true
{ ls -1dt "$cache"/tree-*/ 2>/dev/null | grep -v "^$tree/\?$" | tail -n +2 | xargs -r rm -rf; } || true
# What older versions of this script kept: meson of other versions, their private apt lists.
{ ls -1d "$cache"/meson-*/ 2>/dev/null | grep -v "^$tools/\?$" | xargs -r rm -rf; } || true
rm -rf "$cache/tools" "$cache/trixie"
echo "$binary"
