# Reaches Debian 13 (trixie) from this Debian 12 machine without touching the machine's own apt
# state: a private sources list (deb and deb-src for trixie main, with the mirror and keyring of
# the machine's own Debian entry), its own lists and download cache, and an empty dpkg status, so
# nothing is ever installed. Packages are fetched with `apt-get download` / `apt-get source
# --download-only` and unpacked with dpkg-deb where they are used. Sourced by the scripts that
# need Debian 13's QEMU source, firmware, kernels or build tools; the caller holds its cache's
# lock around every call, since one caller's `apt-get update` must not pull the lists from
# under another's read.
#
#   trixie_init DIR [ARCH]          the private configuration under DIR (lists for ARCH, default
#                                   the machine's own, and for architecture-independent packages)
#   trixie_version PACKAGE          the candidate version (lists read once if needed)
#   trixie_download DIR PACKAGE...  the .deb files of PACKAGE (or PACKAGE=VERSION) in DIR
#   trixie_source_fetch PACKAGE DIR the source package's files (.dsc, tarballs) in DIR, once
#   trixie_source_version PACKAGE   the source package's version that trixie_source_fetch fetches

trixie_init() {
  local dir=$1 arch=${2:-$(dpkg --print-architecture)} uri keyring
  # The machine's Debian mirror and keyring, from its deb822 entry for the main archive.
  uri=$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$uri" ] || { echo "debian-trixie: the machine's apt entries name no Debian mirror" >&2; return 1; }
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  printf 'deb [signed-by=%s] %s trixie main\ndeb-src [signed-by=%s] %s trixie main\n' \
    "$keyring" "$uri" "$keyring" "$uri" >"$dir/sources.list"
  [ -f "$dir/status" ] || : >"$dir/status"
  trixie_apt_opts=(-o "Dir::Etc::SourceList=$dir/sources.list" -o Dir::Etc::SourceParts=-
                   -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache"
                   -o "Dir::State::status=$dir/status" -o "APT::Architecture=$arch"
                   -o "APT::Architectures::=$arch" -o APT::Sandbox::User=root)
  trixie_dir=$dir
}

trixie_lists() {
  ls "$trixie_dir"/lists/*trixie*_Packages* >/dev/null 2>&1 && return 0
  echo "debian-trixie: reading the Debian 13 package lists" >&2
  apt-get "${trixie_apt_opts[@]}" update -qq >&2 || { echo "debian-trixie: apt-get update for trixie failed" >&2; return 1; }
}

trixie_version() {
  local version
  trixie_lists || return 1
  version=$(apt-cache "${trixie_apt_opts[@]}" policy "$1" 2>/dev/null | awk '$1 == "Candidate:" { print $2; exit }')
  [ -n "$version" ] && [ "$version" != "(none)" ] || { echo "debian-trixie: no $1 in Debian 13" >&2; return 1; }
  echo "$version"
}

trixie_download() {
  local dir=$1
  shift
  trixie_lists || return 1
  mkdir -p "$dir"
  (cd "$dir" && apt-get "${trixie_apt_opts[@]}" download -qq "$@" >&2) ||
    { echo "debian-trixie: apt-get download $* failed" >&2; return 1; }
}

trixie_source_fetch() {
  local package=$1 dir=$2
  ls "$dir"/"$package"_*.dsc >/dev/null 2>&1 && return 0
  trixie_lists || return 1
  # apt-get source needs the deb-src lists, which trixie_lists may have read before they were
  # listed; read them again once if the source is not known.
  apt-get "${trixie_apt_opts[@]}" source --print-uris "$package" >/dev/null 2>&1 ||
    apt-get "${trixie_apt_opts[@]}" update -qq >&2 || return 1
  echo "debian-trixie: downloading the $package source package of Debian 13" >&2
  rm -rf "$dir.partial" && mkdir -p "$dir.partial"
  (cd "$dir.partial" && apt-get "${trixie_apt_opts[@]}" source --download-only -qq "$package" >&2) ||
    { echo "debian-trixie: apt-get source $package failed" >&2; return 1; }
  rm -rf "$dir" && mv "$dir.partial" "$dir"
}

trixie_source_version() {
  local package=$1 version
  trixie_lists || return 1
  trixie_source_listed "$package" >/dev/null || apt-get "${trixie_apt_opts[@]}" update -qq >&2 || return 1
  version=$(trixie_source_listed "$package") || { echo "debian-trixie: no $package source package in Debian 13" >&2; return 1; }
  echo "$version"
}

# From the .dsc's name, e.g. qemu_10.0.13+ds-0+deb13u1.dsc -> 10.0.13+ds-0+deb13u1 (no epoch).
trixie_source_listed() {
  apt-get "${trixie_apt_opts[@]}" source --print-uris "$1" 2>/dev/null |
    awk -v p="$1" '$2 ~ ("^" p "_.*\\.dsc$") { sub("^" p "_", "", $2); sub(/\.dsc$/, "", $2); print $2; found = 1; exit }
                   END { exit !found }'
}
