#!/usr/bin/env bash
# Fetches Debian's kernel for the Linux runs on the TX410: the versioned package that
# linux-image-<arch> depends on, downloaded with apt-get download and unpacked with dpkg -x,
# never installed. The last line of standard output is the path of the kernel image (an EFI
# application through its stub); progress goes to standard error.
#
#   fetch-linux.sh                     the amd64 kernel (the machine's own apt lists)
#   fetch-linux.sh --arch arm64        the arm64 kernel, and busybox-static for arm64 beside it,
#                                      through a private apt configuration for arm64 (its own
#                                      lists, cache and empty dpkg status): the machine's apt
#                                      state and its architectures are left as they were
#   fetch-linux.sh --arch arm64 --busybox
#                                      the same, printing the arm64 busybox's path last
#
# The result is cached under $TAV410_LINUX_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/linux),
# keyed by the architecture, the package's name and version, so a second run returns at once.
set -euo pipefail

arch=amd64
want=kernel
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) [ $# -ge 2 ] || { echo "fetch-linux: --arch needs amd64 or arm64" >&2; exit 2; }; arch=$2; shift 2 ;;
    --busybox) want=busybox; shift ;;
    *) echo "fetch-linux: unknown argument $1 (usage: fetch-linux.sh [--arch amd64|arm64] [--busybox])" >&2; exit 2 ;;
  esac
done
case "$arch" in amd64|arm64) ;; *) echo "fetch-linux: no kernel for '$arch' (amd64 or arm64)" >&2; exit 2 ;; esac
# The machine's own busybox-static serves its own architecture's initramfs.
[ "$want" = busybox ] && [ "$arch" = amd64 ] && { echo "fetch-linux: --busybox is for a foreign architecture" >&2; exit 2; }

cache=${TAV410_LINUX_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/linux}

say() { echo "fetch-linux: $*" >&2; }
die() { say "$*"; exit 1; }

mkdir -p "$cache"
# One caller at a time per cache: parallel test runs wait for each other here, and the
# private arm64 lists are updated under the same lock.
exec 9>"$cache/lock"
flock 9

# A foreign architecture's packages come through a private apt configuration.
if [ "$arch" != amd64 ]; then
  . "$(dirname "$0")/lib/debian-foreign.sh"
  foreign_apt_init "$cache/apt-$arch" "$arch" || die "no $arch package lists"
  apt() { foreign_apt "$@"; }
else
  apt() { "$@"; }
fi

# linux-image-<arch> is a metapackage; the kernel is in the linux-image-<abi>-<arch> it names.
package=$(apt apt-cache depends "linux-image-$arch" 2>/dev/null |
  awk -v a="$arch" '$1 == "Depends:" && $2 ~ ("^linux-image-[0-9].*-" a "(:" a ")?$") { sub(/:.*/, "", $2); print $2; exit }')
[ -n "$package" ] || die "apt knows no linux-image-$arch with a versioned kernel package (apt-get update first)"
version=$(apt apt-cache policy "$package" | awk '$1 == "Candidate:" { print $2; exit }')
[ -n "$version" ] && [ "$version" != "(none)" ] || die "no candidate version of $package"
extra=()
if [ "$arch" != amd64 ]; then
  busybox_version=$(apt apt-cache policy busybox-static | awk '$1 == "Candidate:" { print $2; exit }')
  [ -n "$busybox_version" ] && [ "$busybox_version" != "(none)" ] || die "no candidate version of busybox-static for $arch"
  extra=("busybox-static=$busybox_version")
fi

work=$cache/${package}_$version${extra:+_busybox-${busybox_version//:/_}}
find_kernel() { ls "$work"/root/boot/vmlinuz-* 2>/dev/null | head -n 1; }
found() { if [ "$want" = busybox ]; then ls "$work"/root/bin/busybox 2>/dev/null; else find_kernel; fi; }

if [ ! -f "$work/done" ] || [ -z "$(found)" ]; then
  rm -rf "$work"
  mkdir -p "$work/deb"
  say "downloading $package $version ${extra[*]}"
  # As root, apt hands the download to its sandbox user, which may not write here.
  (cd "$work/deb" && apt apt-get download -qq -o APT::Sandbox::User=root "$package=$version" "${extra[@]}" >&2) ||
    die "apt-get download $package=$version ${extra[*]} failed"
  say "unpacking"
  for deb in "$work"/deb/*.deb; do dpkg -x "$deb" "$work/root"; done
  rm -rf "$work/deb"
  [ -n "$(find_kernel)" ] || die "$package $version has no boot/vmlinuz-*"
  # The runs need the kernel image only (efifb and the framebuffer console are built in),
  # and for a foreign architecture its busybox.
  find "$work/root" -mindepth 1 -maxdepth 1 ! -name boot ! -name bin -exec rm -rf {} +
  [ -d "$work/root/bin" ] && find "$work/root/bin" -mindepth 1 ! -name busybox -exec rm -rf {} +
  touch "$work/done"
  # Older kernels of the same architecture are not needed again.
  for old in "$cache"/linux-image-*-"$arch"_*; do
    [ "$old" = "$work" ] || rm -rf "$old"
  done
else
  say "cached: $package $version ${extra[*]}"
fi
found
