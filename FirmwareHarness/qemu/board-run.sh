#!/usr/bin/env bash
# A run of the harness on a board's firmware: the driver in the firmware's own DXE volume
# (scripts/build-board-firmware.sh, answered from its cache once built), booted as a firmware
# of one's own with --driver-in-firmware; the card has no ROM unless the options give one
# (--rom, the device run only: the card's ROM beside the firmware's copy of the driver).
#
#   FirmwareHarness/qemu/board-run.sh device|linux X64|AARCH64|RISCV64 IMAGES OUT [tav410_qemu.py options...]
#
# PYTHON names the Python that runs the harness (default python3).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
usage="usage: $0 device|linux X64|AARCH64|RISCV64 IMAGES OUT [tav410_qemu.py options...]"
[ $# -ge 4 ] || { echo "board-run: $usage" >&2; exit 2; }
scenario=$1 arch=$2 images=$3 out=$4
shift 4
case $scenario in
  device | linux) ;;
  *) echo "board-run: no board run $scenario (device or linux); $usage" >&2; exit 2 ;;
esac
case $arch in
  X64) processor=x86_64 code=OVMF_CODE.fd vars=OVMF_VARS.fd ;;
  AARCH64) processor=aarch64 code=QEMU_EFI.fd vars=QEMU_VARS.fd ;;
  RISCV64) processor=riscv64 code=RISCV_VIRT_CODE.fd vars=RISCV_VIRT_VARS.fd ;;
  *) echo "board-run: unknown architecture $arch (X64, AARCH64 or RISCV64)" >&2; exit 2 ;;
esac
firmware=$("$root/scripts/build-board-firmware.sh" "$arch" "$images" | tail -n 1)
[ -d "$firmware" ] || { echo "board-run: scripts/build-board-firmware.sh $arch gave no firmware folder" >&2; exit 1; }
exec "${PYTHON:-python3}" "$here/tav410_qemu.py" "$scenario" --arch "$processor" --images "$images" --out "$out" \
  --code "$firmware/$code" --vars "$firmware/$vars" --driver-in-firmware "$@"
