#!/bin/bash
# The launcher's main job against a local demo patch server:
#   1. makes the publisher's keys with patchlist (a root key, kept offline and apart; two release
#      keys, as two offline machines would hold them; the refresh key of the publishing machine),
#      and a key set, signed by the root key, that names the release keys (both needed) and the
#      refresh key, the release log's key and three witnesses' keys; builds the launcher for a demo endpoint on loopback (127.0.0.1:18480) with the
#      root key and the three witnesses (two of which must cosign each checkpoint); starts the witnesses;
#   2. makes a demo patch tree with patchlist carrying the key set, signs its list with each
#      release key in turn, writes the release into the release log (which the key set names) with
#      the witnesses' cosignatures, refreshes the list with the refresh key and serves it and the log
#      with nginx; the log's monitor prints the release it found;
#   3. runs the launcher with a qx-launcher:// link;
#   4. shows the download, the hand-off with its parameters, a second run that finds the
#      patcher up to date, a new release published with one witness stopped (two still cosign), a
#      release whose checkpoint only one witness cosigned refused, the refresh key retired (a new key set with a new refresh key, put in
#      by the next refresh; a list refreshed by the retired key is refused), a manifest changed
#      after it was signed being refused, and the run log's records of the last two runs.
# usage: scripts/demo.sh [--windows]     (--windows: the same with Launch.exe under Wine)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh
port=18480
windows=${1:-}
if [ "$windows" = --windows ]; then
  build=build/demo-windows
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake")
  exe=.exe
  export LAUNCH_WINEPREFIX=$root/$build/wineprefix
  runner=("$root/cmake/wine-run.sh")
  native() { echo "Z:${1//\//\\}"; }
  console() { iconv -f CP949 -t UTF-8; } # the launcher writes its line in the Korean code page
else
  build=build/demo
  toolchain=()
  exe=""
  runner=()
  native() { echo "$1"; }
  console() { cat; }
fi

work=$(mktemp -d)
chmod 755 "$work" # nginx's workers read the tree as another user
nginx=$(command -v nginx || echo /usr/sbin/nginx)
witness_pids=()
trap '"$nginx" -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true; kill "${witness_pids[@]}" 2>/dev/null || true
      [ "$windows" != --windows ] || scripts/wine-session.sh stop "$LAUNCH_WINEPREFIX"; rm -rf "$work"' EXIT
# One Wine server for the whole demo, so that the Windows programs never meet one that is ending.
[ "$windows" != --windows ] || scripts/wine-session.sh start "$LAUNCH_WINEPREFIX"
patchlist() { "${runner[@]}" "$root/$build/PatchSystem/patchlist$exe" "$@"; }
# Each step named with its time; the builds' output kept in $log, shown only when one fails.
log=$work/build.log
. scripts/progress.sh

step "building patchlist, the publishing tool, in $build (minutes the first time)"
run cmake -S . -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DPATCH_SERVER_HOST=127.0.0.1 \
  -DPATCH_SERVER_PORT=$port -DPATCH_PUBLIC_KEYS= -DPATCH_RELEASE_KEYS= -DPATCH_REFRESH_KEYS= -DPATCH_ROOT_KEYS= \
  -DPATCH_LOG_KEY= -DPATCH_WITNESS_KEYS= -DPATCH_WITNESS_THRESHOLD=1 \
  -DPATCH_RELEASE_THRESHOLD=1
run cmake --build "$build" -j "$(nproc)" --target patchlist
# A witness is a server and serves on Linux: with --windows, a Linux patchlist serves the witnesses.
witness_tool=$root/$build/PatchSystem/patchlist
if [ "$windows" = --windows ]; then
  step "building the Linux patchlist that serves the witnesses, in build/demo-tools"
  run cmake -S . -B build/demo-tools -DCMAKE_BUILD_TYPE=Release -DLAUNCH_BUILD_TESTS=OFF
  run cmake --build build/demo-tools -j "$(nproc)" --target patchlist
  witness_tool=$root/build/demo-tools/PatchSystem/patchlist
fi
step "the publisher's keys, kept outside the web tree: a root key, two release keys, the refresh key"
mkdir -m 700 "$work/keys"
key() { native "$work/keys/$1"; }
for name in root release1 release2 refresh refresh2; do patchlist keygen "$(key $name)" 2>/dev/null; done
patchlist keygen --log 127.0.0.1/demo/releases "$(key log)" 2>/dev/null
for w in 1 2 3; do patchlist keygen --witness "$(key witness$w)" 2>/dev/null; done
step "key set 1, signed offline by the root key: both release keys must sign what is released, the"
echo "    refresh key that it is current, and each release must be in the release log 127.0.0.1/demo/releases"
patchlist keys make "$(key keyset-1.bin)" --root-key "$(key root.key)" --release-pub "$(key release1.pub)" \
  --release-pub "$(key release2.pub)" --threshold 2 --refresh-pub "$(key refresh.pub)" --version 1 \
  --log-pub "$(key log.vkey)"

step "building the launcher for the demo server http://127.0.0.1:$port with the root key and three witnesses,"
echo "    two of which must have cosigned the log's checkpoint"
run cmake -S . -B "$build" -DPATCH_ROOT_KEYS="$work/keys/root.pub" \
  -DPATCH_WITNESS_KEYS="$work/keys/witness1.vkey;$work/keys/witness2.vkey;$work/keys/witness3.vkey" \
  -DPATCH_WITNESS_THRESHOLD=2
run cmake --build "$build" -j "$(nproc)" --target Launch test_patcher buildinfo

step "the patch tree, made and signed with the first release key, signed with the second, logged, refreshed"
client=$work/www/f_windows/client
mkdir -p "$client/data" "$work/game"
cp "$build/tests/test_patcher$exe" "$client/Patch.exe" # a patcher that writes down what it was given
echo "game data, the patcher's business" >"$client/data/readme.txt"
chmod -R a+rX "$work/www"
list=$(native "$client/list.bin")
patchlist make "$(native "$client")" -o "$list" --key "$(key release1.key)" --keys "$(key keyset-1.bin)" \
  --root-pub "$(key root.pub)"
patchlist sign "$list" --key "$(key release2.key)"
log=$(native "$work/www/log")
step "three witnesses, each on its own port (in production: independent operators)"
for w in 1 2 3; do
  mkdir -p "$work/witness$w"
  # exec: the pid kept is the witness's own, so that stopping it stops the witness.
  (exec "$witness_tool" witness serve --key "$work/keys/witness$w.key" --log "$work/keys/log.vkey" \
    --state "$work/witness$w" --listen "127.0.0.1:1849$w" 2>"$work/witness$w/out") &
  witness_pids+=($!)
done
for w in 1 2 3; do
  for _ in $(seq 100); do grep -q listening "$work/witness$w/out" 2>/dev/null && break; sleep 0.1; done
done
witnesses=()
for w in 1 2 3; do witnesses+=(--witness "http://127.0.0.1:1849$w=$(key witness$w.vkey)"); done
patchlist log init "$log" --origin 127.0.0.1/demo/releases --key "$(key log.key)"
patchlist log add "$log" "$list" --key "$(key log.key)" "${witnesses[@]}" --witness-threshold 2
patchlist refresh "$list" --key "$(key refresh.key)" --pub "$(key release1.pub)" --pub "$(key release2.pub)" --threshold 2 \
  --log "$log" --log-pub "$(key log.vkey)"
patchlist show "$list" --pub "$(key release1.pub)" --pub "$(key release2.pub)" --refresh-pub "$(key refresh.pub)" \
  --root-pub "$(key root.pub)" --log-pub "$(key log.vkey)"
patchlist verify "$list" --root-pub "$(key root.pub)"

cat >"$work/nginx.conf" <<CONF
daemon on; pid $work/nginx.pid; error_log $work/error.log;
events {}
http { access_log off; server { listen 127.0.0.1:$port; root $work/www; } }
CONF
"$nginx" -p "$work" -c "$work/nginx.conf"
chmod -R a+rX "$work/www"

step "the publisher's monitor, on another machine, reads the served log: every release is one it published"
mkdir -p "$work/monitor/released"
cp "$client/list.bin" "$work/monitor/released/"
patchlist log monitor "http://127.0.0.1:$port/log" --log-pub "$(key log.vkey)" --state "$(native "$work/monitor/state")" \
  --expect "$(native "$work/monitor/released")"

step "what the served list does to this launcher build (its BUILDINFO), fetched as the launcher fetches it"
patchlist verify "http://127.0.0.1:$port/f_windows/client/list.bin" --buildinfo "$(native "$root/$build/PatchSystem/BUILDINFO")"

cp "$build/PatchSystem/Launch$exe" "$work/game/"
step "Launch --version: the build's identity and settings, nothing started"
(cd "$work/game" && "${runner[@]}" "./Launch$exe" --version | console)
# The launcher's memory and run log: in the demo's own state folder (Linux), or under the
# prefix's ProgramData and registry (Windows).
export XDG_STATE_HOME=$work/state
if [ "$windows" = --windows ]; then
  runlog=$LAUNCH_WINEPREFIX/drive_c/ProgramData/Launch/launcher.log
  rm -f "$runlog"
else
  runlog=$XDG_STATE_HOME/Launch/launcher.log
fi
show_handoff() {
  for _ in $(seq 100); do [ -s "$work/game/patcher-log.txt" ] && break; sleep 0.1; done
  echo "patcher started with: $(tail -n 1 "$work/game/patcher-log.txt")"
}

step "first run: Launch \"qx-launcher://play?server=demo\" --fullscreen"
(cd "$work/game" && "${runner[@]}" "./Launch$exe" "qx-launcher://play?server=demo" --fullscreen | console)
ls -l "$work/game"
show_handoff

step "second run: the patcher is up to date"
rm -f "$work/game/patcher-log.txt"
(cd "$work/game" && "${runner[@]}" "./Launch$exe" "qx-launcher://again" | console)
show_handoff

step "witness 3 stops; a new release is still cosigned by two witnesses, and the launcher takes it"
kill "${witness_pids[2]}" && wait "${witness_pids[2]}" 2>/dev/null || true
new_release() { # a new release of the same tree, signed by both release keys, logged with the witnesses given
  patchlist make "$(native "$client")" -o "$list" --key "$(key release1.key)" --key "$(key release2.key)" \
    --refresh-key "$(key refresh.key)" --keys "$(key keyset-1.bin)" --root-pub "$(key root.pub)" 2>/dev/null
  patchlist log add "$log" "$list" --key "$(key log.key)" "$@"
}
sleep 1 # a new release version (the current second)
new_release "${witnesses[@]}" --witness-threshold 2
rm -f "$work/game/patcher-log.txt"
(cd "$work/game" && "${runner[@]}" "./Launch$exe" "qx-launcher://two-witnesses" | console)
show_handoff
step "a release whose checkpoint only witness 1 cosigned: the launcher refuses it"
cp "$client/list.bin" "$work/list-cosigned-by-two.bin"
sleep 1
new_release "${witnesses[0]}" "${witnesses[1]}" --witness-threshold 1
rm -f "$work/game/patcher-log.txt"
(cd "$work/game" && "${runner[@]}" "./Launch$exe" "qx-launcher://one-witness" | console) || true
[ -e "$work/game/patcher-log.txt" ] && echo "patcher started (unexpected)" || echo "nothing was started"
cp "$work/list-cosigned-by-two.bin" "$client/list.bin"

step "the refresh key is retired: key set 2 names refresh2 in its place; the next refresh puts it in"
cp "$client/list.bin" "$work/list-refreshed-by-the-old-key.bin"
patchlist keys make "$(key keyset-2.bin)" --root-key "$(key root.key)" --release-pub "$(key release1.pub)" \
  --release-pub "$(key release2.pub)" --threshold 2 --refresh-pub "$(key refresh2.pub)" --version 2 \
  --log-pub "$(key log.vkey)"
patchlist refresh "$list" --key "$(key refresh2.key)" --keys "$(key keyset-2.bin)" --root-pub "$(key root.pub)" \
  --pub "$(key release1.pub)" --pub "$(key release2.pub)" --threshold 2
rm -f "$work/game/patcher-log.txt"
(cd "$work/game" && "${runner[@]}" "./Launch$exe" "qx-launcher://new-refresh-key" | console)
show_handoff
step "a list refreshed by the retired key, served again: refused"
cp "$work/list-refreshed-by-the-old-key.bin" "$client/list.bin"
rm -f "$work/game/patcher-log.txt"
(cd "$work/game" && "${runner[@]}" "./Launch$exe" "qx-launcher://old-refresh-key" | console) || true
[ -e "$work/game/patcher-log.txt" ] && echo "patcher started (unexpected)" || echo "nothing was started"
patchlist refresh "$list" --key "$(key refresh2.key)" --keys "$(key keyset-2.bin)" --root-pub "$(key root.pub)" \
  --pub "$(key release1.pub)" --pub "$(key release2.pub)" --threshold 2 2>/dev/null

step "last run: list.bin changed on the server after it was signed"
printf 'X' | dd of="$client/list.bin" bs=1 seek=12 conv=notrunc status=none
rm -f "$work/game/patcher-log.txt"
(cd "$work/game" && "${runner[@]}" "./Launch$exe" "qx-launcher://tampered" | console) || true
[ -e "$work/game/patcher-log.txt" ] && echo "patcher started (unexpected)" || echo "nothing was started"

step "the run log that support reads: $runlog (the last two runs)"
awk '/^=== run/ { n++ } { runs[n] = runs[n] $0 "\n" } END { printf "%s%s", runs[n - 1], runs[n] }' "$runlog"
