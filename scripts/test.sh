#!/usr/bin/env bash
# Runs every test: host tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# image checks, the bounded fuzz run and the real-firmware boot in OVMF under QEMU.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake --preset dev -G Ninja >/dev/null
cmake --build build/dev -j "$jobs"
# A label or pattern that selects nothing is a mistake, not a pass.
ctest --test-dir build/dev --output-on-failure --no-tests=error -j "$jobs" "$@"
