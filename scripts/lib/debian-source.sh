# Fetches a source package of this machine's own Debian suites without touching the machine's
# apt state: deb-src twins of its apt entries, with lists and a download cache of their own.
# Sourced by the build scripts; the caller holds its cache's lock around every call, since one
# caller's `apt-get update` must not pull the lists from under another's read.
#
#   debian_source_init DIR            the private apt configuration and lists under DIR
#   debian_source_version PACKAGE     the version `apt-get source` would fetch (lists read once if needed)
#   debian_source_fetch PACKAGE DIR   the package's files (.dsc, tarballs) in DIR, downloaded once

debian_source_init() {
  local apt_dir=$1 f
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      sed -E 's/^Types:.*/Types: deb-src/' "$f"
      echo
    done
  } >"$apt_dir/sources.list.d/machine-src.sources"
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -e "$f" ] || continue
      sed -nE 's/^deb[[:space:]]+/deb-src /p' "$f"
    done
  } >"$apt_dir/sources.list.d/machine-src.list"
  debian_apt_opts=(-o "Dir::Etc::SourceParts=$apt_dir/sources.list.d" -o Dir::Etc::SourceList=/dev/null
                   -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
}

# From the .dsc name, e.g. qemu_7.2+dfsg-7+deb12u18.dsc -> 7.2+dfsg-7+deb12u18.
debian_source_listed_version() {
  apt-get "${debian_apt_opts[@]}" source --print-uris "$1" 2>/dev/null |
    awk -v p="$1" '$2 ~ ("^" p "_.*\\.dsc$") { sub("^" p "_", "", $2); sub(/\.dsc$/, "", $2); print $2; exit }'
}

debian_source_version() {
  local version
  version=$(debian_source_listed_version "$1" || true)
  if [ -z "$version" ]; then
    echo "debian-source: reading the deb-src lists" >&2
    apt-get "${debian_apt_opts[@]}" update -qq >&2 || { echo "debian-source: apt-get update of the deb-src entries failed" >&2; return 1; }
    version=$(debian_source_listed_version "$1" || true)
    [ -n "$version" ] || { echo "debian-source: no $1 source package in the machine's suites" >&2; return 1; }
  fi
  echo "$version"
}

debian_source_fetch() {
  local package=$1 dir=$2
  ls "$dir"/"$package"_*.dsc >/dev/null 2>&1 && return 0
  echo "debian-source: downloading the $package source package" >&2
  rm -rf "$dir.partial" && mkdir -p "$dir.partial"
  (cd "$dir.partial" && apt-get "${debian_apt_opts[@]}" source --download-only -qq "$package" >&2) ||
    { echo "debian-source: apt-get source $package failed" >&2; return 1; }
  rm -rf "$dir" && mv "$dir.partial" "$dir"
}
