#!/bin/bash
# Throw-away TLS material for the transfer tests, made with the openssl command into DIR:
#   ca.pem            the test authority (trusted by the tests only, never by the machine)
#   good.pem/.key     127.0.0.1, signed by the test authority
#   wrong-host.pem    wrong.example, signed by the test authority
#   expired.pem       127.0.0.1, signed by the test authority, expired a day ago
#   untrusted.pem     127.0.0.1, signed by another authority that nobody trusts
# usage: make_certs.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
authority() { # NAME CN
  openssl req -x509 "${ec[@]}" -keyout "$1.key" -out "$1.pem" -subj "/CN=$2" -days 3650 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
server() { # NAME AUTHORITY SAN DAYS
  openssl req "${ec[@]}" -keyout "$1.key" -out "$1.csr" -subj "/CN=${3#*:}" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days "$4" -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
authority ca "Launch Test Authority"
authority other-ca "Launch Untrusted Authority"
server good ca "DNS:127.0.0.1,IP:127.0.0.1" 3650
server wrong-host ca "DNS:wrong.example" 3650
server expired ca "DNS:127.0.0.1,IP:127.0.0.1" -1
server untrusted other-ca "DNS:127.0.0.1,IP:127.0.0.1" 3650
