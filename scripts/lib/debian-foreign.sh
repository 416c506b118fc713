# Debian 12 packages of another processor (arm64 on this amd64 machine) without touching the
# machine's own apt state or its architectures: a private apt configuration with its own lists,
# download cache and an empty dpkg status, so nothing is ever installed. Packages are fetched
# with `apt-get download` and unpacked with dpkg -x where they are used. Sourced by the scripts
# that fetch foreign packages; the caller holds its cache's lock around every call.
#
#   foreign_apt_init DIR ARCH   the configuration under DIR, its lists read once; afterwards
#                               `foreign_apt CMD...` runs an apt command (apt-get, apt-cache)
#                               with it

foreign_apt_init() {
  local dir=$1 arch=$2
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  [ -f "$dir/status" ] || : >"$dir/status"
  cat >"$dir/apt.conf" <<CONF
APT::Architectures { "$arch"; };
APT::Architecture "$arch";
Dir::State::Lists "$dir/lists";
Dir::State::status "$dir/status";
Dir::Cache "$dir/cache";
APT::Sandbox::User "root";
CONF
  foreign_apt_conf=$dir/apt.conf
  if ! ls "$dir"/lists/*_Packages* >/dev/null 2>&1; then
    echo "debian-foreign: reading the $arch package lists" >&2
    foreign_apt apt-get update -qq >&2 || { echo "debian-foreign: apt-get update for $arch failed" >&2; return 1; }
  fi
}

foreign_apt() {
  APT_CONFIG=$foreign_apt_conf "$@"
}
