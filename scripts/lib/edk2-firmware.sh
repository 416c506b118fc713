# A firmware built once from Debian 13's edk2 tree (lib/edk2-tree.sh) and answered from its cache
# after that: the scripts that build OVMF variants (build-ovmf-verifying.sh, build-ovmf-strict.sh)
# say what they build, this file how. Sourced after lib/debian-apt.sh, lib/edk2-tree.sh and
# lib/edk2-workspace.sh, by a script that has set `root` (the source tree):
#
#   edk2_firmware_build CACHE NAME FV_FOLDER FILE... -- BUILD_ARGUMENT...
#
# runs `build BUILD_ARGUMENT...` in a workspace of its own under CACHE, copies each FILE from the
# workspace's FV_FOLDER (Build/<platform>/<target>_GCC5/FV) into the build's `firmware` folder
# and prints that folder as its last line of standard output. Progress goes to standard error,
# each line prefixed with NAME; the build's own output to a log beside the build. Builds are
# keyed by the edk2 source package's version, the compilers (edk2_compilers) and a hash of the
# calling script and of the libraries in scripts/lib/, behind CACHE's lock. A build that takes more than the edk2 tree
# sets, before the call, edk2_firmware_key to text that names what else it takes (hashes of
# files; part of the key) and edk2_firmware_prepare to a function that readies the workspace
# (called with its path, before `build`; its failure fails the build), and edk2_firmware_finish
# to one that checks and completes the firmware folder (called with its path and the workspace's,
# once the files are copied).
edk2_firmware_build() {
  local cache=$1 name=$2 fv=$3
  shift 3
  local files=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    files+=("$1")
    shift
  done
  shift
  local jobs recipe work firmware ws log started file
  jobs=$(nproc)
  [ "$jobs" -gt 8 ] && jobs=8
  mkdir -p "$cache"
  exec 9>"$cache/lock"
  flock 9
  edk2_tree || { echo "$name: no edk2 source tree" >&2; return 1; }
  # The compilers are part of the key: the edk2 tree's folder names the gcc that built BaseTools
  # (and builds X64), and a cross build names its gcc through GCC5_<ARCH>_PREFIX.
  recipe=$({ cat "$0" "$root"/scripts/lib/*.sh; echo "${edk2_firmware_key:-}"; edk2_compilers; } |
           sha256sum | cut -c1-12)
  work=$cache/$edk2_version-$recipe
  firmware=$work/firmware
  if [ -f "$work/done" ]; then
    echo "$name: cached, from Debian 13's edk2 $edk2_version ($firmware)" >&2
    echo "$firmware"
    return 0
  fi
  started=$(date +%s)
  rm -rf "$work"
  ws=$work/ws
  mkdir -p "$ws"
  ln -s "$edk2_dir" "$ws/edk2"
  if [ -n "${edk2_firmware_prepare:-}" ]; then
    "$edk2_firmware_prepare" "$ws" || { echo "$name: the workspace could not be made ready" >&2; return 1; }
  fi
  log=$work/build.log
  echo "$name: building from Debian 13's edk2 $edk2_version (log $log)" >&2
  (
    edk2_environment "$ws" "$ws/edk2" || exit 1
    build -n "$jobs" -t GCC5 "$@" || exit 1
  ) >"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "$name: the build failed" >&2; return 1; }
  mkdir -p "$firmware"
  for file in "${files[@]}"; do
    cp "$ws/$fv/$file" "$firmware/" || return 1
  done
  if [ -n "${edk2_firmware_finish:-}" ]; then
    "$edk2_firmware_finish" "$firmware" "$ws" || { echo "$name: the firmware could not be completed" >&2; return 1; }
  fi
  rm -rf "$ws"
  gzip -9 "$log"
  touch "$work/done"
  echo "$name: built in $(($(date +%s) - started)) s; cache $(du -sh "$work" | cut -f1)" >&2
  # Builds of other recipes or sources: keep the two latest besides this one (other work trees
  # may be using them), drop the rest.
  { ls -1dt "$cache"/*-*/ 2>/dev/null | grep -v "^$work/\?$" | tail -n +3 | xargs -r rm -rf; } || true
  echo "$firmware"
}

# The compilers a build in this environment uses, one identity a line.
edk2_compilers() {
  local prefix
  basename "$(dirname "$edk2_dir")"
  for prefix in ${!GCC5_@}; do
    [[ $prefix == *_PREFIX ]] && "${!prefix}gcc" --version | head -n 1
  done
  return 0
}
