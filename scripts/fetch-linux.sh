#!/usr/bin/env bash
# Fetches Debian's kernel for the Linux runs on the TX410: the package scripts/fetched.list pins
# (the one linux-image-<arch> depends on), downloaded through scripts/lib/debian-apt.sh and
# unpacked with dpkg -x, never installed. The last line of standard output is the path of the
# kernel image (an EFI application through its stub); progress goes to standard error.
#
#   fetch-linux.sh                     Debian 12's amd64 kernel
#   fetch-linux.sh --arch arm64        Debian 12's arm64 kernel, and busybox-static for arm64
#                                      beside it (the initramfs of a foreign processor)
#   fetch-linux.sh --arch arm64 --busybox
#                                      the same, printing the arm64 busybox's path last
#   fetch-linux.sh --arch riscv64 [--busybox]
#                                      Debian 13's riscv64 kernel (Debian 12 has no riscv64
#                                      port) and busybox-static
#
# The result is cached under $TAV410_LINUX_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/linux),
# keyed by the architecture, the packages' names and versions, so a second run returns at once.
set -euo pipefail

arch=amd64
want=kernel
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) [ $# -ge 2 ] || { echo "fetch-linux: --arch needs amd64, arm64 or riscv64" >&2; exit 2; }; arch=$2; shift 2 ;;
    --busybox) want=busybox; shift ;;
    *) echo "fetch-linux: unknown argument $1 (usage: fetch-linux.sh [--arch amd64|arm64|riscv64] [--busybox])" >&2; exit 2 ;;
  esac
done
case "$arch" in amd64|arm64|riscv64) ;; *) echo "fetch-linux: no kernel for '$arch' (amd64, arm64 or riscv64)" >&2; exit 2 ;; esac
# The machine's own busybox-static serves its own architecture's initramfs.
[ "$want" = busybox ] && [ "$arch" = amd64 ] && { echo "fetch-linux: --busybox is for a foreign architecture" >&2; exit 2; }

cache=${TAV410_LINUX_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/linux}

say() { echo "fetch-linux: $*" >&2; }
die() { say "$*"; exit 1; }

# Debian 12 has no riscv64 port.
suite=bookworm
[ "$arch" = riscv64 ] && suite=trixie
. "$(dirname "$0")/lib/debian-apt.sh"
# The kernel package: the list's linux-image-* entry of the suite and architecture.
package=$(debian_pinned_name "$suite" "$arch" linux-image-) || exit 1
version=$(debian_pinned "$suite" "$arch" "$package") || exit 1
extra=()
if [ "$arch" != amd64 ]; then
  busybox_version=$(debian_pinned "$suite" "$arch" busybox-static) || exit 1
  extra=(busybox-static)
fi

mkdir -p "$cache"
# One caller at a time per cache: parallel test runs wait for each other here.
exec 9>"$cache/lock"
flock 9

work=$cache/${package}_$version${extra:+_busybox-$(debian_plain_version "$busybox_version")}
# riscv64's kernel is an uncompressed vmlinux-* (its EFI stub needs no decompressor).
find_kernel() { ls "$work"/root/boot/vmlinu[xz]-* 2>/dev/null | head -n 1; }
found() { if [ "$want" = busybox ]; then ls "$work"/root/bin/busybox 2>/dev/null; else find_kernel; fi; }

if [ ! -f "$work/done" ] || [ -z "$(found)" ]; then
  rm -rf "$work"
  debian_fetch "$suite" "$arch" "$work/deb" "$package" "${extra[@]}" ||
    die "could not fetch $package $version ${extra[*]}"
  say "unpacking"
  for deb in "$work"/deb/*.deb; do dpkg -x "$deb" "$work/root"; done
  rm -rf "$work/deb"
  [ -n "$(find_kernel)" ] || die "$package $version has no boot/vmlinuz-* or vmlinux-*"
  # Debian 13's busybox-static is in /usr/bin (the merged /usr); the runs take it from bin/.
  if [ -f "$work/root/usr/bin/busybox" ] && [ ! -e "$work/root/bin/busybox" ]; then
    mkdir -p "$work/root/bin" && mv "$work/root/usr/bin/busybox" "$work/root/bin/busybox"
  fi
  [ "$arch" = amd64 ] || [ -f "$work/root/bin/busybox" ] || die "busybox-static $busybox_version has no busybox"
  # The runs need the kernel image only (efifb and the framebuffer console are built in),
  # and for a foreign architecture its busybox.
  find "$work/root" -mindepth 1 -maxdepth 1 ! -name boot ! -name bin -exec rm -rf {} +
  [ -d "$work/root/bin" ] && find "$work/root/bin" -mindepth 1 ! -name busybox -exec rm -rf {} +
  touch "$work/done"
  # Older kernels of the same architecture are not needed again, nor the private apt
  # configurations of older versions of this script (lib/debian-apt.sh keeps the lists now).
  for old in "$cache"/linux-image-*-"$arch"_*; do
    [ "$old" = "$work" ] || rm -rf "$old"
  done
  rm -rf "$cache"/apt-* "$cache"/trixie-*
else
  say "cached: $package $version${extra:+ busybox-static $busybox_version}"
fi
found
