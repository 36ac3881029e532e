#!/bin/bash
# Signs a Windows program in place with osslsigncode (Authenticode, SHA-256).
# usage: sign.sh [--timestamp URL] PFX FILE
# The certificate's password comes from the environment variable CODE_SIGNING_PASSWORD and reaches
# osslsigncode on a pipe, never on a command line.
set -euo pipefail
ts=()
if [ "${1:-}" = --timestamp ]; then
  ts=(-ts "$2")
  shift 2
fi
pfx=$1 file=$2
signed="$file.signing.$$" # osslsigncode writes a new file only
rm -f "$signed"
trap 'rm -f "$signed"' EXIT
printf '%s' "${CODE_SIGNING_PASSWORD:-}" |
  osslsigncode sign -pkcs12 "$pfx" -readpass /dev/stdin -h sha256 "${ts[@]}" -in "$file" -out "$signed" >/dev/null
cat "$signed" >"$file" # keeps the file's own mode
