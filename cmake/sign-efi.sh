#!/usr/bin/env bash
# sign-efi.sh KEY CERT IN.efi OUT.efi: signs a UEFI image for Secure Boot with sbsign.
# An encrypted key (TAV410_SIGNING_KEY_PASSPHRASE) is decrypted into a private temporary
# file that is removed again whatever happens.
set -euo pipefail
key=$1 cert=$2 in=$3 out=$4
rm -f "$out"
plain=$(mktemp)
trap 'rm -f "$plain"' EXIT
chmod 600 "$plain"
if [ -n "${TAV410_SIGNING_KEY_PASSPHRASE:-}" ]; then
  openssl rsa -in "$key" -passin "pass:${TAV410_SIGNING_KEY_PASSPHRASE}" -out "$plain" 2>/dev/null
else
  cp "$key" "$plain"
fi
sbsign --key "$plain" --cert "$cert" --output "$out" "$in" 2>&1 | grep -v '^Signing Unsigned original image$' || true
[ -s "$out" ] || { echo "sign-efi.sh: sbsign wrote no $out" >&2; exit 1; }
