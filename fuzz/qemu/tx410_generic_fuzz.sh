#!/usr/bin/env bash
# QEMU's own generic MMIO/PIO fuzz target (generic-fuzz) on the TX410 device, in QEMU's
# fuzzing build with the device (scripts/build-qemu-fuzz.sh, built once and cached): libFuzzer
# drives the machine through qtest, with the TX410's BARs as the regions it reads and writes
# and the virtual clock it steps. The arguments are libFuzzer's (corpus folders, inputs to run
# once, -max_total_time=N, ...).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
binary=$("$root/scripts/build-qemu-fuzz.sh" | tail -n 1)
# The machine: the card alone on q35 (generic-fuzz adds -machine accel=qtest and -m 512M),
# with the ROM files of Debian 13's seabios and qemu-system-data of this QEMU's version
# (scripts/fetch-qemu-roms.sh), not the machine's. The objects to fuzz: the device by its type
# name, which names its two BARs (tx410.vram is RAM and so left out by the target, tx410.mmio is
# fuzzed) and its PCI function.
roms=$("$root/scripts/fetch-qemu-roms.sh" | tail -n 1)
export QEMU_FUZZ_ARGS="-machine q35 -nodefaults -L $roms/usr/share/seabios -L $roms/usr/share/qemu -device tx410"
export QEMU_FUZZ_OBJECTS="tx410"
exec "$binary" --fuzz-target=generic-fuzz "$@"
