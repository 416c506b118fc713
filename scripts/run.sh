#!/usr/bin/env bash
# The main job: builds everything (the shipped image and the host tools), then runs the
# driver in the host simulation on a simulated TX410 and shows what it did.
# Extra arguments go to `tav410 run` (for example --mode 3).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake --preset release -G Ninja >/dev/null
cmake --build build/release -j "$jobs"
echo "Shipped image: build/release/images/Tav410Dxe.efi ($(stat -c %s build/release/images/Tav410Dxe.efi) bytes)"
build/release/tools/tav410/tav410 run --out out "$@"
