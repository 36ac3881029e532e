#!/bin/bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and runs each for a
# bounded time: the manifest reader with the trailer reader, the two-role list check over real
# signatures, the signature and key parsers, and the release log's notes, checkpoints and proofs.
# usage: fuzz/build-and-run.sh [SECONDS for the manifest reader; the key parsers get half]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build/fuzz
mkdir -p "$out/corpus" "$out/keys-corpus"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -IPatchSystem)
# What a list's trailer reads besides itself: the key set (with its log key) and the log proof.
trailer=(PatchSystem/PatchManifest/{ManifestReader,ListTrailer,KeySet,Base64}.cpp
  PatchSystem/PatchManifest/transparency/{LogProof,Note}.cpp PatchSystem/PatchManifest/digest/HexText.cpp
  PatchSystem/Framework/Signature.cpp PatchSystem/Framework/posix/Signature.cpp)
# The two-role check, with the platform's SHA-256 and ECDSA (libcrypto).
list_check=(fuzz/list_check_fuzz.cpp "${trailer[@]}"
  PatchSystem/PatchManifest/signature/{Der,KeyFormats,KeySetVerifier,ListVerifier,Pem,Signers}.cpp
  PatchSystem/PatchManifest/transparency/{LogCheck,Merkle,ReleaseLeaf}.cpp PatchSystem/PatchManifest/EntryName.cpp
  PatchSystem/PatchManifest/TimeText.cpp PatchSystem/Framework/Utf.cpp)
# The release log's notes, checkpoints, keys and proofs, with the platform's SHA-256 and Ed25519.
note=(fuzz/note_fuzz.cpp PatchSystem/PatchManifest/transparency/{LogCheck,LogProof,Merkle,Note,ReleaseLeaf,Tiles}.cpp
  PatchSystem/PatchManifest/{Base64,EntryName,ListTrailer,KeySet,ManifestReader,TimeText}.cpp
  PatchSystem/PatchManifest/digest/HexText.cpp PatchSystem/Framework/{Signature,Utf}.cpp
  PatchSystem/Framework/posix/Signature.cpp)
# The key parsers never call the platform, but their header names its types.
keys=(fuzz/keys_fuzz.cpp PatchSystem/PatchManifest/signature/{Der,KeyFormats,Pem}.cpp PatchSystem/PatchManifest/Base64.cpp)
# Each source is compiled once, side by side (through ccache when it is there), then each target
# is linked from the objects it names.
object() { printf '%s/obj/%s.o' "$out" "${1//\//_}"; }
cc=(clang++)
command -v ccache >/dev/null && [ -z "${CCACHE_DISABLE:-}" ] && cc=(ccache clang++)
mkdir -p "$out/obj"
while read -r source; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n; done
  "${cc[@]}" "${flags[@]}" -c "$source" -o "$(object "$source")" &
done < <(printf '%s\n' fuzz/manifest_fuzz.cpp "${trailer[@]}" "${list_check[@]}" "${note[@]}" "${keys[@]}" | sort -u)
for job in $(jobs -p); do wait "$job"; done
link() { # TARGET SOURCES...
  local target=$1 objects=() source
  shift
  for source; do objects+=("$(object "$source")"); done
  clang++ "${flags[@]}" "${objects[@]}" -lcrypto -o "$out/$target"
}
link manifest_fuzz fuzz/manifest_fuzz.cpp "${trailer[@]}"
link list_check_fuzz "${list_check[@]}"
link note_fuzz "${note[@]}"
link keys_fuzz "${keys[@]}"
mkdir -p "$out/note-corpus"
printf 'example.com/log\n7\nCsUYapGGPo4dkMgIAUqom/Xajj7h2fB2MPA3j2jxq2I=\n\n\xe2\x80\x94 example.com/log AAAAAQE=\n' \
  >"$out/note-corpus/checkpoint"
# A log proof of leaf 0 in a tree of one, with a checkpoint note.
{ printf 'PLLP\001\000\000\000\000\000\000\000\000\000\000\075\000'
  printf 'PeterNeumann\n1\nCsUYapGGPo4dkMgIAUqom/Xajj7h2fB2MPA3j2jxq2I=\n\n'; } >"$out/note-corpus/proof"

# Seeds: an empty manifest and a one-entry manifest.
printf '\0\0\0\0\0\0\0\0' >"$out/corpus/empty"
python3 - "$out/corpus/one" <<'PY'
import struct, sys
name, md5 = "Patch.exe".encode("utf-16-le"), ("0" * 32).encode("utf-16-le")
entry = struct.pack("<iiii", 110, 1700000000, 0, 9) + name + struct.pack("<i", 32) + md5
open(sys.argv[1], "wb").write(struct.pack("<ii", 0, 1) + entry)
# The same entry with a trailer: channel "live", release 7, a day of validity, one hash, and two
# signatures (of the right shape, by nobody).
trailer = b"PLTR" + struct.pack("<HH", 3, 4) + b"live" + struct.pack("<QqI", 7, 1707776000, 1) + bytes(range(32))
trailer += struct.pack("<qq", 1700000000, 1700086400)
block = bytes([2]) + b"".join(bytes([role]) + bytes([role]) * 32 + bytes([70]) + b"\x30" * 70 for role in (1, 2))
# A key set of one release key, signed by one root key (of the right shape, by nobody).
key_set = (b"PLKS" + struct.pack("<HQqBBB", 1, 1, 1707776000, 1, 1, 0) + bytes(range(64)) + bytes([1]) + bytes(32) +
           bytes([70]) + b"\x30" * 70)
open(sys.argv[1] + "-key-set", "wb").write(key_set)
open(sys.argv[1] + "-trailed-key-set", "wb").write(struct.pack("<ii", 0, 1) + entry + trailer + key_set + block +
                                                  struct.pack("<II", len(key_set), len(block)) + b"PLTS")
trailer += block + struct.pack("<II", 0, len(block)) + b"PLTS"
open(sys.argv[1] + "-trailed", "wb").write(struct.pack("<ii", 0, 1) + entry + trailer)
PY
mkdir -p "$out/list-corpus"
cp "$out/corpus/"* "$out/list-corpus/"
# Keys of the run for the two-role check (two release keys and a refresh key; never kept), and a
# list they signed.
if command -v openssl >/dev/null; then
  keys=$(mktemp -d)
  rm -f "$out/list-keys"
  for k in release1 release2 refresh; do
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$keys/$k.key" 2>/dev/null
    openssl pkey -in "$keys/$k.key" -pubout -out "$keys/$k.pub"
    openssl pkey -pubin -in "$keys/$k.pub" -outform DER | tail -c 64 >>"$out/list-keys"
  done
  python3 - "$keys" "$out/list-corpus/signed" <<'PY'
import hashlib, os, sys
sys.path.insert(0, "tests/support")
from manifest_bytes import FRESHNESS, RELEASE, key_set, signed_list
keys = sys.argv[1]
k = lambda name: (os.path.join(keys, name + ".key"), os.path.join(keys, name + ".pub"))
signers = [(RELEASE,) + k("release1"), (RELEASE,) + k("release2"), (FRESHNESS,) + k("refresh")]
data = signed_list([("Patch.exe", 3, 0, "0" * 32)], [hashlib.sha256(b"x").digest()], 7, 1700000000, 1700086400,
                   "live", signers)
open(sys.argv[2], "wb").write(data)
# The same list carrying a key set that the first two keys, as root keys, signed.
names = key_set(1, 1700086400, [k("release1")[1], k("release2")[1]], 2, [k("refresh")[1]], [k("release1"), k("release2")])
data = signed_list([("Patch.exe", 3, 0, "0" * 32)], [hashlib.sha256(b"x").digest()], 7, 1700000000, 1700086400,
                   "live", signers, key_set=names)
open(sys.argv[2] + "-key-set", "wb").write(data)
PY
  rm -rf "$keys"
fi
# Seeds: a throw-away key in each format, and a signature.
if command -v openssl >/dev/null; then
  seeds=$(mktemp -d)
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$seeds/key.pem" 2>/dev/null
  cp "$seeds/key.pem" "$out/keys-corpus/pkcs8.pem"
  openssl ec -in "$seeds/key.pem" -out "$out/keys-corpus/sec1.pem" 2>/dev/null
  openssl pkey -in "$seeds/key.pem" -pubout -out "$out/keys-corpus/public.pem"
  openssl pkey -in "$seeds/key.pem" -pubout -outform DER -out "$out/keys-corpus/public.der"
  openssl pkey -in "$seeds/key.pem" -outform DER -out "$out/keys-corpus/pkcs8.der"
  echo seed | openssl dgst -sha256 -sign "$seeds/key.pem" -out "$out/keys-corpus/signature.der"
  rm -rf "$seeds"
fi

"$out/manifest_fuzz" -max_total_time="$seconds" -print_final_stats=1 "$out/corpus" 2>&1 | tail -n 12
LAUNCH_FUZZ_KEYS="$out/list-keys" "$out/list_check_fuzz" -max_total_time="$((seconds / 2))" -print_final_stats=1 "$out/list-corpus" 2>&1 | tail -n 12
"$out/keys_fuzz" -max_total_time="$((seconds / 2))" -print_final_stats=1 "$out/keys-corpus" 2>&1 | tail -n 12
"$out/note_fuzz" -max_total_time="$((seconds / 2))" -print_final_stats=1 "$out/note-corpus" 2>&1 | tail -n 12
