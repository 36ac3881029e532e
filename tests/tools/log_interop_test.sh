#!/bin/bash
# The release log against the reference signed-note and tiled-log code (Debian's
# golang-golang-x-mod-dev): a log that patchlist wrote, its checkpoint, tiles, entries, a list's
# inclusion proof and the consistency proofs are checked by that code; a log that it wrote is read
# by patchlist log verify; a changed tile is refused by both.
# usage: log_interop_test.sh PATCHLIST LOG_PROOFS SOURCE_DIR
set -euo pipefail
patchlist=$1 proofs=$2 source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
GO111MODULE=off GOPATH=/usr/share/gocode GOCACHE="$work/go-cache" GOFLAGS= \
  go build -o logcheck "$source/tests/interop/logcheck.go"

"$patchlist" keygen release 2>/dev/null
"$patchlist" keygen --log interop.test/releases log 2>/dev/null
"$patchlist" log init log --origin interop.test/releases --key log.key 2>/dev/null
mkdir tree && echo patcher >tree/Patch.exe
# 300 releases: full tiles of entries and hashes, a level-1 tile, and partial ones.
for i in $(seq 1 300); do
  "$patchlist" make tree -o list.bin --key release.key --channel live --version "$i" 2>/dev/null
  "$patchlist" log add log list.bin --key log.key 2>/dev/null
done
[ -f log/tile/0/000 ] && [ -f log/tile/0/001.p/44 ] && [ -f log/tile/1/000.p/1 ] && [ -f log/tile/entries/000 ] ||
  { echo "FAIL: the tiles of 300 leaves are not where the layout puts them"; find log -type f | sort | head; exit 1; }
# The partial tiles of the full index 0 are retired; the filling index keeps every width it had.
[ ! -e log/tile/0/000.p ] && [ ! -e log/tile/entries/000.p ] && [ -f log/tile/0/001.p/1 ] ||
  { echo "FAIL: partial tiles under a full tile, or the filling tile's earlier widths gone"; exit 1; }
./logcheck verify log log.vkey list.bin
./logcheck leaves log log.vkey | "$proofs" | ./logcheck consistency
"$patchlist" log verify log --log-pub log.vkey

# The other way round: a log that the reference code wrote, signed with the same key.
./logcheck write golog log.key 300
"$patchlist" log verify golog --log-pub log.vkey

# A changed hash in a full tile: both refuse it.
printf '\x01' | dd of=golog/tile/0/000 bs=1 seek=40 conv=notrunc status=none
if "$patchlist" log verify golog --log-pub log.vkey 2>/dev/null; then echo "FAIL: a changed tile was accepted"; exit 1; fi
if ./logcheck verify golog log.vkey 2>/dev/null; then echo "FAIL: the reference code accepted a changed tile"; exit 1; fi
# A log whose checkpoints a key in a token signed (SoftHSM2 in a folder of its own): its notes read
# by the reference code like any other.
if [ -f /usr/lib/softhsm/libsofthsm2.so ]; then
  mkdir tokens
  printf 'directories.tokendir = %s\n' "$work/tokens" >softhsm2.conf
  export SOFTHSM2_CONF=$work/softhsm2.conf PATCHLIST_PKCS11_MODULE=/usr/lib/softhsm/libsofthsm2.so
  export PATCHLIST_PKCS11_PIN=48620517
  softhsm2-util --init-token --free --label logs --pin "$PATCHLIST_PKCS11_PIN" --so-pin 99990000 >/dev/null
  token="pkcs11:token=logs;object=interop"
  "$patchlist" keygen --pkcs11 "$token" --log interop.test/token token-log 2>/dev/null
  "$patchlist" log init token-log --origin interop.test/token --key "$token" 2>/dev/null
  for i in 1 2 3; do
    "$patchlist" make tree -o token-list.bin --key release.key --channel live --version "$i" 2>/dev/null
    "$patchlist" log add token-log token-list.bin --key "$token" 2>/dev/null
  done
  ./logcheck verify token-log token-log.vkey token-list.bin
  "$patchlist" log verify token-log --log-pub token-log.vkey
fi
echo "log interoperability: passed"
