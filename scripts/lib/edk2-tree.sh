# Debian 13's edk2 source package (2025.02) on either host, unpacked with Debian's patches and
# its BaseTools built, shared by the firmware builds (build-sct.sh, build-ovmf-*.sh): each build
# keeps its own workspace and reaches this tree through PACKAGES_PATH, so the tree is only read.
# BaseTools are built and run by /usr/bin/python3, named: a bare `python` exists only with
# python-is-python3, and a python3 first on PATH (a pyenv shim, a venv) may lack what they need.
# Sourced; `edk2_tree` sets edk2_version and edk2_dir, and exports PYTHON_COMMAND.
#
# Cached under $TAV410_EDK2_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/edk2), keyed by
# the source package's version and a hash of this file, behind the cache's own lock (held only
# while the tree is looked up or made, on descriptor 8).

edk2_tree() {
  [ -x /usr/bin/python3 ] || { echo "edk2: no /usr/bin/python3 (Debian's python3), which runs EDK II's BaseTools" >&2; return 1; }
  export PYTHON_COMMAND=/usr/bin/python3
  local cache=${TAV410_EDK2_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/edk2}
  local recipe tree started jobs
  mkdir -p "$cache"
  exec 8>"$cache/lock"
  flock 8
  # shellcheck source=debian-trixie.sh
  . "$(dirname "${BASH_SOURCE[0]}")/debian-trixie.sh"
  trixie_init "$cache/trixie"
  edk2_version=$(trixie_source_version edk2) || { exec 8>&-; return 1; }
  recipe=$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-16)
  tree=$cache/$edk2_version-$recipe
  if [ ! -f "$tree/done" ]; then
    started=$(date +%s)
    trixie_source_fetch edk2 "$cache/sources/$edk2_version" || { exec 8>&-; return 1; }
    rm -rf "$tree"
    mkdir -p "$tree"
    echo "edk2: unpacking edk2 $edk2_version into $tree/src" >&2
    dpkg-source --no-check -x "$cache/sources/$edk2_version"/edk2_*.dsc "$tree/src" >"$tree/unpack.log" 2>&1 ||
      { tail -n 20 "$tree/unpack.log" >&2; exec 8>&-; return 1; }
    jobs=$(nproc)
    [ "$jobs" -gt 8 ] && jobs=8
    echo "edk2: building BaseTools (log $tree/basetools.log)" >&2
    make -C "$tree/src/BaseTools" -j "$jobs" PYTHON_COMMAND="$PYTHON_COMMAND" >"$tree/basetools.log" 2>&1 ||
      { tail -n 40 "$tree/basetools.log" >&2; exec 8>&-; return 1; }
    touch "$tree/done"
    echo "edk2: tree ready in $(($(date +%s) - started)) s" >&2
    # Trees of other versions or recipes: keep the two latest besides this one (other work
    # trees' builds may be reading them), drop the rest.
    { ls -1dt "$cache"/*-*/ 2>/dev/null | grep -v "^$tree/\?$" | tail -n +3 | xargs -r rm -rf; } || true
  fi
  exec 8>&-
  edk2_dir=$tree/src
}
