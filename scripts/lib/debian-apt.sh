# Debian packages that the project fetches (never installs), each at the exact version that
# scripts/fetched.list pins for its suite and architecture, from Debian's own mirror (the one
# the machine's apt entries name) with Debian's archive keyring. The machine's apt state is
# left alone: each suite and architecture has a private configuration with its own lists,
# download cache and an empty dpkg status, read once into one cache shared by every script
# and kept until a pinned version is not in it. A version the mirror no longer offers fails,
# naming the list entry to update; nothing else is ever fetched in its place.
#
# Sourced by the scripts that fetch (build-qemu.sh, fetch-firmware.sh, fetch-linux.sh,
# fetch-grub.sh, lib/edk2-tree.sh):
#
#   debian_pinned SUITE ARCH PACKAGE       the pinned version (ARCH: amd64, arm64, riscv64,
#                                          all, or source)
#   debian_fetch SUITE ARCH DIR PACKAGE... the .deb files of the packages, at their pinned
#                                          versions, in DIR
#   debian_unpack SUITE ARCH DIR PACKAGE...
#                                          the same, unpacked into DIR (dpkg-deb -x), the
#                                          .deb files dropped
#   debian_source_fetch SUITE PACKAGE DIR  the source package's files (.dsc, tarballs) in
#                                          DIR, once
#   debian_pinned_name SUITE ARCH PREFIX   the name of the package pinned there whose name
#                                          starts with PREFIX (a kernel's: linux-image-)
#   debian_plain_version VERSION           VERSION without its epoch, for file names
#
# TAV410_FETCHED_LIST names another list (scripts/fetched.list by default); the lists live
# under $TAV410_APT_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/tav410/apt), one folder per
# suite and architecture, each behind its own lock, so that one script's `apt-get update`
# never pulls the lists from under another's read.

debian_apt_list=${TAV410_FETCHED_LIST:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/fetched.list}
debian_apt_cache=${TAV410_APT_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/tav410/apt}
debian_apt_keyring=/usr/share/keyrings/debian-archive-keyring.gpg

debian_apt_say() { echo "debian-apt: $*" >&2; }

debian_pinned() {
  local suite=$1 arch=$2 package=$3 version
  [ -f "$debian_apt_list" ] || { debian_apt_say "no list of fetched packages at $debian_apt_list"; return 1; }
  version=$(awk -v s="$suite" -v a="$arch" -v p="$package" \
    '!/^[[:space:]]*(#|$)/ && $1 == s && $2 == a && $3 == p { print $4; exit }' "$debian_apt_list")
  [ -n "$version" ] || { debian_apt_say "$debian_apt_list pins no '$suite $arch $package'"; return 1; }
  echo "$version"
}

debian_pinned_name() {
  local name
  [ -f "$debian_apt_list" ] || { debian_apt_say "no list of fetched packages at $debian_apt_list"; return 1; }
  name=$(awk -v s="$1" -v a="$2" -v p="$3" '!/^[[:space:]]*#/ && $1 == s && $2 == a && index($3, p) == 1 { print $3; exit }' \
    "$debian_apt_list")
  [ -n "$name" ] || { debian_apt_say "$debian_apt_list pins no '$1 $2 $3*'"; return 1; }
  echo "$name"
}

debian_plain_version() { echo "${1#*:}"; }

# The machine's Debian mirrors, from its apt entries (deb822 .sources files and one-line
# .list files): the first entry of Debian's archive (a URI ending in /debian) and of its
# security archive (/debian-security). Third-party entries are never used.
debian_apt_mirrors() {
  local uris
  uris=$( {
    awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }' /etc/apt/sources.list.d/*.sources 2>/dev/null
    sed -nE 's/^[[:space:]]*deb(-src)?[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+).*/\3/p' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
  } | sed 's:/*$::')
  debian_apt_main=$(grep -m1 -E '/debian$' <<<"$uris" || true)
  debian_apt_security=$(grep -m1 -E '/debian-security$' <<<"$uris" || true)
  [ -n "$debian_apt_main" ] || { debian_apt_say "the machine's apt entries name no Debian mirror (a URI ending in /debian)"; return 1; }
  [ -n "$debian_apt_security" ] || debian_apt_security=${debian_apt_main%/debian}/debian-security
}

# The private configuration of SUITE and ARCH ("source": the suite's deb-src entries) in
# debian_apt_dir, made once.
debian_apt_config() {
  local suite=$1 arch=$2 type=deb apt_arch=$2
  # Architecture-independent packages are in every architecture's lists: the machine's.
  [ "$arch" = all ] && apt_arch=$(dpkg --print-architecture)
  debian_apt_dir=$debian_apt_cache/$suite-$apt_arch
  if [ "$arch" = source ]; then
    type=deb-src
    apt_arch=$(dpkg --print-architecture)
  fi
  [ -f "$debian_apt_dir/apt.conf" ] && return 0
  debian_apt_mirrors || return 1
  mkdir -p "$debian_apt_dir/lists/partial" "$debian_apt_dir/cache/archives/partial" "$debian_apt_dir/parts"
  : >"$debian_apt_dir/status"
  {
    printf '%s [signed-by=%s] %s %s main\n' "$type" "$debian_apt_keyring" "$debian_apt_main" "$suite"
    printf '%s [signed-by=%s] %s %s-updates main\n' "$type" "$debian_apt_keyring" "$debian_apt_main" "$suite"
    printf '%s [signed-by=%s] %s %s-security main\n' "$type" "$debian_apt_keyring" "$debian_apt_security" "$suite"
  } >"$debian_apt_dir/sources.list"
  # The machine's own apt.conf.d still applies (a proxy, say); its sources and pins do not.
  cat >"$debian_apt_dir/apt.conf.partial" <<CONF
Dir::Etc::SourceList "$debian_apt_dir/sources.list";
Dir::Etc::SourceParts "$debian_apt_dir/parts";
Dir::Etc::Preferences "$debian_apt_dir/preferences";
Dir::Etc::PreferencesParts "$debian_apt_dir/parts";
Dir::State::Lists "$debian_apt_dir/lists";
Dir::State::status "$debian_apt_dir/status";
Dir::Cache "$debian_apt_dir/cache";
APT::Architecture "$apt_arch";
APT::Architectures { "$apt_arch"; };
Acquire::Languages "none";
APT::Sandbox::User "root";
CONF
  mv "$debian_apt_dir/apt.conf.partial" "$debian_apt_dir/apt.conf"
}

debian_apt() { APT_CONFIG=$debian_apt_dir/apt.conf "$@"; }

debian_apt_update() {
  debian_apt_say "reading the $1 $2 package lists"
  debian_apt apt-get update -qq >&2 || { debian_apt_say "apt-get update for $1 $2 failed"; return 1; }
}

# The versions of PACKAGE the lists offer, one a line.
debian_apt_offered() {
  debian_apt apt-cache madison "$1" 2>/dev/null |
    awk -F'|' -v want="$1" '{ gsub(/[[:space:]]/, "", $1); gsub(/[[:space:]]/, "", $2) }
                            $1 == want && !seen[$2]++ { print $2 }'
}

# Each PACKAGE=VERSION of PINS is offered in the lists of SUITE and ARCH (read once, and
# again once when a pinned version is missing, as they may be older than the list); else
# the error names what to update. Called under the lists' lock.
debian_apt_check() {
  local suite=$1 arch=$2 pin package version offered missing pass
  shift 2
  ls "$debian_apt_dir"/lists/*_InRelease >/dev/null 2>&1 || debian_apt_update "$suite" "$arch" || return 1
  for pass in first again; do
    missing=
    for pin in "$@"; do
      package=${pin%%=*} version=${pin#*=}
      # grep reads to the end (no -q), so apt-cache never meets a closed pipe.
      debian_apt_offered "$package" | grep -xF "$version" >/dev/null || missing+=" $pin"
    done
    [ -z "$missing" ] && return 0
    [ $pass = first ] && { debian_apt_update "$suite" "$arch" || return 1; }
  done
  for pin in $missing; do
    package=${pin%%=*} version=${pin#*=}
    offered=$(debian_apt_offered "$package" | paste -sd' ' -)
    debian_apt_say "Debian's mirror no longer offers $package $version ($suite, $arch): it offers ${offered:-no version of it}"
    debian_apt_say "update the entry '$suite $arch $package $version' in $debian_apt_list"
  done
  return 1
}

debian_fetch() {
  local suite=$1 arch=$2 dir=$3 package version pins=()
  shift 3
  for package in "$@"; do
    version=$(debian_pinned "$suite" "$arch" "$package") || return 1
    pins+=("$package=$version")
  done
  debian_apt_config "$suite" "$arch" || return 1
  mkdir -p "$dir"
  (
    flock 7
    debian_apt_check "$suite" "$arch" "${pins[@]}" || exit 1
    debian_apt_say "downloading ${pins[*]} ($suite, $arch)"
    cd "$dir" && debian_apt apt-get download -qq "${pins[@]}" >&2 ||
      { debian_apt_say "apt-get download ${pins[*]} failed"; exit 1; }
  ) 7>"$debian_apt_dir/lock"
}

debian_unpack() {
  local suite=$1 arch=$2 dir=$3 deb
  shift 3
  rm -rf "$dir.deb"
  debian_fetch "$suite" "$arch" "$dir.deb" "$@" || return 1
  for deb in "$dir.deb"/*.deb; do
    dpkg-deb -x "$deb" "$dir" || { debian_apt_say "dpkg-deb -x $deb failed"; return 1; }
  done
  rm -rf "$dir.deb"
}

debian_source_fetch() {
  local suite=$1 package=$2 dir=$3 version
  version=$(debian_pinned "$suite" source "$package") || return 1
  ls "$dir/${package}_$(debian_plain_version "$version").dsc" >/dev/null 2>&1 && return 0
  debian_apt_config "$suite" source || return 1
  rm -rf "$dir.partial" && mkdir -p "$dir.partial"
  (
    flock 7
    debian_apt_check "$suite" source "$package=$version" || exit 1
    debian_apt_say "downloading the $package $version source package ($suite)"
    cd "$dir.partial" && debian_apt apt-get source --download-only -qq "$package=$version" >&2 ||
      { debian_apt_say "apt-get source $package=$version failed"; exit 1; }
  ) 7>"$debian_apt_dir/lock" || return 1
  rm -rf "$dir" && mv "$dir.partial" "$dir"
}
