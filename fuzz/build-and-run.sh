#!/bin/bash
# Builds the manifest reader's fuzz target with clang (libFuzzer, AddressSanitizer, UBSan) and
# runs it for a bounded time. usage: fuzz/build-and-run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build/fuzz
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -IPatchSystem/Launch fuzz/manifest_fuzz.cpp PatchSystem/Launch/manifest/ManifestReader.cpp -o "$out/manifest_fuzz"
# Seeds: an empty manifest and a one-entry manifest.
printf '\0\0\0\0\0\0\0\0' >"$out/corpus/empty"
python3 - "$out/corpus/one" <<'PY'
import struct, sys
name, md5 = "Patch.exe".encode("utf-16-le"), ("0" * 32).encode("utf-16-le")
entry = struct.pack("<iiii", 110, 1700000000, 0, 9) + name + struct.pack("<i", 32) + md5
open(sys.argv[1], "wb").write(struct.pack("<ii", 0, 1) + entry)
PY
"$out/manifest_fuzz" -max_total_time="$seconds" -print_final_stats=1 "$out/corpus" 2>&1 | tail -n 12
