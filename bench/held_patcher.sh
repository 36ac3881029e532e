#!/bin/bash
# One pass over the patcher per start, measured at SIZE_MIB (default: 64 and 256): a launcher built
# with a release key and a refresh key against
#   - its whole job (list, download of Patch.exe, the start) beside `curl -o` plus `sync` of the
#     patcher (goal: at most 1.05), and
#   - its up-to-date start beside the same start of a launcher without keys (goal: at most 1.2),
# best of five, interleaved; and the bytes each up-to-date start reads in large blocks (the
# patcher's one pass), counted with strace.
# usage: bench/held_patcher.sh [SIZE_MIB ...]
set -euo pipefail
cd "$(dirname "$0")/.."
port=18482
. bench/bench_builds.sh
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(64 256)

work=$(mktemp -d)
chmod 755 "$work"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
trap '"$nginx" -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true; rm -rf "$work"' EXIT
client=$work/www/f_windows/client
mkdir -p "$client" "$work/logs" "$work/lists"
cat >"$work/nginx.conf" <<CONF
daemon on; pid $work/nginx.pid; error_log $work/logs/error.log;
events {}
http { access_log off; sendfile on; server { listen 127.0.0.1:$port; root $work/www; } }
CONF
"$nginx" -p "$work" -c "$work/nginx.conf"
url=http://127.0.0.1:$port/f_windows/client/Patch.exe

min() { echo "if ($1 < $2) $1 else $2" | bc -l; }
ratio() { echo "$1 / $2" | bc -l; }
use_list() { cp "$work/lists/$1.bin" "$client/list.bin"; }
fetch_signed() {
  rm -rf "$work/game" && mkdir "$work/game" && cp "$signed/PatchSystem/Launch" "$work/game/"
  (cd "$work/game" && ./Launch "qx-launcher://bench")
}
start_in() { # GAME BUILD: an up-to-date start in GAME with BUILD's launcher
  (cd "$1" && ./Launch "qx-launcher://bench")
}
curl_sync() { rm -f "$work/curl.bin"; curl -s -o "$work/curl.bin" "$url" && sync "$work/curl.bin"; }
# The bytes read in blocks of 64 KiB or more by one run (the patcher's pass), in MB.
read_mb() {
  (cd "$1" && strace -f -e trace=read -e signal=none ./Launch "qx-launcher://bench" 2>&1 >/dev/null) |
    awk '/read\(/ { n = $NF + 0; if (n >= 65536) total += n } END { printf "%.0f", total / 1e6 }'
}

for size_mib in "${sizes[@]}"; do
  # A patcher that starts and ends at once, whatever follows its first lines.
  { printf '#!/bin/sh\nexit 0\n'; head -c "$((size_mib * 1024 * 1024))" /dev/urandom; } >"$client/Patch.exe"
  chmod -R a+rX "$work/www"
  "$build/PatchSystem/patchlist" make "$client" -o "$work/lists/plain.bin" 2>/dev/null
  "$build/PatchSystem/patchlist" make "$client" -o "$work/lists/signed.bin" --key "$signed/bench.key" \
    --refresh-key "$signed/refresh.key" 2>/dev/null
  # Two game folders that stay up to date: one per build.
  for kind in plain signed; do
    rm -rf "$work/$kind" && mkdir "$work/$kind" && cp "$client/Patch.exe" "$work/$kind/"
  done
  cp "$build/PatchSystem/Launch" "$work/plain/"
  cp "$signed/PatchSystem/Launch" "$work/signed/"
  best_f=999 best_c=999 best_us=999 best_up=999
  for _ in 1 2 3 4 5; do
    use_list signed
    best_f=$(min "$best_f" "$(seconds fetch_signed)")
    best_us=$(min "$best_us" "$(seconds start_in "$work/signed")")
    best_c=$(min "$best_c" "$(seconds curl_sync)")
    use_list plain
    best_up=$(min "$best_up" "$(seconds start_in "$work/plain")")
  done
  use_list plain
  plain_mb=$(read_mb "$work/plain")
  use_list signed
  signed_mb=$(read_mb "$work/signed")
  printf 'Patch.exe %d MiB, best of 5:\n' "$size_mib"
  printf '  keyed fetch %.3f s, curl -o + sync %.3f s: ratio %.2f (goal: at most 1.05)\n' "$best_f" "$best_c" \
    "$(ratio "$best_f" "$best_c")"
  printf '  up-to-date start: keyed %.3f s (reads %s MB), unsigned %.3f s (reads %s MB): ratio %.2f (goal: at most 1.2)\n' \
    "$best_us" "$signed_mb" "$best_up" "$plain_mb" "$(ratio "$best_us" "$best_up")"
done
