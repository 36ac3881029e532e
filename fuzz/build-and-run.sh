#!/bin/bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and runs each for a
# bounded time: the manifest reader with the trailer reader, and the signature and key parsers.
# usage: fuzz/build-and-run.sh [SECONDS for the manifest reader; the key parsers get half]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build/fuzz
mkdir -p "$out/corpus" "$out/keys-corpus"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -IPatchSystem)
clang++ "${flags[@]}" fuzz/manifest_fuzz.cpp PatchSystem/PatchManifest/{ManifestReader,ListTrailer}.cpp -o "$out/manifest_fuzz"
# The key parsers never call the platform, but their header names its types.
clang++ "${flags[@]}" fuzz/keys_fuzz.cpp PatchSystem/PatchManifest/signature/{Der,KeyFormats,Pem}.cpp -o "$out/keys_fuzz"

# Seeds: an empty manifest and a one-entry manifest.
printf '\0\0\0\0\0\0\0\0' >"$out/corpus/empty"
python3 - "$out/corpus/one" <<'PY'
import struct, sys
name, md5 = "Patch.exe".encode("utf-16-le"), ("0" * 32).encode("utf-16-le")
entry = struct.pack("<iiii", 110, 1700000000, 0, 9) + name + struct.pack("<i", 32) + md5
open(sys.argv[1], "wb").write(struct.pack("<ii", 0, 1) + entry)
# The same entry with a trailer: channel "live", version 7, a day of validity, one hash.
trailer = b"PLTR" + struct.pack("<HH", 1, 4) + b"live" + struct.pack("<QqqI", 7, 1700000000, 1700086400, 1) + bytes(range(32))
open(sys.argv[1] + "-trailed", "wb").write(struct.pack("<ii", 0, 1) + entry + trailer)
PY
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
"$out/keys_fuzz" -max_total_time="$((seconds / 2))" -print_final_stats=1 "$out/keys-corpus" 2>&1 | tail -n 12
