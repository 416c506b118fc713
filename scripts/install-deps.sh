#!/usr/bin/env bash
# Installs the Debian packages that building and testing need and a fresh machine may lack, for
# the machine's release (Debian 12 or 13, read from /etc/os-release). What the runs fetch rather
# than install (QEMU's source and ROM files, meson, the firmware, edk2, kernels, GRUB) is not
# here: scripts/fetched.list pins it by version, and scripts/ fetches it into a cache.
set -euo pipefail

say() { echo "install-deps: $*" >&2; }

release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
# Each release's own LLVM: the compiler, linkers and tools of both builds, the sanitizers' and
# libFuzzer's runtime. The format check holds the tree to clang-format 14, which only Debian 12
# has; elsewhere it is skipped and says so.
case "$release" in
  bookworm) llvm=14 release_packages=(clang-format-14 libefivar1 libefiboot1) ;;
  trixie) llvm=19 release_packages=(libefivar1t64 libefiboot1t64) ;;
  *) say "this machine's release is '${release:-unknown}' (/etc/os-release); the project is made for Debian 12 (bookworm) or 13 (trixie)"
     exit 1 ;;
esac

packages=(
  cmake ninja-build git                                      # both builds
  clang lld llvm "clang-$llvm" "lld-$llvm" "llvm-$llvm" "libclang-rt-$llvm-dev"
  libgtest-dev libbenchmark-dev libpng-dev                   # tests, benchmarks, pictures
  python3 mtools dosfstools sbsigntool openssl file          # the firmware runs: disks, signing
  debian-archive-keyring                                     # what the fetched packages are checked against
  qemu-system-x86                                            # Debian's own QEMU (qemu_boot)
  cpio busybox-static xz-utils                               # the Linux run's initramfs
  # QEMU 10 with the TX410 (scripts/build-qemu.sh; meson is fetched from Debian 13): its C
  # compiler named, as configure is told to use it.
  gcc pkg-config libglib2.0-dev libpixman-1-dev libfdt-dev flex bison python3-venv dpkg-dev binutils
  # EDK II (the strict and verifying OVMF, the SCT): GCC and BaseTools' own build, for each
  # processor.
  gcc g++ make libc6-dev uuid-dev nasm acpica-tools gcc-aarch64-linux-gnu gcc-riscv64-linux-gnu
  # The fetched GRUB's grub-mkstandalone, run where it is unpacked: its libraries (the EFI
  # variable ones, named per release, above).
  liblzma5 libdevmapper1.02.1
  "${release_packages[@]}"
)
missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing < <(missing "${packages[@]}" | sort -u)
if [ ${#missing[@]} -gt 0 ]; then
  say "installing for Debian $release: ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { say "not root, and no sudo to install with"; exit 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
