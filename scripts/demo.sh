#!/bin/bash
# The main job on a local sample: builds the publishing tool, makes a manifest of a sample patch
# tree and shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target patchlist >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/f_windows/client/data"
head -c 70000 /dev/urandom >"$work/f_windows/client/Patch.exe"
echo "sample data" >"$work/f_windows/client/data/readme.txt"
build/linux/PatchSystem/patchlist make "$work/f_windows/client" -o "$work/f_windows/client/list.bin"
build/linux/PatchSystem/patchlist show "$work/f_windows/client/list.bin"
