#!/usr/bin/env bash
# Fetches the ROM and data files that the project's QEMU (scripts/build-qemu.sh, QEMU 10 from
# Debian 13's source) looks for at start, from Debian 13's packages of the same QEMU version:
# qemu-system-data (keymaps, QEMU's own ROMs) and seabios (the VGA BIOSes of the display
# devices), at the versions scripts/fetched.list pins, downloaded through scripts/lib/debian-apt.sh
# and unpacked, never installed. The runs pass the two folders to the project's QEMU with -L, so
# the machine's own QEMU packages (Debian 12's QEMU 7.2 on Debian 12) do not matter; Debian's own
# QEMU keeps the machine's files. The last line of standard output is the folder the packages
# were unpacked into (usr/share/qemu and usr/share/seabios under it); progress goes to standard
# error.
#
# Cached under $TAV410_QEMU_ROMS_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/qemu-roms),
# keyed by the packages' versions.
set -euo pipefail
[ $# -eq 0 ] || { echo "fetch-qemu-roms: no arguments (usage: fetch-qemu-roms.sh)" >&2; exit 2; }

say() { echo "fetch-qemu-roms: $*" >&2; }
die() { say "$*"; exit 1; }

. "$(dirname "$0")/lib/debian-apt.sh"
qemu_version=$(debian_pinned trixie source qemu) || exit 1
data_version=$(debian_pinned trixie all qemu-system-data) || exit 1
seabios_version=$(debian_pinned trixie all seabios) || exit 1
[ "$data_version" = "$qemu_version" ] ||
  die "qemu-system-data $data_version is not of the QEMU that scripts/fetched.list pins ($qemu_version)"

cache=${TAV410_QEMU_ROMS_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/qemu-roms}
work=$cache/qemu-system-data_$(debian_plain_version "$data_version")_seabios_$(debian_plain_version "$seabios_version")
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ -f "$work/done" ]; then
  say "cached: qemu-system-data $data_version, seabios $seabios_version"
  echo "$work/root"
  exit 0
fi
rm -rf "$work"
mkdir -p "$work"
debian_unpack trixie all "$work/root" qemu-system-data seabios || die "could not fetch QEMU's ROM files"
[ -f "$work/root/usr/share/seabios/vgabios-stdvga.bin" ] || die "seabios $seabios_version has no usr/share/seabios/vgabios-stdvga.bin"
# What QEMU reads: its folder and SeaBIOS's; the rest (docs, icons, menus) goes.
find "$work/root" -mindepth 1 -maxdepth 1 ! -name usr -exec rm -rf {} +
find "$work/root/usr/share" -mindepth 1 -maxdepth 1 ! -name qemu ! -name seabios -exec rm -rf {} +
touch "$work/done"
for old in "$cache"/qemu-system-data_*; do
  [ "$old" = "$work" ] || rm -rf "$old"
done
echo "$work/root"
