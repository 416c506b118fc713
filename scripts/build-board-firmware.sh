#!/usr/bin/env bash
# Builds a board's platform firmware with the driver in its DXE firmware volume, as a board
# whose TX410 has no option ROM carries it: EDK II's own build takes the binary module the
# project ships (Tav410Dxe.inf beside the images, with its DSC and FDF lines) into a copy of the
# platform's DSC and FDF, from Debian 13's edk2 source package (2025.02, lib/edk2-tree.sh):
#
#   scripts/build-board-firmware.sh [X64|AARCH64|RISCV64] [IMAGES]
#
#   X64      OvmfPkg/OvmfPkgX64.dsc (DEBUG, no Secure Boot): OVMF_CODE.fd and OVMF_VARS.fd, the
#            4 MiB layout of q35's flash
#   AARCH64  ArmVirtPkg/ArmVirtQemu.dsc (DEBUG; with gcc-aarch64-linux-gnu): QEMU_EFI.fd and
#            QEMU_VARS.fd, each padded to the 64 MiB of a virt machine's pflash unit
#   RISCV64  OvmfPkg/RiscVVirt/RiscVVirtQemu.dsc (DEBUG; with gcc-riscv64-linux-gnu):
#            RISCV_VIRT_CODE.fd and RISCV_VIRT_VARS.fd, each padded to the 32 MiB of a virt
#            machine's pflash unit (it runs on OpenSBI, which QEMU starts before it)
#
# IMAGES is the build's images folder (default $TAV410_IMAGES, else build/dev/images): it holds
# Tav410Dxe.inf, Tav410Dxe.dsc.inc, Tav410Dxe.fdf.inc and <processor>/Tav410Dxe.efi, laid out as
# `cmake --install` lays out share/tav410/, and is copied into the workspace as Tav410/. The
# copies of the platform's files live in the workspace's TavBoard/: the DSC takes the module's
# line from Tav410Dxe.dsc.inc at the top of its [Components] section for the processor (else its
# common one), the FDF (or the file it includes that holds it) the INF line from
# Tav410Dxe.fdf.inc right after the PCI bus driver's, in the same firmware volume. A platform file
# without that section or that driver fails the build, naming the file.
#
# The last line of standard output is the folder that holds the two files; progress goes to
# standard error, the build's own output to a log beside the build.
#
# Cached under $TAV410_BOARD_FIRMWARE_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/board-firmware),
# one folder per processor, keyed by the edk2 source package's version, a hash of this script and
# the libraries it sources (lib/edk2-firmware.sh), and the hashes of the module's files.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-X64}
images=${2:-${TAV410_IMAGES:-$root/build/dev/images}}
cache=${TAV410_BOARD_FIRMWARE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/board-firmware}

say() { echo "build-board-firmware: $*" >&2; }
die() { say "$*"; exit 1; }

# The PCI bus driver, next to which the driver goes: the FV that holds it is the one the DXE
# core dispatches, on every platform with PCI.
pci_bus=MdeModulePkg/Bus/Pci/PciBusDxe/PciBusDxe.inf
case $arch in
  X64)
    dsc=OvmfPkg/OvmfPkgX64.dsc processor=x86_64 cross=
    fv=Build/OvmfX64/DEBUG_GCC5/FV files=(OVMF_CODE.fd OVMF_VARS.fd) pad= ;;
  AARCH64)
    dsc=ArmVirtPkg/ArmVirtQemu.dsc processor=aarch64 cross=aarch64-linux-gnu-
    fv=Build/ArmVirtQemu-AARCH64/DEBUG_GCC5/FV files=(QEMU_EFI.fd QEMU_VARS.fd) pad=64M ;;
  RISCV64)
    dsc=OvmfPkg/RiscVVirt/RiscVVirtQemu.dsc processor=riscv64 cross=riscv64-linux-gnu-
    fv=Build/RiscVVirtQemu/DEBUG_GCC5/FV files=(RISCV_VIRT_CODE.fd RISCV_VIRT_VARS.fd) pad=32M ;;
  *) die "unknown architecture $arch (X64, AARCH64 or RISCV64)" ;;
esac
command -v "${cross}gcc" >/dev/null || die "no ${cross}gcc (scripts/install-deps.sh installs it)"
[ -d "$images" ] || die "no images folder $images (build the project first, or name the folder: $0 $arch IMAGES)"
images=$(cd "$images" && pwd)
module=(Tav410Dxe.inf Tav410Dxe.dsc.inc Tav410Dxe.fdf.inc "$processor/Tav410Dxe.efi")
for file in "${module[@]}"; do
  [ -f "$images/$file" ] || die "the images folder $images has no $file (a build of this tree makes it)"
done

# The line a snippet file gives a platform: its one line that is not a comment, a section
# header or blank.
snippet_line() {
  local line
  line=$(grep -vE '^[[:space:]]*(#|\[|$)' "$1") || true
  [ -n "$line" ] && [ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] || die "$1 gives no single line to add (it has: ${line:-none})"
  printf '%s\n' "$line" | sed -E 's/^[[:space:]]+//; s/[[:space:]]+$//'
}
component=$(snippet_line "$images/Tav410Dxe.dsc.inc")
fv_line=$(snippet_line "$images/Tav410Dxe.fdf.inc")

# A copy's `!include`s of files beside the original (a bare name, not a path from a package)
# would look beside the copy: they name the original's folder from its package instead.
rehome_includes() {
  local copy=$1 folder=$2 line name
  while IFS= read -r line; do
    name=$(printf '%s\n' "$line" | sed -E 's/^[[:space:]]*!include[[:space:]]+//; s/[[:space:]]*(#.*)?$//')
    case $name in *'$('*) continue ;; esac
    if [ -f "$edk2_dir/$folder/$name" ] && [ ! -f "$edk2_dir/$name" ]; then
      NAME=$name PATHED=$folder/$name perl -pi -e \
        's/^(\s*!include\s+)\Q$ENV{NAME}\E(\s*(#.*)?)$/$1$ENV{PATHED}$2/' "$copy"
    fi
  done < <(grep -E '^[[:space:]]*!include[[:space:]]' "$copy" || true)
}

# The file (a path below the edk2 tree) that lists the PCI bus driver in a firmware volume:
# the FDF or one of the files it includes, searched depth first.
find_pci_bus() {
  local file=$1 included
  if awk -v inf="$pci_bus" '
      /^[[:space:]]*\[/ { fv = (toupper($0) ~ /^[[:space:]]*\[FV\./); header = 1 }
      /^[[:space:]]*INF[[:space:]]/ && index($0, inf) && (fv || !header) { found = 1 }
      END { exit !found }' "$edk2_dir/$file"; then
    echo "$file"
    return 0
  fi
  while read -r included; do
    case $included in *'$('*) continue ;; esac
    for candidate in "$(dirname "$file")/$included" "$included"; do
      if [ -f "$edk2_dir/$candidate" ]; then
        find_pci_bus "$(realpath -m --relative-to="$edk2_dir" "$edk2_dir/$candidate")" && return 0
        break
      fi
    done
  done < <(sed -nE 's/^[[:space:]]*!include[[:space:]]+([^[:space:]#]+).*/\1/p' "$edk2_dir/$file")
  return 1
}

# The workspace's Tav410/ (the module as shipped) and TavBoard/ (the platform's patched copies).
prepare_workspace() {
  local ws=$1 board=$1/TavBoard file fdf fdf_copy holder holder_copy base
  mkdir -p "$ws/Tav410" "$board"
  for file in "${module[@]}"; do
    mkdir -p "$ws/Tav410/$(dirname "$file")"
    cp "$images/$file" "$ws/Tav410/$file" || return 1
  done
  [ -f "$edk2_dir/$dsc" ] || { say "edk2 $edk2_version has no $dsc"; return 1; }
  base=$(basename "$dsc" .dsc)
  cp "$edk2_dir/$dsc" "$board/$base.dsc"
  rehome_includes "$board/$base.dsc" "$(dirname "$dsc")"
  fdf=$(sed -nE 's/^[[:space:]]*FLASH_DEFINITION[[:space:]]*=[[:space:]]*([^[:space:]#]+).*/\1/p' "$edk2_dir/$dsc" | head -n 1)
  [ -n "$fdf" ] && [ -f "$edk2_dir/$fdf" ] || { say "$edk2_dir/$dsc names no FLASH_DEFINITION that exists (${fdf:-none})"; return 1; }
  fdf_copy=TavBoard/$(basename "$fdf")
  perl -pi -e 's/^(\s*FLASH_DEFINITION\s*=\s*)\S+/$1'"${fdf_copy//\//\\/}"'/' "$board/$base.dsc"

  # The module's line at the top of [Components.<arch>] (a section list naming it), else of
  # [Components] or [Components.common]: there it takes the same conditions as the section.
  awk -v arch="$arch" -v line="  $component" '
    function names(header, wanted,   list, n, i, part) {
      gsub(/^[[:space:]]*\[|\][[:space:]]*(#.*)?\r?$/, "", header)
      n = split(toupper(header), list, ",")
      for (i = 1; i <= n; i++) {
        part = list[i]; gsub(/[[:space:]]/, "", part)
        if (part == wanted) return 1
      }
      return 0
    }
    { lines[NR] = $0 }
    /^[[:space:]]*\[/ && !own && names($0, "COMPONENTS." toupper(arch)) { own = NR }
    /^[[:space:]]*\[/ && !common && (names($0, "COMPONENTS") || names($0, "COMPONENTS.COMMON")) { common = NR }
    END {
      at = own ? own : common
      if (!at) exit 3
      for (i = 1; i <= NR; i++) { print lines[i]; if (i == at) print line }
    }' "$board/$base.dsc" >"$board/$base.dsc.new" ||
    { say "$edk2_dir/$dsc has no [Components.$arch], [Components] or [Components.common] section to take $component"; return 1; }
  mv "$board/$base.dsc.new" "$board/$base.dsc"

  # The INF line right after the PCI bus driver's, in the FDF or in the file of it that holds
  # the firmware volume; an included file patched is copied, and its includer names the copy.
  holder=$(find_pci_bus "$fdf") ||
    { say "$edk2_dir/$fdf (nor a file it includes) lists no $pci_bus in a firmware volume ([FV.*]) to put $fv_line beside"; return 1; }
  cp "$edk2_dir/$fdf" "$ws/$fdf_copy"
  rehome_includes "$ws/$fdf_copy" "$(dirname "$fdf")"
  holder_copy=$ws/$fdf_copy
  if [ "$holder" != "$fdf" ]; then
    holder_copy=$board/$(basename "$holder")
    cp "$edk2_dir/$holder" "$holder_copy"
    rehome_includes "$holder_copy" "$(dirname "$holder")"
    # The includer names it by the path rehome_includes gave it, or by its own from a package.
    NAME=$holder COPY=TavBoard/$(basename "$holder") perl -pi -e \
      's/^(\s*!include\s+)\Q$ENV{NAME}\E(\s*(#.*)?)$/$1$ENV{COPY}$2/' "$ws/$fdf_copy"
    grep -qE "^[[:space:]]*!include[[:space:]]+TavBoard/$(basename "$holder")" "$ws/$fdf_copy" ||
      { say "$edk2_dir/$fdf includes $holder (which lists $pci_bus) by a path this script cannot rewrite"; return 1; }
  fi
  INF=$pci_bus LINE=$fv_line perl -pi -e \
    'if (/^(\s*)INF\s.*\Q$ENV{INF}\E\s*$/ && !$done) { $_ .= "$1$ENV{LINE}\n"; $done = 1 }' "$holder_copy"
  grep -qF "$fv_line" "$holder_copy" || { say "$edk2_dir/$holder: the line $fv_line could not be added"; return 1; }
  say "patched: $dsc's [Components] with $component; $holder's firmware volume with $fv_line after $pci_bus"
  [ "$arch" != AARCH64 ] || edk2_aarch64_lto_stub "$ws"
}

. "$root/scripts/lib/debian-apt.sh"
. "$root/scripts/lib/edk2-tree.sh"
. "$root/scripts/lib/edk2-workspace.sh"
. "$root/scripts/lib/edk2-firmware.sh"

edk2_firmware_key="$arch $(cd "$images" && sha256sum "${module[@]}")"
edk2_firmware_prepare=prepare_workspace
# The firmware volume that took the module: GenFds lists each volume's files in FV/<volume>.inf,
# the module's by its FILE_GUID. On AArch64 and RISC-V 64 the flash files are padded to the size
# of a virt machine's pflash unit (64 and 32 MiB), as Debian pads its own.
guid=$(sed -nE 's/^[[:space:]]*FILE_GUID[[:space:]]*=[[:space:]]*([0-9A-Fa-f-]{36}).*/\1/p' "$images/Tav410Dxe.inf")
[ -n "$guid" ] || die "$images/Tav410Dxe.inf has no FILE_GUID"
check_firmware() {
  local firmware=$1 ws=$2 volume file
  volume=$(grep -liF "$guid" "$ws/$fv"/*.inf 2>/dev/null | head -n 1) ||
    { say "no firmware volume in $ws/$fv lists the module's file $guid"; return 1; }
  say "the firmware volume $(basename "$volume" .inf) holds Tav410Dxe (file $guid)"
  if [ -n "$pad" ]; then
    for file in "${files[@]}"; do truncate -s "$pad" "$firmware/$file" || return 1; done
  fi
}
edk2_firmware_finish=check_firmware
export "GCC5_${arch}_PREFIX=$cross"
edk2_firmware_build "$cache/$arch" "build-board-firmware" "$fv" "${files[@]}" -- \
  -p "TavBoard/$(basename "$dsc")" -a "$arch" -b DEBUG
