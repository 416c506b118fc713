#!/usr/bin/env bash
# Finds Debian's GRUB for EFI for the GRUB runs on the TX410: the modules folder that
# grub-mkstandalone (grub-common) builds a standalone GRUB from with -d. The last line of
# standard output is that folder; progress goes to standard error.
#
#   fetch-grub.sh                  amd64: grub-efi-amd64-bin's /usr/lib/grub/x86_64-efi, installed
#                                  by scripts/install-deps.sh
#   fetch-grub.sh --arch arm64     arm64: grub-efi-arm64-bin of the same version as the machine's
#                                  grub-common (the tool and its modules must match), downloaded
#                                  through a private apt configuration and unpacked, never
#                                  installed
#
# The arm64 modules are cached under $TAV410_GRUB_CACHE (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/grub), keyed by the version, so a second run returns at once.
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

command -v grub-mkstandalone >/dev/null || die "missing grub-mkstandalone; install with: apt-get install grub-common"
case "$arch" in
  amd64)
    modules=/usr/lib/grub/x86_64-efi
    [ -f "$modules/kernel.img" ] || die "missing $modules; install with: apt-get install grub-efi-amd64-bin"
    echo "$modules"
    exit 0 ;;
  arm64) ;;
  *) die "no GRUB for '$arch' (amd64 or arm64)" ;;
esac

version=$(dpkg-query -W -f='${Version}' grub-common)
cache=${TAV410_GRUB_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/grub}
work=$cache/grub-efi-$arch-bin_${version//:/_}
modules=$work/root/usr/lib/grub/arm64-efi
if [ -f "$work/done" ] && [ -f "$modules/kernel.img" ]; then
  say "cached: grub-efi-$arch-bin $version"
  echo "$modules"
  exit 0
fi

mkdir -p "$cache"
# One caller at a time per cache, the private lists updated under the same lock.
exec 9>"$cache/lock"
flock 9
. "$(dirname "$0")/lib/debian-foreign.sh"
foreign_apt_init "$cache/apt-$arch" "$arch" || die "no $arch package lists"
known() { foreign_apt apt-cache madison "grub-efi-$arch-bin" | awk -v v="$version" '$3 == v { found = 1 } END { exit !found }'; }
if ! known; then
  # Lists read before the machine's grub-common was updated lack its version: read them again once.
  foreign_apt apt-get update -qq >&2 || die "apt-get update for $arch failed"
  known || die "the $arch lists have no grub-efi-$arch-bin $version, the machine's grub-common version"
fi
if [ ! -f "$work/done" ] || [ ! -f "$modules/kernel.img" ]; then
  rm -rf "$work"
  mkdir -p "$work/deb"
  say "downloading grub-efi-$arch-bin $version"
  # As root, apt hands the download to its sandbox user, which may not write here.
  (cd "$work/deb" && foreign_apt apt-get download -qq -o APT::Sandbox::User=root "grub-efi-$arch-bin=$version" >&2) ||
    die "apt-get download grub-efi-$arch-bin=$version failed"
  dpkg -x "$work"/deb/*.deb "$work/root"
  rm -rf "$work/deb"
  [ -f "$modules/kernel.img" ] || die "grub-efi-$arch-bin $version has no $modules/kernel.img"
  touch "$work/done"
  # Other versions are not needed again.
  for old in "$cache"/grub-efi-"$arch"-bin_*; do
    [ "$old" = "$work" ] || rm -rf "$old"
  done
fi
echo "$modules"
