#!/usr/bin/env bash
# Fetches Debian's kernel for the Linux run on the TX410: the versioned package that
# linux-image-amd64 depends on, downloaded with apt-get download and unpacked with dpkg -x,
# never installed. The last line of standard output is the path of the kernel image (an EFI
# application through its stub); progress goes to standard error.
#
# The result is cached under $TAV410_LINUX_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/linux),
# keyed by the package's name and version, so a second run returns at once.
set -euo pipefail

cache=${TAV410_LINUX_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/linux}

say() { echo "fetch-linux: $*" >&2; }
die() { say "$*"; exit 1; }

# linux-image-amd64 is a metapackage; the kernel is in the linux-image-<abi>-amd64 it names.
package=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9].*-amd64$/ { print $2; exit }')
[ -n "$package" ] || die "apt knows no linux-image-amd64 with a versioned kernel package (apt-get update first)"
version=$(apt-cache policy "$package" | awk '$1 == "Candidate:" { print $2; exit }')
[ -n "$version" ] && [ "$version" != "(none)" ] || die "no candidate version of $package"

work=$cache/${package}_$version
find_kernel() { ls "$work"/root/boot/vmlinuz-* 2>/dev/null | head -n 1; }
if [ -f "$work/done" ] && [ -n "$(find_kernel)" ]; then
  say "cached: $package $version"
  find_kernel
  exit 0
fi

mkdir -p "$cache"
# One download at a time per cache: parallel test runs wait for each other here.
exec 9>"$cache/lock"
flock 9
if [ ! -f "$work/done" ] || [ -z "$(find_kernel)" ]; then
  rm -rf "$work"
  mkdir -p "$work/deb"
  say "downloading $package $version"
  # As root, apt hands the download to its sandbox user, which may not write here.
  (cd "$work/deb" && apt-get download -qq -o APT::Sandbox::User=root "$package=$version" >&2) ||
    die "apt-get download $package=$version failed"
  say "unpacking"
  dpkg -x "$work"/deb/*.deb "$work/root"
  rm -rf "$work/deb"
  [ -n "$(find_kernel)" ] || die "$package $version has no boot/vmlinuz-*"
  # The run needs the kernel image only: efifb and the framebuffer console are built in.
  find "$work/root" -mindepth 1 -maxdepth 1 ! -name boot -exec rm -rf {} +
  touch "$work/done"
  # Older kernels are not needed again.
  for old in "$cache"/linux-image-*; do
    [ "$old" = "$work" ] || rm -rf "$old"
  done
fi
find_kernel
