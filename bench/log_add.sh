#!/bin/bash
# log add against the size of the log, and a log's size on disk.
#  1. For logs of 1,000, 10,000 and 100,000 releases (made by tests/support/make_log.py, as the tools
#     leave a log: full tiles and the right edge's partial tiles), the CPU (user + system) and wall
#     time of `patchlist log add`, the median of RUNS adds after a first one (which, on a log the
#     tools never logged to, first writes the record of its leaf hashes, once).
#  2. A log of SIZED releases made by real `log add`s: its files on disk against what the layout
#     needs (the entries and full tiles, and the filling index's partial tiles).
# usage: bench/log_add.sh [PATCHLIST] [RUNS] [SIZED]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
patchlist=$(realpath "${1:-$here/../build/linux/PatchSystem/patchlist}")
runs=${2:-7}
sized=${3:-3000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$patchlist" keygen --log bench.test/releases log 2>/dev/null
"$patchlist" keygen release 2>/dev/null
mkdir tree && echo patcher >tree/Patch.exe

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# "CPU WALL" of a command, in seconds, to the microsecond (its children's rusage).
timed() {
  python3 -c '
import os, subprocess, sys, time
start = time.monotonic()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, status, used = os.wait4(child.pid, 0)
wall = time.monotonic() - start
assert status == 0, sys.argv[1:]
print("%.4f %.4f" % (used.ru_utime + used.ru_stime, wall))' "$@"
}

echo "log add (median of $runs, after a first add):"
printf '%10s %12s %12s %14s\n' releases "cpu (s)" "wall (s)" "first add (s)"
version=1000000
for size in 1000 10000 100000; do
  rm -rf log log.lists
  python3 "$here/../tests/support/make_log.py" log log.key "$size"
  cpu=() wall=()
  for i in $(seq 0 "$runs"); do
    version=$((version + 1))
    "$patchlist" make tree -o list.bin --key release.key --channel live --version "$version" 2>/dev/null
    read -r used elapsed < <(timed "$patchlist" log add log list.bin --key log.key)
    if [ "$i" -eq 0 ]; then first=$elapsed; continue; fi
    cpu+=("$used") wall+=("$elapsed")
  done
  printf '%10s %12s %12s %14s\n' "$size" "$(printf '%s\n' "${cpu[@]}" | median)" \
    "$(printf '%s\n' "${wall[@]}" | median)" "$first"
done

echo
echo "a log of $sized releases made by log add:"
rm -rf log log.lists list.bin
"$patchlist" log init log --origin bench.test/releases --key log.key 2>/dev/null
for i in $(seq 1 "$sized"); do
  "$patchlist" make tree -o list.bin --key release.key --channel live --version "$i" 2>/dev/null
  "$patchlist" log add log list.bin --key log.key 2>/dev/null
done
# What the layout needs: every full tile, and the partial tiles of each level's filling index.
needed=$(find log -type f -path '*/tile/*' ! -path '*.p/*' -printf '%s\n' | awk '{ s += $1 } END { print s }')
filling=$(find log -type f -path '*.p/*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
on_disk=$(du -sb log | cut -f1)
allocated=$(du -sk log | cut -f1)
files=$(find log -type f | wc -l)
partial_dirs=$(find log -type d -name '*.p' | wc -l)
echo "  files: $files in the log ($partial_dirs partial tile folders: the filling index of each level)"
echo "  bytes: $on_disk on disk ($allocated KiB allocated); full tiles and entries $needed, filling partial tiles $filling"
echo "  ratio: $(echo "scale=2; $on_disk / ($needed + $filling)" | bc) of what the layout needs"
