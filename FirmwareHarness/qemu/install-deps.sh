#!/usr/bin/env bash
# Installs what the OVMF/QEMU runs need on a Debian machine, if anything is missing
# (scripts/install-deps.sh installs these too, with the build's own packages).
set -euo pipefail
packages=(qemu-system-x86 ovmf mtools dosfstools sbsigntool openssl python3
          clang binutils xz-utils libglib2.0-dev libpixman-1-dev libfdt-dev libpng-dev dpkg-dev ninja-build flex bison
          python3-venv   # the second group: scripts/build-qemu.sh, the QEMU with the TX410 device
          cpio busybox-static)  # the Linux run's initramfs
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
