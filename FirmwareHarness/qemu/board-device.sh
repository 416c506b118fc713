#!/usr/bin/env bash
# The device run on a board's firmware: the card with no ROM, the driver in the firmware's own
# DXE volume (board-run.sh device).
#
#   FirmwareHarness/qemu/board-device.sh X64|AARCH64|RISCV64 IMAGES OUT [tav410_qemu.py options...]
#
# PYTHON names the Python that runs the harness (default python3).
set -euo pipefail

exec "$(cd "$(dirname "$0")" && pwd)/board-run.sh" device "$@"
