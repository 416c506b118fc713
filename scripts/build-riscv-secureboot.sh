#!/usr/bin/env bash
# Builds a RISC-V 64 firmware with Secure Boot, which Debian does not ship (its qemu-efi-riscv64
# has none), from Debian 13's edk2 source package (2025.02, lib/edk2-tree.sh) on either host:
# OvmfPkg/RiscVVirt/RiscVVirtQemu.dsc, RELEASE as Debian builds its own, with SECURE_BOOT_ENABLE
# (no shell in the firmware then; Shell.efi and EnrollDefaultKeys.efi are built beside it). Its
# option-ROM, fixed- and removable-media policies deny an image that fails its check.
#
#   scripts/build-riscv-secureboot.sh [CERT]
#
# CERT is the certificate (PEM) the store trusts as PK, KEK and db: by default that of the pair
# the build signs its images with, Debian 12's snakeoil pair (cmake/ShippedImages.cmake), from
# the 2022.11 ovmf package scripts/fetch-firmware.sh fetches.
#
# The keys are enrolled once, as Debian enrols its snakeoil stores: the project's QEMU
# (scripts/build-qemu.sh) boots the shell from a FAT disk on Debian 13's OpenSBI
# (scripts/fetch-firmware.sh), and its startup.nsh runs `EnrollDefaultKeys.efi --no-default`,
# which reads the certificate from the SMBIOS type 11 OEM string QEMU is given. The run must show
# SetupMode 0 and SecureBoot 1 afterwards.
#
# The last line of standard output is the folder that holds RISCV_VIRT_CODE.fd and
# RISCV_VIRT_VARS.fd (the blank store) padded to the 32 MiB of a virt machine's pflash unit,
# RISCV_VIRT_VARS.snakeoil.fd (the enrolled store), Shell.efi, EnrollDefaultKeys.efi, enrol.log
# (the enrolment's serial log) and origin (one line: what the firmware is). Progress goes to
# standard error, the build's own output to a log beside the build.
#
# Cached under $TAV410_RISCV_SECUREBOOT_CACHE (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/riscv-secureboot), keyed by the edk2 source package's
# version, the compilers, a hash of this script and the libraries it sources (lib/edk2-firmware.sh),
# the certificate's hash and the OpenSBI that enrols.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${TAV410_RISCV_SECUREBOOT_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/riscv-secureboot}
name=build-riscv-secureboot

say() { echo "$name: $*" >&2; }
die() { say "$*"; exit 1; }

# The app prefix EnrollDefaultKeys looks for in the OEM strings (gOvmfPkKek1AppPrefixGuid).
oem_prefix=4e32566d-8e9e-4f52-81d3-5bb9715f9727
pflash_size=32M
build_fv=Build/RiscVVirtQemu/RELEASE_GCC5
# Enrolment boots to the shell (its 5 s countdown included) in well under a minute under TCG.
enrol_timeout=${TAV410_ENROL_TIMEOUT:-300}

command -v riscv64-linux-gnu-gcc >/dev/null || die "no riscv64-linux-gnu-gcc (scripts/install-deps.sh installs it)"
for tool in mkfs.vfat mmd mcopy openssl timeout; do
  command -v "$tool" >/dev/null || PATH=$PATH:/usr/sbin:/sbin command -v "$tool" >/dev/null ||
    die "no $tool (scripts/install-deps.sh installs it)"
done
export PATH=$PATH:/usr/sbin:/sbin

if [ $# -gt 0 ]; then
  cert=$1
else
  pair_root=$("$root/scripts/fetch-firmware.sh" --generation 2022.11 --arch amd64 | tail -n 1) ||
    die "scripts/fetch-firmware.sh --generation 2022.11 --arch amd64 gave no signing pair"
  cert=$pair_root/usr/share/ovmf/PkKek-1-snakeoil.pem
fi
[ -f "$cert" ] || die "no certificate $cert"
# The OEM string carries the certificate's DER, base64 on one line.
cert_base64=$(openssl x509 -in "$cert" -outform DER 2>/dev/null | base64 -w 0) || die "$cert is not a PEM certificate"
[ -n "$cert_base64" ] || die "$cert is not a PEM certificate"
opensbi_root=$("$root/scripts/fetch-firmware.sh" --generation 2025.02 --arch riscv64 | tail -n 1) ||
  die "scripts/fetch-firmware.sh --generation 2025.02 --arch riscv64 gave no OpenSBI"
opensbi=$opensbi_root/usr/lib/riscv64-linux-gnu/opensbi/generic/fw_dynamic.bin
[ -f "$opensbi" ] || die "the fetched riscv64 firmware $opensbi_root has no OpenSBI fw_dynamic.bin"

# Boots the shell once with the certificate in the OEM strings; the store VARS is enrolled in
# place. Its serial log goes to LOG.
enrol() {
  local firmware=$1 vars=$2 log=$3 qemu disk nsh started
  qemu=$("$root/scripts/build-qemu.sh" --arch riscv64 | tail -n 1) && [ -x "$qemu" ] ||
    { say "scripts/build-qemu.sh gave no QEMU for riscv64"; return 1; }
  disk=$(mktemp "$firmware/enrol-disk.XXXXXX")
  nsh=$(mktemp "$firmware/startup.XXXXXX")
  # The boot entry the firmware made for this disk would name a disk the runs never have.
  printf '%s\r\n' 'fs0:' 'EnrollDefaultKeys.efi --no-default' 'setvar BootOrder =' 'reset -s' >"$nsh"
  rm -f "$disk"
  mkfs.vfat -C -n ENROL "$disk" 8192 >/dev/null &&
    mmd -i "$disk" ::EFI ::EFI/BOOT &&
    mcopy -i "$disk" "$firmware/Shell.efi" ::EFI/BOOT/BOOTRISCV64.EFI &&
    mcopy -i "$disk" "$firmware/EnrollDefaultKeys.efi" ::EnrollDefaultKeys.efi &&
    mcopy -i "$disk" "$nsh" ::startup.nsh || { say "the enrolment disk could not be made"; return 1; }
  say "enrolling $cert with $qemu"
  started=$(date +%s)
  timeout "$enrol_timeout" "$qemu" -machine virt,accel=tcg -m 512 -no-reboot -nic none -vga none \
    -display none -monitor none -serial "file:$log" -bios "$opensbi" \
    -drive "if=pflash,format=raw,unit=0,readonly=on,file=$firmware/RISCV_VIRT_CODE.fd" \
    -drive "if=pflash,format=raw,unit=1,file=$vars" \
    -drive "if=none,id=disk,format=raw,file=$disk" -device virtio-blk-pci,drive=disk \
    -smbios "type=11,value=$oem_prefix:$cert_base64" </dev/null >&2 ||
    { say "QEMU did not power off by itself within $enrol_timeout s (see $log)"; return 1; }
  rm -f "$disk" "$nsh"
  # The settings EnrollDefaultKeys prints once it has left custom mode ("info: SetupMode=0
  # SecureBoot=1 ..."); VendorKeys stays 1, which it calls unexpected, as for Debian's stores.
  local settings
  settings=$(tr -d '\r' <"$log" | grep -a 'info: SetupMode=' | tail -n 1) ||
    { say "the enrolment printed no settings (see $log)"; return 1; }
  case $settings in
    *SetupMode=0*SecureBoot=1*) say "enrolled in $(($(date +%s) - started)) s: ${settings#info: }" ;;
    *) say "after the enrolment: ${settings#info: }; not SetupMode=0 SecureBoot=1 (see $log)"; return 1 ;;
  esac
}

finish() {
  local firmware=$1 ws=$2 file
  for file in Shell.efi EnrollDefaultKeys.efi; do
    cp "$ws/$build_fv/RISCV64/$file" "$firmware/" || { say "the build made no $file"; return 1; }
  done
  truncate -s "$pflash_size" "$firmware/RISCV_VIRT_CODE.fd" "$firmware/RISCV_VIRT_VARS.fd" || return 1
  cp --sparse=always "$firmware/RISCV_VIRT_VARS.fd" "$firmware/RISCV_VIRT_VARS.snakeoil.fd" || return 1
  enrol "$firmware" "$firmware/RISCV_VIRT_VARS.snakeoil.fd" "$firmware/enrol.log" || return 1
  echo "RiscVVirtQemu with Secure Boot from Debian 13's edk2 $edk2_version, keys of $(basename "$cert") enrolled" \
    "($name.sh)" >"$firmware/origin"
}

. "$root/scripts/lib/debian-apt.sh"
. "$root/scripts/lib/edk2-tree.sh"
. "$root/scripts/lib/edk2-workspace.sh"
. "$root/scripts/lib/edk2-firmware.sh"

edk2_firmware_key="cert $(openssl x509 -in "$cert" -outform DER | sha256sum | cut -c1-64) opensbi $(basename "$opensbi_root")"
edk2_firmware_finish=finish
export GCC5_RISCV64_PREFIX=riscv64-linux-gnu-
edk2_firmware_build "$cache" "$name" "$build_fv/FV" RISCV_VIRT_CODE.fd RISCV_VIRT_VARS.fd -- \
  -p OvmfPkg/RiscVVirt/RiscVVirtQemu.dsc -a RISCV64 -b RELEASE -D SECURE_BOOT_ENABLE=TRUE
