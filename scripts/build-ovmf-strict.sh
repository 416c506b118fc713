#!/usr/bin/env bash
# Builds the strictest x86-64 OVMF EDK II offers for trying a driver, from Debian 13's edk2
# source package (2025.02, lib/edk2-tree.sh) on either host: a DEBUG build of the X64 platform
# without Secure Boot (with it, this edk2 leaves the shell out of the firmware volume) with
#   - a guard page after every boot-services-data page and pool allocation (an overrun by one
#     byte faults at once),
#   - page 0 unmapped (a NULL dereference faults), a guard page below the stack,
#   - data, stacks and free memory no-execute, and every image it loads, option ROMs' too,
#     mapped by section (code read-only, data no-execute),
#   - ASSERTs that halt the machine, and freed memory cleared.
# Its debug log goes to I/O port 0x402 (QEMU: -debugcon file:LOG -global
# isa-debugcon.iobase=0x402); a CPU exception's dump goes to the serial console.
#
# The last line of standard output is the folder that holds OVMF_CODE.fd and OVMF_VARS.fd (its
# own 4 MiB layout); progress goes to standard error, the build's own output to a log beside
# the build.
#
# Cached under $TAV410_OVMF_STRICT_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/ovmf-strict),
# in a folder named by the edk2 source package's version and a hash of this script and the libraries it
# sources (lib/edk2-firmware.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${TAV410_OVMF_STRICT_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/ovmf-strict}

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
edk2_firmware_build "$cache" "build-ovmf-strict" Build/OvmfX64/DEBUG_GCC5/FV OVMF_CODE.fd OVMF_VARS.fd -- \
  -p OvmfPkg/OvmfPkgX64.dsc -a X64 -b DEBUG $(printf -- '--pcd %s ' "${pcds[@]}")
