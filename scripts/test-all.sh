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
    # A virtual display for the launcher's message boxes, then one Wine server for the whole run.
    for n in $(seq 90 99); do [ -e /tmp/.X11-unix/X$n ] || break; done
    export DISPLAY=:$n
    Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'scripts/wine-session.sh stop build/windows/wineprefix; kill $xvfb 2>/dev/null' EXIT
    for _ in $(seq 50); do [ -e /tmp/.X11-unix/X${n} ] && break; sleep 0.1; done
    scripts/wine-session.sh start build/windows/wineprefix
  fi
  ctest --preset "$preset" -j "$jobs"
done

echo "=== release set: reproducible, signed"
tests/tools/release_test.sh build/release-test

echo "=== the deployer's manual, its walk-through run as written"
python3 tests/tools/manual_test.py --checkout .
