#!/usr/bin/env bash
# sign-efi.sh KEY CERT IN.efi OUT.efi: signs a UEFI image for Secure Boot with sbsign.
# An encrypted key's passphrase comes from the file TAV410_SIGNING_KEY_PASSPHRASE_FILE names,
# or from the variable TAV410_SIGNING_KEY_PASSPHRASE; openssl reads it from there itself
# (-passin file:/env:), so it is on no command line. The key is decrypted into a private
# temporary file that is removed again whatever happens.
set -euo pipefail
key=$1 cert=$2 in=$3 out=$4
rm -f "$out"
plain=$(mktemp)
trap 'rm -f "$plain"' EXIT
chmod 600 "$plain"
passin=
if [ -n "${TAV410_SIGNING_KEY_PASSPHRASE_FILE:-}" ]; then
  [ -r "$TAV410_SIGNING_KEY_PASSPHRASE_FILE" ] ||
    { echo "sign-efi.sh: cannot read the passphrase file $TAV410_SIGNING_KEY_PASSPHRASE_FILE" >&2; exit 1; }
  passin=file:$TAV410_SIGNING_KEY_PASSPHRASE_FILE
elif [ -n "${TAV410_SIGNING_KEY_PASSPHRASE:-}" ]; then
  passin=env:TAV410_SIGNING_KEY_PASSPHRASE
fi
if [ -n "$passin" ]; then
  openssl rsa -in "$key" -passin "$passin" -out "$plain" 2>/dev/null ||
    { echo "sign-efi.sh: cannot decrypt $key with the passphrase given (wrong passphrase, or not an RSA key)" >&2; exit 1; }
else
  cp "$key" "$plain"
fi
sbsign --key "$plain" --cert "$cert" --output "$out" "$in" 2>&1 | grep -v '^Signing Unsigned original image$' || true
[ -s "$out" ] || { echo "sign-efi.sh: sbsign wrote no $out" >&2; exit 1; }
