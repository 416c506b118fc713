#!/usr/bin/env bash
# Installs the Debian packages that building and testing need and a fresh machine may lack.
set -euo pipefail
packages=(
  cmake ninja-build clang lld llvm libclang-rt-14-dev   # both builds, sanitizers, libFuzzer
  clang-format git                                       # the format check
  libgtest-dev libbenchmark-dev libpng-dev               # tests, benchmarks, pictures
  qemu-system-x86 ovmf mtools dosfstools python3         # real firmware under emulation
  qemu-efi-aarch64                                       # the AArch64 firmware (AAVMF)
  sbsigntool openssl                                     # Secure Boot signing
  libglib2.0-dev libpixman-1-dev libfdt-dev flex bison python3-venv dpkg-dev  # QEMU 10 with the TX410
  binutils xz-utils                                                        # (scripts/build-qemu.sh; meson from Debian 13)
  cpio busybox-static                                                      # the Linux run's initramfs
  build-essential uuid-dev nasm acpica-tools python3-distutils dpkg-dev   # EDK II: the SCT, the verifying OVMF
  gcc-aarch64-linux-gnu                                                    # (the SCT for AARCH64)
  file
)
# Installed without what they recommend (grub-efi-amd64-signed, os-prober, efibootmgr): the GRUB
# runs only need grub-mkstandalone and the modules, and nothing may touch this machine's boot.
bare_packages=(
  grub-common grub-efi-amd64-bin                                           # the GRUB run on the card
)
missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing < <(missing "${packages[@]}")
mapfile -t bare_missing < <(missing "${bare_packages[@]}")
if [ ${#missing[@]} -gt 0 ] || [ ${#bare_missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]} ${bare_missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
  [ ${#bare_missing[@]} -eq 0 ] ||
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${bare_missing[@]}"
fi
