#!/bin/bash
# Players starting while the publisher works: a signed launcher (a release key and a refresh key)
# starts STARTS times in a row while patchlist refreshes the list every 0.25 s and re-makes it
# with new content every fourth time; first against nginx serving the tree, then through an nginx
# cache in front of it that keeps every answer for a minute and ignores what the player asks (a
# CDN edge). Counts the starts that handed off and the boxes seen.
# usage: bench/publish_while_starting.sh [STARTS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
starts=${1:-150}
port=18481
origin=18482
. bench/bench_builds.sh
patchlist() { "$build/PatchSystem/patchlist" "$@" 2>/dev/null; }

work=$(mktemp -d)
chmod 755 "$work" # nginx's workers read the tree as another user
nginx=$(command -v nginx || echo /usr/sbin/nginx)
stop() { "$nginx" -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true; sleep 0.5; }
trap 'stop; rm -rf "$work"' EXIT
client=$work/www/f_windows/client
mkdir -p "$client/data" "$work/game" "$work/cache"
# A patcher that writes down that it was started.
printf '#!/bin/sh\necho started >>"%s/started"\n' "$work" >"$client/Patch.exe"
chmod -R a+rX "$work/www"
make_list() { patchlist make "$client" -o "$client/list.bin" --key "$signed/bench.key" --refresh-key "$signed/refresh.key"; }
make_list
cp "$signed/PatchSystem/Launch" "$work/game/"

serve() { # direct | cache
  local front="root $work/www;"
  [ "$1" = cache ] && front="location / { proxy_pass http://127.0.0.1:$origin; proxy_cache edge; proxy_cache_valid 200 1m; }"
  cat >"$work/nginx.conf" <<CONF
daemon on; pid $work/nginx.pid; error_log $work/error.log;
events {}
http { access_log off; proxy_cache_path $work/cache keys_zone=edge:1m;
  server { listen 127.0.0.1:$origin; root $work/www; }
  server { listen 127.0.0.1:$port; $front } }
CONF
  "$nginx" -p "$work" -c "$work/nginx.conf"
}

for route in direct cache; do
  serve "$route"
  rm -f "$work/started" "$work/stop"
  (n=0; while [ ! -e "$work/stop" ]; do
     n=$((n + 1))
     if [ $((n % 4)) = 0 ]; then date +%s%N >"$client/data/n.txt"; make_list; else
       patchlist refresh "$client/list.bin" --key "$signed/refresh.key" --pub "$signed/bench.pub"; fi
     echo "$n" >"$work/published"; sleep 0.25
   done) &
  publisher=$!
  boxes=0
  for _ in $(seq "$starts"); do
    said=$(cd "$work/game" && ./Launch "qx-launcher://bench" 2>&1 >/dev/null || true)
    [ -n "$said" ] && boxes=$((boxes + 1))
  done
  touch "$work/stop"
  wait "$publisher"
  sleep 0.3
  handed=$(wc -l <"$work/started" 2>/dev/null || echo 0)
  printf '%-6s %d starts while %d publishes: %d handed off, %d showed a box\n' "$route" "$starts" \
    "$(cat "$work/published")" "$handed" "$boxes"
  stop
done
