#!/bin/bash
# Hashes one large file with `patchlist make` and with coreutils' md5sum in the same run, and
# prints the speed ratio and patchlist's peak memory.
# usage: bench/md5_vs_md5sum.sh [PATCHLIST] [SIZE_MIB]
set -euo pipefail
patchlist=${1:-build/linux/PatchSystem/patchlist}
size_mib=${2:-512}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/tree/big.bin"
cat "$work/tree/big.bin" >/dev/null # both runs read from the page cache

best() { # best wall time of three runs, in seconds
  local best=999999
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    best=$(echo "if ($end - $start < $best) $end - $start else $best" | bc -l)
  done
  echo "$best"
}

ours=$(best "$patchlist" make "$work/tree" -o "$work/list.bin")
theirs=$(best md5sum "$work/tree/big.bin")
peak_kib=$(/usr/bin/time -f %M "$patchlist" make "$work/tree" -o "$work/list.bin" 2>&1 >/dev/null | tail -n1)
printf 'file: %d MiB\npatchlist make: %.3f s (%.0f MiB/s)\nmd5sum:         %.3f s (%.0f MiB/s)\nratio (md5sum time / patchlist time): %.2f\npatchlist peak memory: %d KiB\n' \
  "$size_mib" "$ours" "$(echo "$size_mib / $ours" | bc -l)" "$theirs" "$(echo "$size_mib / $theirs" | bc -l)" \
  "$(echo "$theirs / $ours" | bc -l)" "$peak_kib"
