#!/usr/bin/env bash
# Builds an x86-64 OVMF that verifies option-ROM signatures as real machines do, from Debian's
# edk2 source package for this machine's suites: the Ia32X64 platform with Secure Boot and SMM,
# and the option-ROM verification policy set to deny an image that fails its check (0x04).
# Debian's own OVMF starts option ROMs unchecked even with Secure Boot on.
#
# The last line of standard output is the folder that holds OVMF_CODE.fd (its 4 MiB flash
# layout is that of Debian's OVMF_VARS_4M.snakeoil.fd, whose snakeoil keys the runs enrol);
# progress goes to standard error and the build's own output to a log beside the build.
#
# Cached under $TAV410_OVMF_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/ovmf), keyed by
# the edk2 source package's version and a hash of this script and the libraries it sources.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${TAV410_OVMF_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/ovmf}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

say() { echo "build-ovmf-verifying: $*" >&2; }
die() { say "$*"; exit 1; }

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9

. "$root/scripts/lib/debian-source.sh"
. "$root/scripts/lib/edk2-tree.sh"
. "$root/scripts/lib/edk2-workspace.sh"
edk2_tree || die "no edk2 source tree"

recipe=$(cat "$0" "$root"/scripts/lib/*.sh | sha256sum | cut -c1-12)
work=$cache/$edk2_version-$recipe
firmware=$work/firmware
if [ -f "$work/done" ]; then
  say "cached: OVMF verifying option ROMs, edk2 $edk2_version"
  echo "$firmware"
  exit 0
fi

started=$(date +%s)
rm -rf "$work"
mkdir -p "$work/ws"
ws=$work/ws
ln -s "$edk2_dir" "$ws/edk2"
log=$work/build.log
say "building OVMF (Ia32X64, Secure Boot, SMM, option ROMs verified) from edk2 $edk2_version (log $log)"
(
  edk2_environment "$ws" "$ws/edk2" || exit 1
  # The X64-only platform with SMM stops in PEI unless S3 is switched off on QEMU's command
  # line; the Ia32X64 one boots as Debian's secure-boot OVMF does.
  build -n "$jobs" -p OvmfPkg/OvmfPkgIa32X64.dsc -a IA32 -a X64 -t GCC5 -b RELEASE \
    -D SECURE_BOOT_ENABLE=TRUE -D SMM_REQUIRE=TRUE -D FD_SIZE_4MB=TRUE \
    --pcd gEfiSecurityPkgTokenSpaceGuid.PcdOptionRomImageVerificationPolicy=0x04 || exit 1
) >"$log" 2>&1 || { tail -n 40 "$log" >&2; die "the OVMF build failed"; }
mkdir -p "$firmware"
cp "$ws/Build/Ovmf3264/RELEASE_GCC5/FV/OVMF_CODE.fd" "$firmware/"
rm -rf "$ws"
gzip -9 "$log"
touch "$work/done"
say "built in $(($(date +%s) - started)) s; cache $(du -sh "$work" | cut -f1)"
# Builds of other recipes or sources: keep the two latest besides this one (other work trees
# may be using them), drop the rest.
{ ls -1dt "$cache"/*-*/ 2>/dev/null | grep -v "^$work/\?$" | tail -n +3 | xargs -r rm -rf; } || true
echo "$firmware"
