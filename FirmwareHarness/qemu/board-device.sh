#!/usr/bin/env bash
# The device run on a board's firmware: the card with no ROM, the driver in the firmware's own
# DXE volume (scripts/build-board-firmware.sh, answered from its cache once built), booted as a
# firmware of one's own.
#
#   FirmwareHarness/qemu/board-device.sh X64|AARCH64 IMAGES OUT [tav410_qemu.py options...]
#
# PYTHON names the Python that runs the harness (default python3).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 3 ] || { echo "board-device: usage: $0 X64|AARCH64 IMAGES OUT [tav410_qemu.py options...]" >&2; exit 2; }
arch=$1 images=$2 out=$3
shift 3
case $arch in
  X64) processor=x86_64 code=OVMF_CODE.fd vars=OVMF_VARS.fd ;;
  AARCH64) processor=aarch64 code=QEMU_EFI.fd vars=QEMU_VARS.fd ;;
  *) echo "board-device: unknown architecture $arch (X64 or AARCH64)" >&2; exit 2 ;;
esac
firmware=$("$root/scripts/build-board-firmware.sh" "$arch" "$images" | tail -n 1)
[ -d "$firmware" ] || { echo "board-device: scripts/build-board-firmware.sh $arch gave no firmware folder" >&2; exit 1; }
exec "${PYTHON:-python3}" "$here/tav410_qemu.py" device --arch "$processor" --images "$images" --out "$out" \
  --code "$firmware/$code" --vars "$firmware/$vars" --driver-in-firmware "$@"
