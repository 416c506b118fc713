#!/usr/bin/env bash
# sign_efi_test.sh SIGN_EFI IMAGE.efi: cmake/sign-efi.sh signs with an encrypted key whose
# passphrase comes from a file or from the environment, and the passphrase is on no command
# line of what it runs (an openssl and an sbsign on PATH record theirs); a wrong passphrase
# fails and says so.
set -euo pipefail
sign=$1 image=$2
say() { echo "sign_efi_test: $*" >&2; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tav410-sign.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
secret="not-on-any-command-line-$$"
export TAV410_TEST_SECRET=$secret
openssl req -x509 -newkey rsa:2048 -keyout "$scratch/key.pem" -out "$scratch/cert.pem" -subj /CN=sign-test -days 1 \
  -passout env:TAV410_TEST_SECRET 2>/dev/null
unset TAV410_TEST_SECRET
printf '%s\n' "$secret" >"$scratch/passphrase"

# Each tool the script runs, recorded with its arguments, then the real one.
mkdir "$scratch/bin"
for tool in openssl sbsign; do
  real=$(command -v "$tool")
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexec "%s" "$@"\n' "$tool" "$scratch/commands" "$real" >"$scratch/bin/$tool"
  chmod +x "$scratch/bin/$tool"
done

fail=0
check() {  # check NAME ENV...: signs with the environment given and verifies the signature
  local name=$1
  shift
  env "$@" PATH="$scratch/bin:$PATH" "$sign" "$scratch/key.pem" "$scratch/cert.pem" "$image" "$scratch/$name.efi" ||
    { say "$name: sign-efi.sh failed"; fail=1; return; }
  sbverify --cert "$scratch/cert.pem" "$scratch/$name.efi" >/dev/null 2>&1 || { say "$name: the signature does not verify"; fail=1; }
}
check from-file TAV410_SIGNING_KEY_PASSPHRASE_FILE="$scratch/passphrase"
check from-environment TAV410_SIGNING_KEY_PASSPHRASE="$secret"
grep -q '^openssl ' "$scratch/commands" || { say "sign-efi.sh ran no openssl to decrypt the key"; fail=1; }
if grep -qF -- "$secret" "$scratch/commands"; then
  say "the passphrase was on a command line:"
  grep -F -- "$secret" "$scratch/commands" >&2
  fail=1
fi
if err=$(env TAV410_SIGNING_KEY_PASSPHRASE=wrong PATH="$scratch/bin:$PATH" "$sign" "$scratch/key.pem" "$scratch/cert.pem" \
  "$image" "$scratch/wrong.efi" 2>&1); then
  say "a wrong passphrase signed"
  fail=1
elif ! grep -q "^sign-efi.sh: cannot decrypt $scratch/key.pem" <<<"$err"; then
  say "a wrong passphrase failed without saying so: $err"
  fail=1
fi
[ "$fail" = 0 ] && echo "sign_efi_test: signed from a file and from the environment, the passphrase on no command line"
exit "$fail"
