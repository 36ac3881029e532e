#!/bin/bash
# The launcher's whole job against the standard tools, in one run: a launcher built for nginx on
# loopback fetches the manifest and a SIZE_MIB Patch.exe, verifies it and hands over; beside it
# `curl -o` alone and `curl -o` followed by `md5sum` (the same verified fetch with standard tools).
# Best of five, interleaved. Then patchlist make against md5sum on a MD5_MIB file.
# usage: bench/launcher_vs_curl.sh [SIZE_MIB] [MD5_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
size_mib=${1:-256}
md5_mib=${2:-512}
port=18481
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPATCH_SERVER_HOST=127.0.0.1 -DPATCH_SERVER_PORT=$port \
  -DPATCH_PUBLIC_KEYS= -DLAUNCH_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Launch patchlist >/dev/null

work=$(mktemp -d)
chmod 755 "$work" # nginx's workers read the tree as another user
nginx=$(command -v nginx || echo /usr/sbin/nginx)
trap '"$nginx" -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true; rm -rf "$work"' EXIT
client=$work/www/f_windows/client
mkdir -p "$client" "$work/logs"
# A patcher that starts and ends at once, whatever follows its first lines.
{ printf '#!/bin/sh\nexit 0\n'; head -c "$((size_mib * 1024 * 1024))" /dev/urandom; } >"$client/Patch.exe"
chmod -R a+rX "$work/www"
"$build/PatchSystem/patchlist" make "$client" -o "$client/list.bin" 2>/dev/null
cat >"$work/nginx.conf" <<CONF
daemon on; pid $work/nginx.pid; error_log $work/logs/error.log;
events {}
http { access_log off; sendfile on; server { listen 127.0.0.1:$port; root $work/www; } }
CONF
"$nginx" -p "$work" -c "$work/nginx.conf"
url=http://127.0.0.1:$port/f_windows/client/Patch.exe

launcher() {
  rm -rf "$work/game" && mkdir "$work/game" && cp "$build/PatchSystem/Launch" "$work/game/"
  (cd "$work/game" && ./Launch "qx-launcher://bench" >/dev/null 2>&1)
  [ -s "$work/game/Patch.exe" ] || { echo "the launcher did not install Patch.exe" >&2; exit 1; }
}
curl_only() { rm -f "$work/curl.bin"; curl -s -o "$work/curl.bin" "$url"; }
curl_md5() { rm -f "$work/curl.bin"; curl -s -o "$work/curl.bin" "$url" && md5sum "$work/curl.bin" >/dev/null; }
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
min() { echo "if ($1 < $2) $1 else $2" | bc -l; }

best_l=999 best_c=999 best_cm=999
for _ in 1 2 3 4 5; do
  best_l=$(min "$best_l" "$(seconds launcher)")
  best_c=$(min "$best_c" "$(seconds curl_only)")
  best_cm=$(min "$best_cm" "$(seconds curl_md5)")
done
rm -rf "$work/game" && mkdir "$work/game" && cp "$build/PatchSystem/Launch" "$work/game/"
peak=$(cd "$work/game" && /usr/bin/time -f %M ./Launch "qx-launcher://bench" 2>&1 >/dev/null | tail -n1)

printf 'Patch.exe: %d MiB from nginx on 127.0.0.1, best of 5\n' "$size_mib"
printf 'launcher, whole job:    %.3f s (%.0f MiB/s), peak memory %d KiB\n' "$best_l" "$(echo "$size_mib / $best_l" | bc -l)" "$peak"
printf 'curl -o:                %.3f s\n' "$best_c"
printf 'curl -o, then md5sum:   %.3f s\n' "$best_cm"
printf 'ratio launcher / (curl -o + md5sum): %.2f   (goal: at most 1)\n' "$(echo "$best_l / $best_cm" | bc -l)"
printf 'ratio launcher / curl -o:            %.2f   (aim: at most 1.25)\n' "$(echo "$best_l / $best_c" | bc -l)"
bench/md5_vs_md5sum.sh "$build/PatchSystem/patchlist" "$md5_mib"
