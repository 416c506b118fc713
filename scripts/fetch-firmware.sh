#!/usr/bin/env bash
# Fetches Debian 13's firmware packages (EDK II 2025.02) for the runs on today's firmware:
# downloaded through the private Debian 13 apt configuration (scripts/lib/debian-trixie.sh) and
# unpacked with dpkg-deb -x, never installed; the machine's own Debian 12 firmware stays where it
# is. The last line of standard output is the folder the packages were unpacked into: their files
# lie under it at Debian's own paths (usr/share/OVMF/OVMF_CODE_4M.fd, ...); progress goes to
# standard error.
#
#   fetch-firmware.sh                   ovmf (x86-64)
#   fetch-firmware.sh --arch arm64      qemu-efi-aarch64
#   fetch-firmware.sh --arch riscv64    qemu-efi-riscv64, and opensbi (QEMU's virt starts
#                                       OpenSBI's fw_dynamic.bin before the firmware)
#
# The result is cached under $TAV410_FIRMWARE_CACHE (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/firmware), keyed by the packages' names and versions, so
# a second run returns at once.
set -euo pipefail

arch=amd64
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) [ $# -ge 2 ] || { echo "fetch-firmware: --arch needs amd64, arm64 or riscv64" >&2; exit 2; }; arch=$2; shift 2 ;;
    *) echo "fetch-firmware: unknown argument $1 (usage: fetch-firmware.sh [--arch amd64|arm64|riscv64])" >&2; exit 2 ;;
  esac
done
case "$arch" in
  amd64) packages=(ovmf) ;;
  arm64) packages=(qemu-efi-aarch64) ;;
  riscv64) packages=(qemu-efi-riscv64 opensbi) ;;
  *) echo "fetch-firmware: no firmware for '$arch' (amd64, arm64 or riscv64)" >&2; exit 2 ;;
esac

cache=${TAV410_FIRMWARE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/firmware}
say() { echo "fetch-firmware: $*" >&2; }
die() { say "$*"; exit 1; }

# shellcheck source=lib/debian-trixie.sh
. "$(dirname "$0")/lib/debian-trixie.sh"
mkdir -p "$cache"
# One caller at a time: parallel runs wait here, and the private lists are read under the lock.
exec 9>"$cache/lock"
flock 9
# The firmware packages are architecture-independent: the machine's own architecture's lists
# hold them all.
trixie_init "$cache/apt"

pinned=() key=
for package in "${packages[@]}"; do
  version=$(trixie_version "$package") || die "Debian 13 has no $package"
  pinned+=("$package=$version")
  key+=${key:+_}${package}_${version//:/_}
done
root=$cache/$key

if [ ! -f "$root.done" ] || [ ! -d "$root" ]; then
  rm -rf "$root" "$root.done" "$root.deb"
  say "downloading ${pinned[*]}"
  trixie_download "$root.deb" "${pinned[@]}" || die "apt-get download ${pinned[*]} failed"
  say "unpacking"
  for deb in "$root.deb"/*.deb; do dpkg-deb -x "$deb" "$root"; done
  rm -rf "$root.deb" "$root/usr/share/doc" "$root/usr/share/lintian"
  touch "$root.done"
  # Older versions of the same packages are not needed again.
  for old in "$cache/${packages[0]}"_*; do
    [ "$old" = "$root" ] || [ "$old" = "$root.done" ] || rm -rf "$old"
  done
else
  say "cached: ${pinned[*]}"
fi
echo "$root"
