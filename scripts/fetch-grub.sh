#!/usr/bin/env bash
# Fetches Debian's GRUB for EFI for the GRUB runs on the TX410: grub-common (whose
# grub-mkstandalone builds a standalone GRUB) and the modules of one processor
# (grub-efi-amd64-bin, grub-efi-arm64-bin: Debian 12's; grub-efi-riscv64-bin: Debian 13's, as
# Debian 12 has no riscv64 port), both at the versions scripts/fetched.list pins, downloaded
# through scripts/lib/debian-apt.sh and unpacked into one folder, never installed: the tool runs
# from there, so the machine's own GRUB, if any, does not matter. The last line of standard
# output is that folder: usr/bin/grub-mkstandalone, its data in usr/share/grub (the `pkgdatadir`
# it reads) and the modules in usr/lib/grub/<format>; progress goes to standard error.
#
#   fetch-grub.sh [--arch amd64|arm64|riscv64]   (default amd64)
#
# Debian 12's grub-mkstandalone needs liblzma5, libdevmapper1.02.1, libefivar1 and libefiboot1
# (Debian 13: libefivar1t64, libefiboot1t64), which scripts/install-deps.sh installs. Debian 13's
# needs a newer C library than Debian 12 has: it comes with Debian 13's C library and the
# libraries it loads, unpacked beside it, and usr/bin/grub-mkstandalone runs it through that
# library's own loader, on Debian 12 and 13 alike.
#
set -euo pipefail

arch=amd64
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) [ $# -ge 2 ] || { echo "fetch-grub: --arch needs amd64, arm64 or riscv64" >&2; exit 2; }; arch=$2; shift 2 ;;
    *) echo "fetch-grub: unknown argument $1 (usage: fetch-grub.sh [--arch amd64|arm64|riscv64])" >&2; exit 2 ;;
  esac
done

say() { echo "fetch-grub: $*" >&2; }
die() { say "$*"; exit 1; }

case "$arch" in
  amd64) format=x86_64-efi suite=bookworm ;;
  arm64) format=arm64-efi suite=bookworm ;;
  riscv64) format=riscv64-efi suite=trixie ;;
  *) die "no GRUB for '$arch' (amd64, arm64 or riscv64)" ;;
esac
# What Debian 13's grub-mkstandalone loads (ldd on Debian 13), with the C library's loader.
runtime=(libc6 liblzma5 libdevmapper1.02.1 libselinux1 libpcre2-8-0 libudev1 libcap2 libefivar1t64 libefiboot1t64)

. "$(dirname "$0")/lib/debian-apt.sh"
# The tool runs on this machine: grub-common of its own architecture.
host=$(dpkg --print-architecture)
tool_version=$(debian_pinned "$suite" "$host" grub-common) || exit 1
modules_version=$(debian_pinned "$suite" "$arch" "grub-efi-$arch-bin") || exit 1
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
debian_unpack "$suite" "$host" "$work/root" grub-common || die "could not fetch grub-common $tool_version"
debian_unpack "$suite" "$arch" "$work/root" "grub-efi-$arch-bin" || die "could not fetch grub-efi-$arch-bin $modules_version"
[ -x "$work/root/usr/bin/grub-mkstandalone" ] || die "grub-common $tool_version has no usr/bin/grub-mkstandalone"
[ -f "$work/root/usr/lib/grub/$format/kernel.img" ] || die "grub-efi-$arch-bin $modules_version has no usr/lib/grub/$format/kernel.img"
if [ "$suite" = trixie ]; then
  debian_unpack trixie "$host" "$work/runtime" "${runtime[@]}" || die "could not fetch the libraries of grub-common $tool_version"
  loader=$(find "$work/runtime" -name 'ld-linux*.so.*' -type f -print -quit)
  [ -n "$loader" ] || die "libc6 of $suite has no loader (ld-linux*.so.*)"
  libraries=$(find "$work/runtime" -name 'libc.so.6' -printf '%h\n' -quit)
  [ -n "$libraries" ] || die "libc6 of $suite has no libc.so.6"
  # The wrapper stays valid wherever the cache moves: every path relative to itself.
  mkdir -p "$work/root/usr/libexec/tav410"
  mv "$work/root/usr/bin/grub-mkstandalone" "$work/root/usr/libexec/tav410/grub-mkstandalone"
  cat >"$work/root/usr/bin/grub-mkstandalone" <<WRAPPER
#!/usr/bin/env bash
# grub-common $tool_version's grub-mkstandalone, run by the C library and libraries of $suite
# unpacked beside it (fetch-grub.sh), whatever the machine's own are.
set -euo pipefail
top=\$(cd "\$(dirname "\${BASH_SOURCE[0]}")/../../.." && pwd)
exec "\$top/${loader#"$work/"}" --library-path "\$top/${libraries#"$work/"}" \\
  --argv0 "\$0" "\$top/root/usr/libexec/tav410/grub-mkstandalone" "\$@"
WRAPPER
  chmod +x "$work/root/usr/bin/grub-mkstandalone"
  "$work/root/usr/bin/grub-mkstandalone" --version >/dev/null ||
    die "grub-common $tool_version's grub-mkstandalone does not run with the libraries of $suite unpacked in $work/runtime"
  rm -rf "$work/runtime/usr/share" "$work/runtime/etc"
else
  missing=$(ldd "$work/root/usr/bin/grub-mkstandalone" | awk '/not found/ { print $1 }' | paste -sd' ' -)
  [ -z "$missing" ] || die "grub-mkstandalone needs $missing (scripts/install-deps.sh installs them)"
fi
rm -rf "$work/root/usr/share/doc" "$work/root/usr/share/man" "$work/root/usr/share/info" "$work/root/usr/share/locale" \
  "$work/root/etc" "$work/root/usr/sbin"
touch "$work/done"
say "unpacked grub-common and grub-efi-$arch-bin $tool_version"
# Other versions are not needed again.
for old in "$cache"/grub-"$host"-"$arch"-efi_* "$cache"/grub-efi-*-bin_* "$cache"/apt-*; do
  if [ -e "$old" ] && [ "$old" != "$work" ]; then rm -rf "$old"; fi
done
echo "$work/root"
