#!/usr/bin/env bash
# The list pins a version the mirror no longer offers, for a binary and for a source package:
# the fetch exits 1 naming the package, the version pinned, the versions offered and the entry,
# and fetches nothing in its place.
#   stale_pin_test.sh SCRIPTS
set -euo pipefail
scripts=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
list=$work/fetched.list
# The real pins, with one binary and one source package moved to versions that never existed.
sed -E -e 's/^(bookworm +all +ovmf +)[^ ]+$/\12022.11-6+deb12u99/' \
       -e 's/^(trixie +source +edk2 +)[^ ]+$/\12025.02-99/' "$scripts/fetched.list" >"$list"
grep -q 'deb12u99' "$list" && grep -q '2025.02-99' "$list" || { echo "FAIL the list has no ovmf or edk2 entry to move" >&2; exit 1; }
offered_ovmf=$(awk '$1 == "bookworm" && $2 == "all" && $3 == "ovmf" { print $4 }' "$scripts/fetched.list")
offered_edk2=$(awk '$1 == "trixie" && $2 == "source" && $3 == "edk2" { print $4 }' "$scripts/fetched.list")

failed=0
# check WHAT COMMAND...: exits 1, names the pinned and the offered version and the entry.
check() {
  local what=$1 pinned=$2 offered=$3 out rc=0
  shift 3
  out=$(TAV410_FETCHED_LIST=$list "$@" 2>&1 </dev/null) || rc=$?
  if [ "$rc" -ne 1 ] || [[ $out != *"$pinned"* ]] || [[ $out != *"$offered"* ]] || [[ $out != *"update the entry"* ]]; then
    echo "FAIL $what: exit $rc (want 1), wanted $pinned, $offered and the entry to update in: $out" >&2
    failed=1
  else
    echo "ok   $what: exit $rc"
    echo "$out" | grep 'debian-apt:' | sed 's/^/     /'
  fi
}
check "a binary package" "ovmf 2022.11-6+deb12u99" "$offered_ovmf" \
  env TAV410_FIRMWARE_CACHE="$work/firmware" "$scripts/fetch-firmware.sh" --generation 2022.11
check "a source package" "edk2 2025.02-99" "$offered_edk2" \
  bash -c '. "$1/lib/debian-apt.sh" && debian_source_fetch trixie edk2 "$2"' _ "$scripts" "$work/edk2"
# Nothing fetched in their place.
if [ -n "$(find "$work" -type f \( -name '*.deb' -o -name '*.dsc' \) | head -n 1)" ]; then
  echo "FAIL something was fetched: $(find "$work" -type f \( -name '*.deb' -o -name '*.dsc' \))" >&2
  failed=1
fi
exit "$failed"
