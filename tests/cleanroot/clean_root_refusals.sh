#!/usr/bin/env bash
# clean-root.sh's refusals: a wrong command line gets the usage line and 2; no debootstrap and
# no root rights get 1 and a message naming what is missing; none of them makes anything.
#   clean_root_refusals.sh SCRIPT
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# A copy the unprivileged user can read wherever the checkout lives.
install -m 755 "$1" "$work/clean-root.sh"
mkdir -m 755 "$work/stub" "$work/empty"
printf '#!/bin/sh\nexit 0\n' >"$work/stub/debootstrap"
chmod 755 "$work/stub/debootstrap"
bash=$(command -v bash)
# An ordinary user: from root through setpriv, otherwise the user running the test.
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=("$(command -v setpriv)" --reuid=nobody --regid=nogroup --clear-groups)

failed=0
# check STATUS TEXT PATH ARG...: the script run with PATH and ARGs exits with STATUS and says TEXT.
check() {
  local want=$1 text=$2 path=$3 out rc=0
  shift 3
  out=$(cd "$work" && env -i PATH="$path" HOME="$work" "${as_user[@]}" "$bash" "$work/clean-root.sh" "$@" 2>&1 </dev/null) || rc=$?
  if [ "$rc" -ne "$want" ] || [[ $out != *"$text"* ]] || [ -e "$work/.cache" ]; then
    echo "FAIL clean-root.sh $*: exit $rc (want $want), wanted '$text' in: $out" >&2
    failed=1
  else
    echo "ok   clean-root.sh $* (PATH=$path): exit $rc, $out"
  fi
}
usage="usage: scripts/clean-root.sh [--user NAME] bookworm|trixie|12|13 -- COMMAND..."
check 2 "$usage" "$work/stub:/usr/bin:/bin" sid -- true
check 2 "$usage" "$work/stub:/usr/bin:/bin" bookworm --
check 2 "$usage" "$work/stub:/usr/bin:/bin" 13 true
check 2 "$usage" "$work/stub:/usr/bin:/bin" --user root trixie -- true
check 1 "clean-root: debootstrap is missing" "$work/empty" bookworm -- true
check 1 "clean-root: needs root rights" "$work/stub:/usr/bin:/bin" --user alex trixie -- true
exit "$failed"
