#!/usr/bin/env bash
# Fetches Debian 12's GRUB for EFI for the GRUB runs on the TX410: grub-common (whose
# grub-mkstandalone builds a standalone GRUB) and the modules of one processor
# (grub-efi-amd64-bin or grub-efi-arm64-bin), both at the versions scripts/fetched.list pins,
# downloaded through scripts/lib/debian-apt.sh and unpacked into one folder, never installed:
# the tool runs from there, so the machine's own GRUB, if any, does not matter. The last line
# of standard output is that folder: usr/bin/grub-mkstandalone, its data in usr/share/grub
# (the `pkgdatadir` it reads) and the modules in usr/lib/grub/<format>; progress goes to
# standard error.
#
#   fetch-grub.sh [--arch amd64|arm64]   (default amd64)
#
# grub-mkstandalone needs liblzma5, libdevmapper1.02.1, libefivar1 and libefiboot1 (Debian 13:
# libefivar1t64, libefiboot1t64), which scripts/install-deps.sh installs.
#
# Cached under $TAV410_GRUB_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/grub), keyed by
# the packages' versions, so a second run returns at once.
set -euo pipefail

arch=amd64
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) [ $# -ge 2 ] || { echo "fetch-grub: --arch needs amd64 or arm64" >&2; exit 2; }; arch=$2; shift 2 ;;
    *) echo "fetch-grub: unknown argument $1 (usage: fetch-grub.sh [--arch amd64|arm64])" >&2; exit 2 ;;
  esac
done

say() { echo "fetch-grub: $*" >&2; }
die() { say "$*"; exit 1; }

case "$arch" in
  amd64) format=x86_64-efi ;;
  arm64) format=arm64-efi ;;
  *) die "no GRUB for '$arch' (amd64 or arm64)" ;;
esac

. "$(dirname "$0")/lib/debian-apt.sh"
# The tool runs on this machine: grub-common of its own architecture.
host=$(dpkg --print-architecture)
tool_version=$(debian_pinned bookworm "$host" grub-common) || exit 1
modules_version=$(debian_pinned bookworm "$arch" "grub-efi-$arch-bin") || exit 1
[ "$tool_version" = "$modules_version" ] ||
  die "grub-common $tool_version and grub-efi-$arch-bin $modules_version differ in scripts/fetched.list (the tool and its modules must match)"

cache=${TAV410_GRUB_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/grub}
work=$cache/grub-$host-$arch-efi_$(debian_plain_version "$tool_version")
mkdir -p "$cache"
# One caller at a time per cache.
exec 9>"$cache/lock"
flock 9
if [ -f "$work/done" ]; then
  say "cached: grub-common and grub-efi-$arch-bin $tool_version"
  echo "$work/root"
  exit 0
fi
rm -rf "$work"
mkdir -p "$work"
debian_unpack bookworm "$host" "$work/root" grub-common || die "could not fetch grub-common $tool_version"
debian_unpack bookworm "$arch" "$work/root" "grub-efi-$arch-bin" || die "could not fetch grub-efi-$arch-bin $modules_version"
[ -x "$work/root/usr/bin/grub-mkstandalone" ] || die "grub-common $tool_version has no usr/bin/grub-mkstandalone"
[ -f "$work/root/usr/lib/grub/$format/kernel.img" ] || die "grub-efi-$arch-bin $modules_version has no usr/lib/grub/$format/kernel.img"
missing=$(ldd "$work/root/usr/bin/grub-mkstandalone" | awk '/not found/ { print $1 }' | paste -sd' ' -)
[ -z "$missing" ] || die "grub-mkstandalone needs $missing (scripts/install-deps.sh installs them)"
rm -rf "$work/root/usr/share/doc" "$work/root/usr/share/man" "$work/root/usr/share/info" "$work/root/usr/share/locale" \
  "$work/root/etc" "$work/root/usr/sbin"
touch "$work/done"
say "unpacked grub-common and grub-efi-$arch-bin $tool_version"
# Other versions are not needed again.
for old in "$cache"/grub-"$host"-"$arch"-efi_* "$cache"/grub-efi-*-bin_* "$cache"/apt-*; do
  if [ -e "$old" ] && [ "$old" != "$work" ]; then rm -rf "$old"; fi
done
echo "$work/root"
