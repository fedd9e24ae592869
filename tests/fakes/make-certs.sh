#!/usr/bin/env bash
# Writes the test PKI used by the TLS tests and the fake servers into a directory, with the
# openssl command. The C++ tests generate the same set in-process (tests/support/test_certs.hpp);
# this script is for running the Node fakes by hand or from other scripts.
#
# Usage: tests/fakes/make-certs.sh DIR
#
# Files written into DIR:
#   ca.pem                                  trusted test CA (point SSL_CERT_FILE at it)
#   server.pem / server-key.pem             leaf for localhost, 127.0.0.1 and ::1
#   wrong-name.pem / wrong-name-key.pem     leaf for wrong-name.invalid only
#   expired.pem / expired-key.pem           leaf for localhost etc., expired
#   untrusted-ca.pem                        a CA nobody trusts
#   untrusted.pem / untrusted-key.pem       leaf for localhost etc., issued by untrusted-ca.pem
#
# Example: tests/fakes/make-certs.sh /tmp/certs &&
#          node tests/fakes/tls.js --cert /tmp/certs/server.pem --key /tmp/certs/server-key.pem
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

local_names="DNS:localhost,IP:127.0.0.1,IP:::1"

new_key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

# make_ca NAME COMMON_NAME
make_ca() {
  new_key "$work/$1-key.pem"
  openssl req -x509 -new -key "$work/$1-key.pem" -sha256 -days 3650 \
    -subj "/O=Ravelin tests/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$out/$1.pem"
}

# make_leaf NAME COMMON_NAME ALT_NAMES CA START END  (dates as YYYYMMDDHHMMSSZ)
make_leaf() {
  local name=$1 common_name=$2 alt_names=$3 ca=$4 start=$5 end=$6
  new_key "$out/$name-key.pem"
  openssl req -new -key "$out/$name-key.pem" -subj "/O=Ravelin tests/CN=$common_name" \
    -out "$work/$name.csr"
  mkdir -p "$work/ca-$name"
  : >"$work/ca-$name/index.txt"
  cat >"$work/ca-$name/ca.cnf" <<CONF
[ca]
default_ca = test_ca
[test_ca]
dir = $work/ca-$name
database = \$dir/index.txt
new_certs_dir = \$dir
rand_serial = yes
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[any]
organizationName = optional
commonName = supplied
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $alt_names
authorityKeyIdentifier = keyid
CONF
  openssl ca -batch -notext -config "$work/ca-$name/ca.cnf" -extensions leaf \
    -cert "$out/$ca.pem" -keyfile "$work/$ca-key.pem" \
    -startdate "$start" -enddate "$end" \
    -in "$work/$name.csr" -out "$out/$name.pem" 2>/dev/null
}

now=$(date -u +%s)
stamp() { date -u -d "@$1" +%Y%m%d%H%M%SZ; }
day=86400
valid_from=$(stamp $((now - day)))
valid_to=$(stamp $((now + 365 * day)))

make_ca ca "Ravelin Test CA"
make_ca untrusted-ca "Ravelin Untrusted CA"
make_leaf server localhost "$local_names" ca "$valid_from" "$valid_to"
make_leaf wrong-name wrong-name.invalid "DNS:wrong-name.invalid" ca "$valid_from" "$valid_to"
make_leaf expired localhost "$local_names" ca "$(stamp $((now - 30 * day)))" "$(stamp $((now - day)))"
make_leaf untrusted localhost "$local_names" untrusted-ca "$valid_from" "$valid_to"
echo "Test certificates written to $out"
