#!/usr/bin/env bash
# Fetches Debian's firmware packages of one EDK II generation for the runs: 2022.11 is Debian
# 12's, 2025.02 Debian 13's, each at the versions scripts/fetched.list pins, downloaded through
# scripts/lib/debian-apt.sh and unpacked with dpkg-deb -x, never installed, on a Debian 12 and a
# Debian 13 machine alike (the machine's own firmware packages are not used). The last line of
# standard output is the folder the packages were unpacked into: their files lie under it at
# Debian's own paths (usr/share/OVMF/OVMF_CODE_4M.fd, ...), and its file `packages` names each
# package and version, one a line; progress goes to standard error.
#
#   fetch-firmware.sh [--generation 2022.11|2025.02] [--arch amd64|arm64|riscv64]
#       amd64: ovmf; arm64: qemu-efi-aarch64; riscv64 (2025.02 only): qemu-efi-riscv64 and
#       opensbi (QEMU's virt starts OpenSBI's fw_dynamic.bin before the firmware). The default
#       generation is 2025.02.
#
# The result is cached under $TAV410_FIRMWARE_CACHE (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/firmware), keyed by the packages' names and versions, so
# a second run returns at once.
set -euo pipefail

arch=amd64
generation=2025.02
usage="usage: fetch-firmware.sh [--generation 2022.11|2025.02] [--arch amd64|arm64|riscv64]"
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) [ $# -ge 2 ] || { echo "fetch-firmware: --arch needs amd64, arm64 or riscv64" >&2; exit 2; }; arch=$2; shift 2 ;;
    --generation) [ $# -ge 2 ] || { echo "fetch-firmware: --generation needs 2022.11 or 2025.02" >&2; exit 2; }
                  generation=$2; shift 2 ;;
    *) echo "fetch-firmware: unknown argument $1 ($usage)" >&2; exit 2 ;;
  esac
done
case "$generation" in
  2022.11) suite=bookworm release="Debian 12" ;;
  2025.02) suite=trixie release="Debian 13" ;;
  *) echo "fetch-firmware: no firmware generation '$generation' (2022.11 or 2025.02)" >&2; exit 2 ;;
esac
case "$generation-$arch" in
  *-amd64) packages=(ovmf) ;;
  *-arm64) packages=(qemu-efi-aarch64) ;;
  2025.02-riscv64) packages=(qemu-efi-riscv64 opensbi) ;;
  2022.11-riscv64) echo "fetch-firmware: Debian 12 has no riscv64 firmware; 2025.02 is the first" >&2; exit 2 ;;
  *) echo "fetch-firmware: no firmware for '$arch' (amd64, arm64 or riscv64)" >&2; exit 2 ;;
esac

cache=${TAV410_FIRMWARE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/firmware}
say() { echo "fetch-firmware: $*" >&2; }
die() { say "$*"; exit 1; }

. "$(dirname "$0")/lib/debian-apt.sh"
key= described=
for package in "${packages[@]}"; do
  version=$(debian_pinned "$suite" all "$package") || exit 1
  key+=${key:+_}${package}_$(debian_plain_version "$version")
  described+="$package $version ($release)"$'\n'
done
root=$cache/$key

mkdir -p "$cache"
# One caller at a time.
exec 9>"$cache/lock"
flock 9
if [ ! -f "$root.done" ] || [ ! -f "$root/packages" ]; then
  rm -rf "$root" "$root.done"
  debian_unpack "$suite" all "$root" "${packages[@]}" || die "could not fetch the $generation firmware for $arch"
  rm -rf "$root/usr/share/doc" "$root/usr/share/lintian"
  printf '%s' "$described" >"$root/packages"
  touch "$root.done"
  # Older versions of the same packages are not needed again, nor the private apt
  # configuration of older versions of this script (lib/debian-apt.sh keeps the lists now).
  for old in "$cache/${packages[0]}_$generation"*; do
    [ "$old" = "$root" ] || [ "$old" = "$root.done" ] || rm -rf "$old"
  done
  rm -rf "$cache/apt"
else
  say "cached: $(paste -sd';' "$root/packages" | sed 's/;/; /g')"
fi
echo "$root"
