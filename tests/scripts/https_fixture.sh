#!/bin/bash
# The loopback HTTPS fixture of a test run (tests/support/README.md):
#
#   https_fixture.sh DIR CERT_TRUST_EXE
#
# Makes in DIR, with openssl, a test certificate authority (ca.crt, ca.der)
# and a leaf for DNS:localhost signed by it (localhost.crt, localhost.key),
# and a second pair from an authority that nobody trusts (untrusted.crt,
# untrusted.key); then adds ca.der to the CurrentUser Root store of the run's
# Wine prefix (KELVRA_WINEPREFIX) with the Windows helper.
set -euo pipefail
dir="$1"
helper="$2"
here="$(cd "$(dirname "$0")/../.." && pwd)"
command -v openssl >/dev/null || { echo "https_fixture: openssl is missing (scripts/setup installs it)" >&2; exit 1; }
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

# An authority and a leaf it signs for localhost: NAME.crt, NAME.key.
pair() { # name, authority name
  openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj "/CN=Kelvra test $2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$2.key" -out "$2.crt" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf '%s\n' "subjectAltName=DNS:localhost" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" >"$1.ext"
  openssl x509 -req -days 3 -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -CAcreateserial \
    -extfile "$1.ext" -out "$1.crt" 2>/dev/null
}
pair localhost ca
pair untrusted untrusted_ca
openssl x509 -in ca.crt -outform der -out ca.der

# Wine maps the Linux root to drive Z:.
"$here/scripts/wine-run" "$helper" "Z:$(printf '%s' "$dir/ca.der" | tr / '\\')"
echo "https_fixture: test authority trusted in $KELVRA_WINEPREFIX"
