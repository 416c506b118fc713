#!/usr/bin/env bash
# Builds an x86-64 OVMF that verifies option-ROM signatures as real machines do, from Debian 13's
# edk2 source package (2025.02, lib/edk2-tree.sh) on either host: the Ia32X64 platform with Secure Boot and SMM,
# and the option-ROM verification policy set to deny an image that fails its check (0x04).
# Debian's own OVMF starts option ROMs unchecked even with Secure Boot on.
#
# The last line of standard output is the folder that holds OVMF_CODE.fd (its 4 MiB flash
# layout is that of Debian's OVMF_VARS_4M.snakeoil.fd, whose snakeoil keys the runs enrol);
# progress goes to standard error and the build's own output to a log beside the build.
#
# Cached under $TAV410_OVMF_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/ovmf), in a folder
# named by the edk2 source package's version and a hash of this script and the libraries it sources
# (lib/edk2-firmware.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${TAV410_OVMF_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/ovmf}

. "$root/scripts/lib/debian-apt.sh"
. "$root/scripts/lib/edk2-tree.sh"
. "$root/scripts/lib/edk2-workspace.sh"
. "$root/scripts/lib/edk2-firmware.sh"

# The X64-only platform with SMM stops in PEI unless S3 is switched off on QEMU's command line;
# the Ia32X64 one boots as Debian's secure-boot OVMF does.
edk2_firmware_build "$cache" "build-ovmf-verifying" Build/Ovmf3264/RELEASE_GCC5/FV OVMF_CODE.fd -- \
  -p OvmfPkg/OvmfPkgIa32X64.dsc -a IA32 -a X64 -b RELEASE \
  -D SECURE_BOOT_ENABLE=TRUE -D SMM_REQUIRE=TRUE -D FD_SIZE_4MB=TRUE \
  --pcd gEfiSecurityPkgTokenSpaceGuid.PcdOptionRomImageVerificationPolicy=0x04
