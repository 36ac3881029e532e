#!/bin/bash
# Installs what is missing, builds the three presets and runs every test: the Linux build, the
# Linux build under AddressSanitizer and UBSan, the Windows build under Wine, and a bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

echo "=== fuzz (manifest reader, bounded)"
fuzz/build-and-run.sh "${FUZZ_SECONDS:-60}"

for preset in linux linux-asan windows; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = windows ]; then
    scripts/wine-session.sh start build/windows/wineprefix
    trap 'scripts/wine-session.sh stop build/windows/wineprefix' EXIT
  fi
  ctest --preset "$preset" -j "$jobs"
done
