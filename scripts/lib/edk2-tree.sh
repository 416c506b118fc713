# Debian 13's edk2 source package at the version scripts/fetched.list pins (the same on every
# machine), unpacked with Debian's patches and its BaseTools built, shared by the firmware builds
# (build-sct.sh, build-ovmf-*.sh): each build keeps its own workspace and reaches this tree
# through PACKAGES_PATH, so the tree is only read. BaseTools are built and run by /usr/bin/python3,
# named: a bare `python` exists only with python-is-python3, and a python3 first on PATH (a pyenv
# shim, a venv) may lack what they need. Sourced after lib/debian-apt.sh; `edk2_tree` sets
# edk2_version and edk2_dir, and exports PYTHON_COMMAND.
#
# Cached under $TAV410_EDK2_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/edk2), keyed by
# the source package's version and the compiler that builds BaseTools, behind the cache's own
# lock (held only while the tree is looked up or made, on descriptor 8).

edk2_tree() {
  [ -x /usr/bin/python3 ] || { echo "edk2: no /usr/bin/python3 (Debian's python3), which runs EDK II's BaseTools" >&2; return 1; }
  export PYTHON_COMMAND=/usr/bin/python3
  local cache=${TAV410_EDK2_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/edk2}
  local recipe tree started jobs
  mkdir -p "$cache"
  exec 8>"$cache/lock"
  flock 8
  local pinned
  pinned=$(debian_pinned trixie source edk2) || { exec 8>&-; return 1; }
  edk2_version=$(debian_plain_version "$pinned")
  # tree_layout counts the changes to how the tree is made here.
  recipe=$({ echo "layout 2"; gcc --version | head -n 1; } | sha256sum | cut -c1-16)
  tree=$cache/$edk2_version-$recipe
  if [ ! -f "$tree/done" ]; then
    started=$(date +%s)
    debian_source_fetch trixie edk2 "$cache/sources/$edk2_version" || { exec 8>&-; return 1; }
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
    # trees' builds may be reading them), drop the rest, and the sources of other versions.
    { ls -1dt "$cache"/*-*/ 2>/dev/null | grep -v "^$tree/\?$" | tail -n +3 | xargs -r rm -rf; } || true
    for old in "$cache"/sources/*/; do
      [ "${old%/}" = "$cache/sources/$edk2_version" ] || rm -rf "$old"
    done
    rm -rf "$cache/apt" "$cache/trixie"
  fi
  exec 8>&-
  edk2_dir=$tree/src
}
