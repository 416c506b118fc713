#!/usr/bin/env bash
# Builds the strictest firmware EDK II offers for trying a driver, from Debian 13's edk2 source
# package (2025.02, lib/edk2-tree.sh) on either host:
#
#   scripts/build-ovmf-strict.sh [X64|AARCH64]
#
#   X64      OvmfPkg/OvmfPkgX64.dsc without Secure Boot (with it, this edk2 leaves the shell out
#            of the firmware volume): OVMF_CODE.fd and OVMF_VARS.fd, its own 4 MiB layout
#   AARCH64  ArmVirtPkg/ArmVirtQemu.dsc (with gcc-aarch64-linux-gnu): QEMU_EFI.fd and
#            QEMU_VARS.fd, each padded to the 64 MiB of a virt machine's pflash unit
#
# a DEBUG build with
#   - a guard page after every boot-services-data page and pool allocation (an overrun by one
#     byte faults at once),
#   - page 0 unmapped (a NULL dereference faults), a guard page below the stack,
#   - data, stacks and free memory no-execute, and every image it loads, option ROMs' too,
#     mapped by section (code read-only, data no-execute),
#   - ASSERTs that halt the machine, and freed memory cleared.
# On X64 its debug log goes to I/O port 0x402 (QEMU: -debugcon file:LOG -global
# isa-debugcon.iobase=0x402) and a CPU exception's dump to the serial console; on AARCH64 both
# go to the serial console (the PL011). Page 0 is flash on a virt machine: NULL detection has
# nothing to unmap there.
#
# The last line of standard output is the folder that holds the two files; progress goes to
# standard error, the build's own output to a log beside the build.
#
# Cached under $TAV410_OVMF_STRICT_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/ovmf-strict),
# X64's in it and AARCH64's in its AARCH64/ (each keeps its own latest builds), in a folder named
# by the edk2 source package's version and a hash of this script and the libraries it sources
# (lib/edk2-firmware.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-X64}
cache=${TAV410_OVMF_STRICT_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/ovmf-strict}

say() { echo "build-ovmf-strict: $*" >&2; }
die() { say "$*"; exit 1; }

. "$root/scripts/lib/debian-apt.sh"
. "$root/scripts/lib/edk2-tree.sh"
. "$root/scripts/lib/edk2-workspace.sh"
. "$root/scripts/lib/edk2-firmware.sh"

mde=gEfiMdeModulePkgTokenSpaceGuid
pcds=(
  # Guard pages: 0x03 pages and pools, of type EfiBootServicesData (bit 4); pools end at their
  # guard page (overruns, not underruns).
  "$mde.PcdHeapGuardPropertyMask=0x03" "$mde.PcdHeapGuardPageType=0x10" "$mde.PcdHeapGuardPoolType=0x10"
  "$mde.PcdNullPointerDetectionPropertyMask=0x01"
  "$mde.PcdCpuStackGuard=TRUE" "$mde.PcdSetNxForStack=TRUE"
  # No-execute for every memory type but the three kinds of code (loader, boot and runtime
  # services).
  "$mde.PcdDxeNxMemoryProtectionPolicy=0xC000000000007FD5"
  # Images by section: those from a firmware volume, and from elsewhere (option ROMs, disks).
  "$mde.PcdImageProtectionPolicy=0x03"
  # ASSERTs print and halt, DEBUG prints, freed memory cleared.
  "gEfiMdePkgTokenSpaceGuid.PcdDebugPropertyMask=0x2F"
)
case $arch in
  X64)
    edk2_firmware_build "$cache" "build-ovmf-strict" Build/OvmfX64/DEBUG_GCC5/FV OVMF_CODE.fd OVMF_VARS.fd -- \
      -p OvmfPkg/OvmfPkgX64.dsc -a X64 -b DEBUG $(printf -- '--pcd %s ' "${pcds[@]}") ;;
  AARCH64)
    command -v aarch64-linux-gnu-gcc >/dev/null || die "no aarch64-linux-gnu-gcc (scripts/install-deps.sh installs it)"
    files=(QEMU_EFI.fd QEMU_VARS.fd)
    # Debian's tree lacks the LTO helper library that AArch64's link takes.
    edk2_firmware_prepare=edk2_aarch64_lto_stub
    pad_pflash() {
      local file
      for file in "${files[@]}"; do truncate -s 64M "$1/$file" || return 1; done
    }
    edk2_firmware_finish=pad_pflash
    export GCC5_AARCH64_PREFIX=aarch64-linux-gnu-
    edk2_firmware_build "$cache/AARCH64" "build-ovmf-strict" Build/ArmVirtQemu-AARCH64/DEBUG_GCC5/FV "${files[@]}" -- \
      -p ArmVirtPkg/ArmVirtQemu.dsc -a AARCH64 -b DEBUG $(printf -- '--pcd %s ' "${pcds[@]}") ;;
  *) die "unknown processor $arch (X64 or AARCH64)" ;;
esac
