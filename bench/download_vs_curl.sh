#!/bin/bash
# Fetches one large file from nginx on loopback with DownloadFile (through download_once) and
# with `curl -o` in the same run, prints both speeds and their ratio, and the peak memory of a
# download and of the up-to-date check that follows it.
# usage: bench/download_vs_curl.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
build=$(realpath "${1:-build/linux}")
size_mib=${2:-256}
program=$build/tests/download_once
work=$(mktemp -d)
chmod 755 "$work" # nginx workers read the tree as another user
port=$((30000 + RANDOM % 20000))
trap 'nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true; rm -rf "$work" "$(dirname "$program")/$dir"' EXIT
dir=bench-$$
mkdir -p "$work/root/f" "$work/logs" "$(dirname "$program")/$dir"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/root/f/big.bin"
md5=$(md5sum "$work/root/f/big.bin" | cut -d' ' -f1)
bytes=$(stat -c %s "$work/root/f/big.bin")
cat >"$work/nginx.conf" <<CONF
daemon on; pid $work/nginx.pid; error_log $work/logs/error.log;
events {}
http { access_log off; sendfile on;
  server { listen 127.0.0.1:$port; root $work/root; } }
CONF
nginx -p "$work" -c "$work/nginx.conf"

best() { # best wall time of three runs, in seconds
  local best=999999
  for _ in 1 2 3; do
    rm -f "$(dirname "$program")/$dir/big.bin" "$work/curl.bin"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null || { echo "failed: $*" >&2; exit 1; }
    end=$(date +%s.%N)
    best=$(echo "if ($end - $start < $best) $end - $start else $best" | bc -l)
  done
  echo "$best"
}
ours=$(best "$program" "$port" /f/big.bin "$dir/big.bin" "$bytes" "$md5" 1700000000)
theirs=$(best curl -s -o "$work/curl.bin" "http://127.0.0.1:$port/f/big.bin")
rm -f "$(dirname "$program")/$dir/big.bin"
peak_download=$(/usr/bin/time -f %M "$program" "$port" /f/big.bin "$dir/big.bin" "$bytes" "$md5" 1700000000 2>&1 >/dev/null | tail -n1)
peak_check=$(/usr/bin/time -f %M "$program" "$port" /f/big.bin "$dir/big.bin" "$bytes" "$md5" 1700000000 2>&1 >/dev/null | tail -n1)
printf 'file: %d MiB\nDownloadFile: %.3f s (%.0f MiB/s)\ncurl -o:      %.3f s (%.0f MiB/s)\nratio (curl time / DownloadFile time): %.2f\npeak memory: download %d KiB, up-to-date check %d KiB\n' \
  "$size_mib" "$ours" "$(echo "$size_mib / $ours" | bc -l)" "$theirs" "$(echo "$size_mib / $theirs" | bc -l)" \
  "$(echo "$theirs / $ours" | bc -l)" "$peak_download" "$peak_check"
