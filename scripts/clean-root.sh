#!/usr/bin/env bash
# Runs a command in a fresh minimal Debian root, as on a user's new machine: the proof that the
# README's commands need nothing this machine happens to have.
#
#   scripts/clean-root.sh [--user NAME] bookworm|trixie|12|13 -- COMMAND...
#
# The root is debootstrap's minbase of that release (plus sudo) from the machine's own Debian
# mirror, with the release's main, -updates and security suites in its apt sources. The base is
# made once and kept as a tarball; every run unpacks a fresh root from it and removes it after.
# The checkout holding this script appears in the root more than 100 characters deep, as an
# overlay (the root writes into its own copy, never into the checkout), with empty build/ and
# out/ of its own; a ../shared beside the checkout appears read-only beside it. The project's
# cache folder (bind-mounted) and apt's download cache (linked in and back) come from per-release
# host folders, so packages are installed in every root but downloaded once. Everything runs in private mount and PID
# namespaces: when the command ends, fails or is killed, its mounts and processes go with them.
# With --user NAME the command runs as that user (passwordless sudo, an ordinary user's PATH),
# otherwise as root. The command's exit status is the script's.
set -euo pipefail
me=clean-root
usage() {
  echo "usage: scripts/clean-root.sh [--user NAME] bookworm|trixie|12|13 -- COMMAND..." >&2
  exit 2
}
die() {
  echo "$me: $*" >&2
  exit 1
}

# As the namespaces' first process: runs "$@" in the background and waits for it, so that a TERM
# or INT (which pid 1 would otherwise not even see) reaches every process of the namespace.
run_as_init() {
  local child rc=0
  trap 'kill -TERM -1 2>/dev/null || true' TERM INT
  "$@" <&5 &
  child=$!
  wait "$child" || rc=$?
  while kill -0 "$child" 2>/dev/null; do
    rc=0
    wait "$child" || rc=$?
  done
  return "$rc"
}
init_main() {
  exec 5<&0
  rc=0
  run_as_init "$@" || rc=$?
  exit "$rc"
}

# Inside the namespaces (pid 1 there): mount the root's file systems, then run the command.
inside_main() {
  exec 5<&0
  R=$CR_RUN/root
  home=/root
  if [ -n "$CR_USER" ]; then
    home=/home/$CR_USER
    chroot "$R" useradd --create-home --user-group --shell /bin/bash "$CR_USER"
    echo "$CR_USER ALL=(ALL) NOPASSWD:ALL" >"$R/etc/sudoers.d/$CR_USER"
    chmod 0440 "$R/etc/sudoers.d/$CR_USER"
    owner=$(chroot "$R" id -u "$CR_USER"):$(chroot "$R" id -g "$CR_USER")
  fi
  cp -L --remove-destination /etc/resolv.conf "$R/etc/resolv.conf"
  # A host name of its own (own UTS namespace) that resolves, as on an installed machine.
  echo "clean-$CR_RELEASE" >/proc/sys/kernel/hostname
  echo "clean-$CR_RELEASE" >"$R/etc/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\tclean-%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' "$CR_RELEASE" >"$R/etc/hosts"
  # A folder as deep as users clone into, so paths that only fit short checkouts show up.
  deep=$home/src/clients/tavrel/tx410-display-controller-bring-up/uefi-graphics-output-driver/checked-out-deep
  tree=$deep/$(basename "$CR_TREE")
  mkdir -p "$R$tree"
  lower=$(printf '%s' "$CR_TREE" | sed 's/[\\,:]/\\&/g')
  mount -t overlay overlay -o "lowerdir=$lower,upperdir=$CR_RUN/upper,workdir=$CR_RUN/work" "$R$tree"
  mkdir -p "$R$tree/build" "$R$tree/out"
  # The user owns the checkout, as one who cloned it (git refuses a tree owned by another).
  [ -z "$CR_USER" ] || chown -R "$owner" "$R$home/src" "$CR_RUN/build" "$CR_RUN/out"
  mount --bind "$CR_RUN/build" "$R$tree/build"
  mount --bind "$CR_RUN/out" "$R$tree/out"
  if [ -d "$CR_TREE/../shared" ]; then
    mkdir -p "$R$deep/shared"
    mount --bind "$CR_TREE/../shared" "$R$deep/shared"
    mount -o remount,bind,ro "$R$deep/shared"
  fi
  mkdir -p "$R$home/.cache/tav410"
  [ -z "$CR_USER" ] || chown "$owner" "$R$home/.cache"
  if [ -n "$CR_USER" ] && [ -n "$(find "$CR_CACHE" ! -user "${owner%:*}" -print -quit)" ]; then
    chown -R "$owner" "$CR_CACHE"
  fi
  mount --bind "$CR_CACHE" "$R$home/.cache/tav410"
  # apt's downloads of this release, linked in (the same file system): roots of one release at
  # the same time never share apt's lock, and an apt-get clean in the root empties only its own
  # folder. The outer script links the new ones back when the command ends.
  find "$CR_APT" -maxdepth 1 -name '*.deb' -exec cp --link -t "$R/var/cache/apt/archives" {} + 2>/dev/null ||
    find "$CR_APT" -maxdepth 1 -name '*.deb' -exec cp -t "$R/var/cache/apt/archives" {} +
  mount -t proc proc "$R/proc"
  mount -t sysfs sysfs "$R/sys"
  mount --bind /dev "$R/dev"
  mount --bind /dev/pts "$R/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$R/dev/shm"

  envs=(HOME="$home" SHELL=/bin/bash)
  if [ -n "$CR_USER" ]; then
    envs+=(USER="$CR_USER" LOGNAME="$CR_USER" PATH=/usr/local/bin:/usr/bin:/bin)
    as=(setpriv --reuid="$CR_USER" --regid="$CR_USER" --init-groups)
  else
    envs+=(USER=root LOGNAME=root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
    as=()
  fi
  # Passed in on purpose: CI (scripts and tests may tell CI apart), TERM, and the tests' one
  # knob, TAV410_QEMU_ACCEL (the harness's QEMU accelerator, tcg unless set).
  for name in CI TERM TAV410_QEMU_ACCEL; do
    [ -z "${!name+set}" ] || envs+=("$name=${!name}")
  done
  # The outer script starts this in the background, where INT and QUIT come ignored: the command
  # gets every signal back at its default.
  rc=0
  run_as_init chroot "$R" /usr/bin/env --default-signal "${as[@]}" /usr/bin/env -i "${envs[@]}" \
    /bin/sh -c 'cd "$0" && exec "$@"' "$tree" "$@" || rc=$?
  exit "$rc"
}

# Outside: check, make the base once, unpack a fresh root, run the command in it.
main() {
  user=""
  while [ $# -gt 0 ]; do
    case $1 in
      --user) [ $# -ge 2 ] || usage; user=$2; shift 2 ;;
      --user=*) user=${1#--user=}; shift ;;
      -h | --help) echo "usage: scripts/clean-root.sh [--user NAME] bookworm|trixie|12|13 -- COMMAND..."; exit 0 ;;
      -*) usage ;;
      *) break ;;
    esac
  done
  [ $# -ge 1 ] || usage
  case $1 in
    bookworm | 12) release=bookworm ;;
    trixie | 13) release=trixie ;;
    *) usage ;;
  esac
  shift
  [ "${1:-}" = -- ] || usage
  shift
  [ $# -ge 1 ] || usage
  if [ -n "$user" ] && { [ "$user" = root ] || ! [[ $user =~ ^[a-z_][a-z0-9_-]{0,30}$ ]]; }; then
    echo "$me: --user needs an ordinary user name (lower case, not root), not '$user'" >&2
    usage
  fi

  command -v debootstrap >/dev/null || die "debootstrap is missing (apt-get install debootstrap)"
  [ "$(id -u)" -eq 0 ] || die "needs root rights (it makes the root, mounts into it and chroots): run it with sudo"
  PATH=$PATH:/usr/sbin:/sbin
  for tool in unshare setpriv findmnt chroot mount tar flock; do
    command -v "$tool" >/dev/null || die "$tool is missing"
  done
  command -v wget >/dev/null || command -v curl >/dev/null || die "neither wget nor curl is there to reach the mirror"

  # The machine's Debian mirror and keyring, as scripts/lib/debian-apt.sh finds them, and the
  # security archive as the machine lists it (its suite named after the machine's release).
  sources=/etc/apt/sources.list.d/debian.sources
  uri=$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' "$sources" 2>/dev/null || true)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$uri" ] || die "the machine's apt entries ($sources, /etc/apt/sources.list) name no Debian mirror"
  security=$(awk 'BEGIN { RS = "" } /\nSuites:[^\n]*-security/ && match($0, /URIs:[ \t]*[^ \t\n]+/) {
                    u = substr($0, RSTART, RLENGTH); sub(/URIs:[ \t]*/, "", u); print u; exit }' "$sources" 2>/dev/null || true)
  [ -n "$security" ] || security=$(awk '$1 == "deb" && $3 ~ /-security$/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [ -f "$keyring" ] || die "the Debian archive keyring $keyring is missing (apt-get install debian-archive-keyring)"
  reach() { if command -v wget >/dev/null; then wget -q -T 20 -t 2 -O /dev/null "$1"; else curl -fsS -m 40 -o /dev/null "$1"; fi; }
  reach "$uri/dists/$release/InRelease" ||
    die "the Debian mirror of the machine's apt entries is not reachable: $uri/dists/$release/InRelease"

  arch=$(dpkg --print-architecture)
  # What a user's fresh machine has beyond minbase to type the README's commands; ca-certificates
  # only for a mirror apt reaches over https.
  include=sudo
  case $uri in https:*) include+=,ca-certificates ;; esac
  debootstrap_version=$(dpkg-query -W -f='${Version}' debootstrap 2>/dev/null || debootstrap --version | awk '{ print $NF }')
  key=$(printf '%s\n' "$release" "$arch" "$debootstrap_version" "$include" "$uri" "$security" | sha256sum | cut -c1-12)

  cache=${XDG_CACHE_HOME:-$HOME/.cache}/tav410/clean-root
  self=$(cd "$(dirname "$0")" && pwd -P)/$(basename "$0")
  base=$cache/base-$release-$arch-$key.tar
  apt=$cache/$release/apt-archives
  mkdir -p "$cache/runs" "$cache/$release/cache" "$apt"

  # Nothing is ever removed while something is mounted under it, and never across a mount.
  remove_run() {
    local dir=$1 mounted
    [ -d "$dir" ] || return 0
    mounted=$(findmnt -rn -o TARGET | awk -v d="$dir/" 'index($0 "/", d) == 1' || true)
    if [ -n "$mounted" ]; then
      echo "$me: left $dir in place, still mounted under it: $mounted" >&2
      return 1
    fi
    rm -rf --one-file-system "$dir"
  }
  # Runs left behind by a run killed outright (its pid gone).
  for dir in "$cache"/runs/*/; do
    dir=${dir%/}
    [ -f "$dir/pid" ] && ! kill -0 "$(cat "$dir/pid")" 2>/dev/null && remove_run "$dir" || true
  done

  run=$(mktemp -d "$cache/runs/$release.XXXXXX")
  echo $$ >"$run/pid"
  ns_pid=""
  cleanup() {
    local rc=$?
    if [ -n "$ns_pid" ] && kill -0 "$ns_pid" 2>/dev/null; then
      stop_namespaces
    fi
    keep_downloads
    remove_run "$run" || rc=1
    exit "$rc"
  }
  trap cleanup EXIT
  # (to the script's own stderr, also while a step's output goes to a log)
  exec 6>&2
  trap 'echo "$me: stopped by INT: ending the command, removing the root" >&6; exit 130' INT
  trap 'echo "$me: stopped by TERM: ending the command, removing the root" >&6; exit 143' TERM
  exec 3<&0

  # The packages the root downloaded, into this release's download cache (complete ones only:
  # apt moves a download out of partial/ when it is whole).
  keep_downloads() {
    local archives=$run/root/var/cache/apt/archives
    [ -d "$archives" ] || return 0
    find "$archives" -maxdepth 1 -name '*.deb' -exec cp -n --link -t "$apt" {} + 2>/dev/null ||
      find "$archives" -maxdepth 1 -name '*.deb' -exec cp -n -t "$apt" {} + || true
  }

  # Runs the script's __init (any command) or __inside (the root) part in new mount, UTS and PID
  # namespaces; when unshare goes, for any reason, the kernel kills the namespaces' first process
  # and with it every other one, and the mounts go with the namespace; unshare goes when this
  # script does, even by KILL. unshare itself ignores TERM and INT while it waits.
  in_namespaces() {
    local rc=0
    setpriv --pdeathsig KILL unshare --mount --uts --pid --fork --kill-child --propagation private \
      bash "$self" "$@" <&3 &
    ns_pid=$!
    wait "$ns_pid" || rc=$?
    ns_pid=""
    return "$rc"
  }

  # TERM to every process of the namespaces (through their first), and KILL after 10 s.
  stop_namespaces() {
    local init i
    init=$(cat "/proc/$ns_pid/task/$ns_pid/children" 2>/dev/null || true)
    [ -z "$init" ] || kill -TERM $init 2>/dev/null || true
    for i in $(seq 20); do
      [ -n "$init" ] && kill -0 $init 2>/dev/null || break
      sleep 0.5
    done
    kill -KILL "$ns_pid" 2>/dev/null || true
    wait "$ns_pid" 2>/dev/null || true
  }

  now() { date +%s.%N; }
  took() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

  exec 4>"$cache/$release.lock"
  flock 4
  if [ ! -f "$base" ]; then
    started=$(now)
    echo "$me: making the $release base (debootstrap $debootstrap_version, minbase + $include) from $uri" >&2
    if ! in_namespaces __init debootstrap --variant=minbase --include="$include" --arch="$arch" --keyring="$keyring" \
      "$release" "$run/base" "$uri" >"$run/debootstrap.log" 2>&1; then
      tail -n 30 "$run/debootstrap.log" >&2
      die "debootstrap of $release failed (its log's end above)"
    fi
    rm -f "$run/base/etc/apt/sources.list"
    {
      printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: %s\n' \
        "$uri" "$release" "$release" "$keyring"
      [ -z "$security" ] ||
        printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\nSigned-By: %s\n' \
          "$security" "$release" "$keyring"
    } >"$run/base/etc/apt/sources.list.d/debian.sources"
    [ -n "$security" ] || echo "$me: the machine's apt entries list no security archive; the root has none" >&2
    rm -rf "$run/base"/var/cache/apt/archives/*.deb "$run/base"/var/lib/apt/lists/*
    tar --numeric-owner -C "$run/base" -cf "$base.partial" .
    mv "$base.partial" "$base"
    for old in "$cache"/base-"$release"-*.tar; do [ "$old" = "$base" ] || rm -f "$old"; done
    remove_run "$run/base"
    echo "$me: $release base made in $(took "$started"): $base ($(du -h "$base" | cut -f1))" >&2
  fi
  flock -u 4

  started=$(now)
  mkdir -p "$run/root" "$run/upper" "$run/work" "$run/build" "$run/out"
  tar --numeric-owner -C "$run/root" -xpf "$base"
  echo "$me: fresh $release root unpacked in $(took "$started")" >&2

  export CR_RUN=$run CR_RELEASE=$release CR_USER=$user CR_TREE CR_CACHE=$cache/$release/cache CR_APT=$apt
  CR_TREE=$(cd "$(dirname "$0")/.." && pwd -P)
  [ ! -f "$CR_TREE/.git" ] ||
    echo "$me: note: $CR_TREE/.git is a worktree link the root cannot follow; git in the root works on a clone" >&2
  started=$(now)
  rc=0
  in_namespaces __inside "$@" || rc=$?
  echo "$me: the command ran $(took "$started") in the $release root and exited with $rc" >&2
  exit "$rc"
}

# Everything above is a function, read whole before anything runs: a checkout changed while a
# long run goes on cannot change what the run does.
case ${1:-} in
  __init) shift; init_main "$@" ;;
  __inside) shift; inside_main "$@" ;;
  *) main "$@" ;;
esac
exit
