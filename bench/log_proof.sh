#!/bin/bash
# What a log proof costs a start: up-to-date starts of a launcher built with a release key and a
# refresh key, against the same launcher built also with a log key and its list carrying the proof
# of a log of LEAVES releases (default 1000), side by side, RUNS times each (default 30),
# interleaved; the median and the best of each. The patcher is small (64 KiB), so that what the
# proof adds is as large a share of a start as it can be. Then the first start after one more
# release (the launcher proves the new tree extends the one it remembers, from the log's tiles) and
# the up-to-date start after it: the requests each makes and the bytes served, by kind.
# usage: bench/log_proof.sh [RUNS] [LEAVES]
set -euo pipefail
cd "$(dirname "$0")/.."
port=18483
runs=${1:-30}
leaves=${2:-1000}
. bench/bench_builds.sh
logged=build/bench-logged
mkdir -p "$logged"
[ -f "$logged/log.vkey" ] || "$build/PatchSystem/patchlist" keygen --log bench.test/releases "$logged/log" 2>/dev/null
cmake -S . -B "$logged" -DCMAKE_BUILD_TYPE=Release -DPATCH_SERVER_HOST=127.0.0.1 -DPATCH_SERVER_PORT="$port" \
  -DPATCH_PUBLIC_KEYS= -DPATCH_RELEASE_KEYS="$(pwd)/$signed/bench.pub" \
  -DPATCH_REFRESH_KEYS="$(pwd)/$signed/refresh.pub" -DPATCH_LOG_KEY="$(pwd)/$logged/log.vkey" -DPATCH_LOG_URL=/log/ \
  -DLAUNCH_BUILD_TESTS=OFF >/dev/null
cmake --build "$logged" -j "$(nproc)" --target Launch >/dev/null
patchlist=$build/PatchSystem/patchlist

work=$(mktemp -d)
export XDG_STATE_HOME=$work/state
chmod 755 "$work"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
trap '"$nginx" -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true; rm -rf "$work"' EXIT
client=$work/www/f_windows/client
mkdir -p "$client" "$work/logs" "$work/lists" "$work/tree"
cat >"$work/nginx.conf" <<CONF
daemon on; pid $work/nginx.pid; error_log $work/logs/error.log;
events {}
http { log_format served '\$request_method \$uri \$status \$body_bytes_sent';
       access_log $work/logs/access.log served; server { listen 127.0.0.1:$port; root $work/www; } }
CONF
"$nginx" -p "$work" -c "$work/nginx.conf"

{ printf '#!/bin/sh\nexit 0\n'; head -c 65536 /dev/urandom; } >"$client/Patch.exe"
chmod -R a+rX "$work/www"
# A log of LEAVES releases: the list's own release last.
"$patchlist" log init "$work/log" --origin bench.test/releases --key "$logged/log.key" 2>/dev/null
echo x >"$work/tree/Patch.exe"
for i in $(seq 1 $((leaves - 1))); do
  "$patchlist" make "$work/tree" -o "$work/lists/other.bin" --key "$signed/bench.key" --version "$i" 2>/dev/null
  "$patchlist" log add "$work/log" "$work/lists/other.bin" --key "$logged/log.key" 2>/dev/null
  rm -f "$work/lists/other.bin"
done
"$patchlist" make "$client" -o "$work/lists/signed.bin" --key "$signed/bench.key" --refresh-key "$signed/refresh.key" \
  --version "$leaves" 2>/dev/null
cp "$work/lists/signed.bin" "$work/lists/logged.bin"
"$patchlist" log add "$work/log" "$work/lists/logged.bin" --key "$logged/log.key" 2>/dev/null
for kind in signed logged; do
  mkdir "$work/$kind" && cp "$client/Patch.exe" "$work/$kind/" && cp "$(eval echo "\$$kind")/PatchSystem/Launch" "$work/$kind/"
done

start_with() { cp "$work/lists/$1.bin" "$client/list.bin"; (cd "$work/$1" && ./Launch "qx-launcher://bench"); }
for kind in signed logged; do # once each, to see that both start
  start_with "$kind" >/dev/null 2>&1 || { echo "the $kind launcher did not start"; exit 1; }
done
: >"$work/signed.times"
: >"$work/logged.times"
for _ in $(seq "$runs"); do
  cp "$work/lists/signed.bin" "$client/list.bin"
  seconds bash -c "cd '$work/signed' && ./Launch qx-launcher://bench" >>"$work/signed.times"
  cp "$work/lists/logged.bin" "$client/list.bin"
  seconds bash -c "cd '$work/logged' && ./Launch qx-launcher://bench" >>"$work/logged.times"
done
summary() { sort -n "$1" | awk '{ a[NR] = $1 } END { printf "median %.2f ms, best %.2f ms", a[int((NR + 1) / 2)] * 1000, a[1] * 1000 }'; }
printf 'list: %d bytes without the proof, %d with it (a log of %d releases)\n' \
  "$(wc -c <"$work/lists/signed.bin")" \
  "$(wc -c <"$work/lists/logged.bin")" "$leaves"
echo "up-to-date start, signed list:              $(summary "$work/signed.times")"
echo "up-to-date start, signed list with a proof: $(summary "$work/logged.times")"
grep -q "release log \"bench.test/releases\": leaf $((leaves - 1)) of a tree of $leaves" "$XDG_STATE_HOME/Launch/launcher.log" && echo "(the logged launcher checked the proof: its run log names the leaf)"

# One more release, and the log's tiles served: the first start after it, and the next.
"$patchlist" make "$client" -o "$work/lists/next.bin" --key "$signed/bench.key" --refresh-key "$signed/refresh.key" \
  --version "$((leaves + 1))" 2>/dev/null
"$patchlist" log add "$work/log" "$work/lists/next.bin" --key "$logged/log.key" 2>/dev/null
cp -r "$work/log" "$work/www/log"
chmod -R a+rX "$work/www"
cp "$work/lists/next.bin" "$client/list.bin"
served() {
  awk '{ kind = $2 ~ /^\/log\// ? "tiles" : $2 ~ /list\.bin$/ ? "list" : "patcher"; n[kind]++; b[kind] += $4; all++; bytes += $4 }
       END { printf "%d requests, %d bytes (", all, bytes; sep = "";
             for (k in n) { printf "%s%s: %d, %d bytes", sep, k, n[k], b[k]; sep = "; " } print ")" }' "$work/logs/access.log"
}
for start in "first start after a new release" "the up-to-date start after it"; do
  : >"$work/logs/access.log"
  (cd "$work/logged" && ./Launch qx-launcher://bench) >/dev/null 2>&1 || { echo "the logged launcher refused the next release"; exit 1; }
  printf '%-32s %s\n' "$start:" "$(served)"
done
