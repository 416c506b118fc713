#!/usr/bin/env bash
# Builds the public UEFI Self-Certification Test (SCT) and its IHV copy from edk2-test's release
# tarball against Debian 13's edk2 source package (2025.02, lib/edk2-tree.sh) on either host,
# with the GCC5 tool chain, and assembles one test package: the IHV framework (SCT.efi and
# Support/), the configuration data, and the test cases this project runs (GraphicsOutput from
# the UEFI SCT; GraphicsOutput, DriverBinding and ComponentName2 from the IHV SCT). The runs add
# their own sequence file and device configuration (FirmwareHarness/sct/).
#
#   scripts/build-sct.sh [X64|AARCH64|RISCV64]
#                    (default X64; AARCH64 with gcc-aarch64-linux-gnu, RISCV64 with gcc-riscv64-linux-gnu)
#
# The tarball (edk2-test stable202509, edk2-test-stable202509-uefi-sct.tar.xz, checked against
# its SHA-256) comes from $TAV410_SCT_TARBALL, else ../shared/sct/ beside the checkout, else the
# copy the first of those left in the cache. Without it the script says where to get it and
# exits with 77, which the tests report as skipped; with CI=true it fails instead.
#
# The last line of standard output is the package's folder (copied to a disk as \SCT); progress
# goes to standard error and the build's own output to logs beside the build.
#
# Cached under $TAV410_SCT_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/sct), in a folder
# named by the processor and the edk2 source package's version and keyed by the SCT tarball's
# name and hash and a hash of this script and the libraries it sources, so a second run returns
# at once.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-X64}
cache=${TAV410_SCT_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/sct}
sct_release="edk2-test stable202509"
sct_file=edk2-test-stable202509-uefi-sct.tar.xz
sct_sha256=9bf4e196c99e18ca4b90f03022fe0a8713f3e92c4276aaab7f08639e94c6bada
# TAV410_SCT_SOURCE is the variable's earlier name.
given=${TAV410_SCT_TARBALL:-${TAV410_SCT_SOURCE:-}}
shared=$root/../shared/sct/$sct_file
kept=$cache/source/$sct_file
# The SCT's test cases the runs use, by the build that makes them.
uefi_cases=(GraphicsOutputBBTest)
ihv_cases=(IhvGraphicsOutputBBTest IhvDriverBindingBBTest IhvComponentName2BBTest)
# What the package takes from the IHV build besides its test cases: the framework and the
# drivers it loads from Support/.
ihv_framework=(Sct StandardTest TestProfile TestRecovery TestLogging)
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

say() { echo "build-sct: $*" >&2; }
die() { say "$*"; exit 1; }

case $arch in
  X64) cross= ;;
  AARCH64) cross=aarch64-linux-gnu- ;;
  RISCV64) cross=riscv64-linux-gnu- ;;
  *) die "unknown architecture $arch (X64, AARCH64 or RISCV64)" ;;
esac
command -v "${cross}gcc" >/dev/null || die "no ${cross}gcc (scripts/install-deps.sh installs it)"

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9

# ---- The SCT's source ----
# The tests match the first words of the message below (SKIP_REGULAR_EXPRESSION).
no_source() {
  local where=$1 how
  how="the SCT's source is the $sct_release release's $sct_file (sha256 $sct_sha256),
  from the edk2-test project (no Debian package has it); put it in $(cd "$root/.." && pwd)/shared/sct/ or name it in TAV410_SCT_TARBALL"
  if [ "${CI:-}" = true ]; then
    die "no SCT source ($where), which CI needs: $how"
  fi
  say "skipped, no SCT source ($where): $how"
  exit 77
}
if [ -n "$given" ]; then
  [ -f "$given" ] || no_source "TAV410_SCT_TARBALL names $given, which is not a file"
  tarball=$given
elif [ -f "$shared" ]; then
  tarball=$shared
elif [ -f "$kept" ]; then
  tarball=$kept
else
  no_source "none in $shared or $kept"
fi
sum=$(sha256sum "$tarball" | cut -d' ' -f1)
[ "$sum" = "$sct_sha256" ] ||
  die "$tarball is not the $sct_release release's $sct_file: its sha256 is $sum, the release's is $sct_sha256"
if [ "$tarball" != "$kept" ] && ! cmp -s "$tarball" "$kept"; then
  # Kept, so that later runs from a checkout without ../shared find it.
  mkdir -p "$cache/source"
  cp "$tarball" "$kept.partial" && mv "$kept.partial" "$kept"
  say "kept a copy of $sct_file in $kept"
fi

. "$root/scripts/lib/debian-apt.sh"
. "$root/scripts/lib/edk2-tree.sh"
. "$root/scripts/lib/edk2-workspace.sh"
edk2_tree || die "no edk2 source tree"

sct_name=$(basename "$sct_file" .tar.xz)
sct_hash=${sct_sha256:0:12}
recipe=$(cat "$0" "$root"/scripts/lib/*.sh | sha256sum | cut -c1-12)
# The tree's folder names the gcc that built BaseTools; the processor's own gcc builds the SCT.
key=$({ echo "edk2 $sct_name $sct_hash $recipe"; basename "$(dirname "$edk2_dir")"; "${cross}gcc" --version | head -n 1; } |
      sha256sum | cut -c1-12)
work=$cache/$arch-edk2-$edk2_version-$key
package=$work/package
if [ -f "$work/done" ]; then
  say "cached: SCT $sct_name for $arch on Debian 13's edk2 $edk2_version ($package)"
  echo "$package"
  exit 0
fi

started=$(date +%s)
rm -rf "$work"
mkdir -p "$work/ws"
ws=$work/ws
say "unpacking $sct_name into $ws"
tar -xJf "$tarball" -C "$ws"
ln -s "$edk2_dir" "$ws/edk2"
ln -s uefi-sct/SctPkg "$ws/SctPkg"
if [ "$arch" = AARCH64 ]; then
  edk2_aarch64_lto_stub "$ws" || die "no LTO helper library for AArch64"
fi
if [ "$arch" = AARCH64 ] || [ "$arch" = RISCV64 ]; then
  # GCC turns structure copies into memcpy and memset calls, which MdePkg's compiler
  # intrinsics provide; the SCT's platforms link them only for RISC-V's UEFI SCT.
  intrinsics=MdePkg/Library/CompilerIntrinsicsLib/CompilerIntrinsicsLib.inf
  [ -f "$edk2_dir/$intrinsics" ] || die "edk2 $edk2_version has no $intrinsics"
  for dsc in UEFI_SCT IHV_SCT; do
    awk -v section="[LibraryClasses.$arch]" -v lib="$intrinsics" '
      /^[[:space:]]*\[/ { inside = (toupper($1) == toupper(section)) }
      inside && index($0, "NULL|" lib) { found = 1 }
      END { exit !found }' "$ws/uefi-sct/SctPkg/UEFI/$dsc.dsc" ||
      printf '\n[LibraryClasses.%s]\n  NULL|%s\n' "$arch" "$intrinsics" >>"$ws/uefi-sct/SctPkg/UEFI/$dsc.dsc"
  done
fi

# Each platform builds only the modules the package takes: the rest of the SCT's two hundred
# and more test cases would cost most of the build's time, and nothing runs them.
keep_components() {
  local dsc=$1
  shift
  awk -v keep=" $* " '
    /^[[:space:]]*\[/ { components = ($0 ~ /^[[:space:]]*\[Components/) }
    components && /\.inf[[:space:]]*\r?$/ {
      module = $0; sub(/[[:space:]]*\r?$/, "", module); sub(/.*\//, "", module); sub(/\.inf$/, "", module)
      if (index(keep, " " module " ") == 0) next
    }
    { print }' "$dsc" >"$dsc.kept" && mv "$dsc.kept" "$dsc"
}
keep_components "$ws/uefi-sct/SctPkg/UEFI/UEFI_SCT.dsc" "${uefi_cases[@]}"
keep_components "$ws/uefi-sct/SctPkg/UEFI/IHV_SCT.dsc" "${ihv_framework[@]}" "${ihv_cases[@]}"

# The IHV build's GCC flags for X64 lack the Microsoft calling convention that the UEFI
# build's have: without it the IHV SCT.efi faults (#UD) as soon as it starts.
ihv_dsc=$ws/uefi-sct/SctPkg/UEFI/IHV_SCT.dsc
grep -qE '^[[:space:]]*GCC:\*_\*_X64_CC_FLAGS[[:space:]]*=' "$ihv_dsc" || die "IHV_SCT.dsc has no GCC X64 CC_FLAGS line"
sed -i -E '/^[[:space:]]*GCC:\*_\*_X64_CC_FLAGS[[:space:]]*=/{/-mabi=ms/!s/[[:space:]]*\r?$/ -mabi=ms/}' "$ihv_dsc"

log=$work/build.log
say "building the UEFI SCT and the IHV SCT ($sct_name) for $arch with GCC5 on Debian 13's edk2 $edk2_version (log $log)"
(
  export "GCC5_${arch}_PREFIX=$cross"
  edk2_environment "$ws" "$ws/edk2:$ws/SctPkg" || exit 1
  # The SCT's own tool that its build rules call, in the workspace rather than in the shared
  # BaseTools (the tarball carries a stale object of it).
  rm -f SctPkg/Tools/Source/GenBin/GenBin.o SctPkg/Tools/Source/GenBin/GenBin.d
  mkdir -p bin
  make -C SctPkg/Tools/Source/GenBin APPLICATION="$ws/bin/GenBin" || exit 1
  export PATH=$ws/bin:$PATH
  echo "The SCT's build for $arch: Debian 13's edk2 $edk2_version, $sct_name (sha256 $sct_sha256)"
  for dsc in UEFI_SCT IHV_SCT; do
    build -n "$jobs" -p "SctPkg/UEFI/$dsc.dsc" -a "$arch" -t GCC5 -b RELEASE || exit 1
  done
) >"$log" 2>&1 || { tail -n 40 "$log" >&2; die "the SCT build failed"; }

# ---- The package: the IHV framework, the configuration data, the chosen test cases ----
# Laid out as the SCT's own packaging script lays its package out, from the modules' outputs.
uefi=$ws/Build/UefiSct/RELEASE_GCC5/$arch
ihv=$ws/Build/IhvSct/RELEASE_GCC5/$arch
mkdir -p "$package"/{Support,Data,Test,Sequence,Proxy,Report,Dependency,Application}
cp "$ihv/SCT.efi" "$package/" || die "the IHV build made no SCT.efi"
for driver in "${ihv_framework[@]:1}"; do cp "$ihv/$driver.efi" "$package/Support/" || die "no $driver.efi"; done
cp "$ws/SctPkg/Config/Data/Category.ini" "$ws/SctPkg/Config/Data/GuidFile.txt" "$package/Data/"
for case in "${uefi_cases[@]}"; do cp "$uefi/$case.efi" "$package/Test/" || die "no $case.efi"; done
for case in "${ihv_cases[@]}"; do cp "$ihv/$case.efi" "$package/Test/" || die "no $case.efi"; done
# The workspace is not needed again; the package and the log are.
rm -rf "$ws"
gzip -9 "$log"
touch "$work/done"
say "built in $(($(date +%s) - started)) s; package $(du -sh "$package" | cut -f1), cache $(du -sh "$work" | cut -f1)"
# Builds of other recipes or sources: keep the two latest besides this one (other work trees
# may be using them), drop the rest.
{ ls -1dt "$cache/$arch"-*/ 2>/dev/null | grep -v "^$work/\?$" | tail -n +3 | xargs -r rm -rf; } || true
echo "$package"
