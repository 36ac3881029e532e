#!/bin/bash
# The launcher's whole job against the standard tools, in one run: a launcher built for nginx on
# loopback fetches the manifest and a SIZE_MIB Patch.exe, verifies it and hands over; beside it
# `curl -o` alone and `curl -o` followed by `md5sum` (the same verified fetch with standard tools).
# Then the same for a launcher built with a release key and a refresh key (a signed list that
# carries its signatures, MD5 and SHA-256 of the patcher) against
# `curl | tee >(md5sum) >(sha256sum) > file; sync file`; and the up-to-date start of both against
# their two requests made with curl plus md5sum of the local file. For the signed up-to-date
# start it also counts the requests nginx logged and how often the launcher opened Patch.exe.
# Best of five, interleaved. Then patchlist make against md5sum on a MD5_MIB file.
# usage: bench/launcher_vs_curl.sh [SIZE_MIB] [MD5_MIB]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
size_mib=${1:-256}
md5_mib=${2:-512}
port=18481
. bench/bench_builds.sh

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
# Both lists side by side: the plain one, and a signed one (with its trailer and signatures) for
# the signed build, swapped in while that build runs.
mkdir -p "$work/lists"
cp "$client/list.bin" "$work/lists/plain.bin"
"$build/PatchSystem/patchlist" make "$client" -o "$work/lists/signed.bin" --key "$signed/bench.key" \
  --refresh-key "$signed/refresh.key" 2>/dev/null
cat >"$work/nginx.conf" <<CONF
daemon on; pid $work/nginx.pid; error_log $work/logs/error.log;
events {}
http { access_log $work/logs/access.log; sendfile on; server { listen 127.0.0.1:$port; root $work/www; } }
CONF
"$nginx" -p "$work" -c "$work/nginx.conf"
url=http://127.0.0.1:$port/f_windows/client/Patch.exe

use_list() { cp "$work/lists/$1.bin" "$client/list.bin"; }
launcher_of() { # BUILD: the whole job into an empty game directory
  rm -rf "$work/game" && mkdir "$work/game" && cp "$1/PatchSystem/Launch" "$work/game/"
  (cd "$work/game" && ./Launch "qx-launcher://bench" >/dev/null 2>&1)
  [ -s "$work/game/Patch.exe" ] || { echo "the launcher did not install Patch.exe" >&2; exit 1; }
}
launcher() { launcher_of "$build"; }
launcher_signed() { launcher_of "$signed"; }
# An up-to-date start: the game directory keeps the patcher of the last whole job.
again() { (cd "$work/game" && ./Launch "qx-launcher://bench" >/dev/null 2>&1); }
curl_only() { rm -f "$work/curl.bin"; curl -s -o "$work/curl.bin" "$url"; }
curl_md5() { rm -f "$work/curl.bin"; curl -s -o "$work/curl.bin" "$url" && md5sum "$work/curl.bin" >/dev/null; }
curl_tee() {
  rm -f "$work/curl.bin"
  curl -s "$url" | tee >(md5sum >/dev/null) >(sha256sum >/dev/null) >"$work/curl.bin"
  sync "$work/curl.bin"
}
list_url=http://127.0.0.1:$port/f_windows/client/list.bin
curl_uptodate() { # the unsigned start's two requests (size query and list), and the local MD5
  curl -s -o /dev/null "$list_url" && curl -s -o /dev/null "$list_url" && md5sum "$work/game/Patch.exe" >/dev/null
}
curl_uptodate_signed() { # the same two requests, asking caches for the origin's list, and the local MD5
  curl -s -H "Pragma: no-cache" -o /dev/null "$list_url" && curl -s -H "Pragma: no-cache" -o /dev/null "$list_url" &&
    md5sum "$work/game/Patch.exe" >/dev/null
}
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
min() { echo "if ($1 < $2) $1 else $2" | bc -l; }

best_l=999 best_c=999 best_cm=999 best_s=999 best_t=999 best_u=999 best_cu=999 best_us=999 best_cus=999
for _ in 1 2 3 4 5; do
  use_list plain
  best_l=$(min "$best_l" "$(seconds launcher)")
  best_u=$(min "$best_u" "$(seconds again)")
  best_cu=$(min "$best_cu" "$(seconds curl_uptodate)")
  best_c=$(min "$best_c" "$(seconds curl_only)")
  best_cm=$(min "$best_cm" "$(seconds curl_md5)")
  use_list signed
  best_s=$(min "$best_s" "$(seconds launcher_signed)")
  best_us=$(min "$best_us" "$(seconds again)")
  best_cus=$(min "$best_cus" "$(seconds curl_uptodate_signed)")
  best_t=$(min "$best_t" "$(seconds curl_tee)")
done
# One signed up-to-date start, counted: the requests nginx logged, and the opens of Patch.exe.
use_list signed
launcher_signed
: >"$work/logs/access.log"
# (the opens before the patcher itself is started; the shell that runs it opens it again)
opens=$(cd "$work/game" && strace -f -e trace=openat,execve ./Launch "qx-launcher://bench" 2>&1 >/dev/null |
  awk '/execve\(.*Patch\.exe/ { exit } /openat\(.*Patch\.exe"/ { n++ } END { print n + 0 }')
sleep 0.2
requests=$(wc -l <"$work/logs/access.log")
use_list plain
rm -rf "$work/game" && mkdir "$work/game" && cp "$build/PatchSystem/Launch" "$work/game/"
peak=$(cd "$work/game" && /usr/bin/time -f %M ./Launch "qx-launcher://bench" 2>&1 >/dev/null | tail -n1)

ratio() { echo "$1 / $2" | bc -l; }
printf 'Patch.exe: %d MiB from nginx on 127.0.0.1, best of 5\n' "$size_mib"
printf 'launcher, whole job:    %.3f s (%.0f MiB/s), peak memory %d KiB\n' "$best_l" "$(echo "$size_mib / $best_l" | bc -l)" "$peak"
printf 'curl -o:                %.3f s\n' "$best_c"
printf 'curl -o, then md5sum:   %.3f s\n' "$best_cm"
printf 'ratio launcher / (curl -o + md5sum): %.2f   (goal: at most 1)\n' "$(ratio "$best_l" "$best_cm")"
printf 'ratio launcher / curl -o:            %.2f   (aim: at most 1.25)\n' "$(ratio "$best_l" "$best_c")"
printf 'signed launcher, whole job (MD5 and SHA-256):  %.3f s\n' "$best_s"
printf 'curl | tee >(md5sum) >(sha256sum) > file; sync: %.3f s\n' "$best_t"
printf 'ratio signed launcher / that pipeline: %.2f   (goal: at most 1)\n' "$(ratio "$best_s" "$best_t")"
printf 'up-to-date start: launcher %.3f s, 2 curl requests + md5sum %.3f s, ratio %.2f\n' "$best_u" "$best_cu" \
  "$(ratio "$best_u" "$best_cu")"
printf 'up-to-date start, signed: launcher %.3f s, 2 curl requests + md5sum %.3f s, ratio %.2f\n' "$best_us" \
  "$best_cus" "$(ratio "$best_us" "$best_cus")"
printf 'up-to-date start, signed: %d requests to the server, Patch.exe opened %d time(s)\n' "$requests" "$opens"
bench/md5_vs_md5sum.sh "$build/PatchSystem/patchlist" "$md5_mib"
