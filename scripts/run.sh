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
for processor in x86_64 aarch64 riscv64; do
  image=build/release/images/$processor/Tav410Dxe.efi
  echo "Shipped image: $image ($(stat -c %s "$image") bytes)"
done
build/release/tools/tav410/tav410 run --out out "$@"
