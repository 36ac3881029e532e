#!/bin/bash
# Installs what is missing, builds and runs every test: the Linux build, the Linux build under
# AddressSanitizer and UBSan, the Windows build under Wine, a bounded fuzz run, the release set
# (reproducible, stripped, signed) and the deployer's manual run as written.
#
# Each build is made once, through the compiler cache when there is one, and the stages run side
# by side: one preset's build at a time, using every core, the release set beside it at the lowest
# priority, and up to two stages of tests (the Linux tests while the Windows build compiles, the
# Wine runs and the manual while the sanitizer build and the release set compile). Each stage's
# output is kept in build/test-all/STAGE.log and shown when it fails; the run ends with a table of
# each stage's time and the CPU it took.
#
# usage: scripts/test-all.sh [STAGE...]   only these stages and the builds they test, e.g.
#        scripts/test-all.sh windows-tests
# stages: linux-build linux-tests windows-build windows-tests linux-asan-build linux-asan-tests
#         fuzz release manual
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh
jobs=$(nproc)
logs=$root/build/test-all
rm -rf "$logs"
mkdir -p "$logs"
started=$(date +%s.%N)

all=(linux-build linux-tests windows-build windows-tests linux-asan-build linux-asan-tests fuzz release manual)
declare -A needs=([linux-tests]=linux-build [windows-tests]="windows-build linux-build"
                  [linux-asan-tests]=linux-asan-build)
declare -A wanted=()
for name in "${@:-${all[@]}}"; do
  [[ " ${all[*]} " == *" $name "* ]] || { echo "test-all: no stage $name; the stages: ${all[*]}" >&2; exit 2; }
  wanted[$name]=1
  for need in ${needs[$name]:-}; do wanted[$need]=1; done
done

# --- the stages
# A stage runs where a failure is tested for, so set -e does not hold inside it: each command's
# failure is passed on.
preset_build() { # PRESET
  cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs"
}
preset_tests() { # PRESET [CTEST OPTIONS...]: most tests wait on processes and servers, so more run than cores
  local preset=$1
  shift
  ctest --preset "$preset" -j $((jobs * 2)) "$@"
}
windows_tests() {
  # A virtual display for the launcher's message boxes, then one Wine server for the whole run.
  local n xvfb status=0
  for n in $(seq 90 99); do [ -e /tmp/.X11-unix/X$n ] || break; done
  export DISPLAY=:$n
  Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  scripts/wine-session.sh start build/windows/wineprefix
  preset_tests windows || status=$?
  scripts/wine-session.sh stop build/windows/wineprefix
  kill "$xvfb" 2>/dev/null || true
  return "$status"
}
stage_command() { # NAME
  case $1 in
    linux-build) preset_build linux ;;
    linux-tests) preset_tests linux ;;
    windows-build) preset_build windows ;;
    windows-tests) windows_tests ;;
    linux-asan-build) preset_build linux-asan ;;
    linux-asan-tests) preset_tests linux-asan ;;
    fuzz) fuzz/build-and-run.sh "${FUZZ_SECONDS:-60}" ;;
    # The release check is the longest stage and nothing waits for it: at the lowest priority it
    # takes the CPU the others leave (the Wine runs mostly wait), so it ends last, its build from
    # scratch keeping both cores busy to the end.
    release) nice -n 19 tests/tools/release_test.sh build/release-test ;;
    manual) python3 tests/tools/manual_test.py --checkout . ;;
  esac
}

# Writes to FILE the seconds of CPU this shell's children took, from the second line of `times`
# ("1m2.5s 0m3.1s"); `times` runs in this shell itself, since a subshell has children of its own.
cpu_used() { # FILE
  times >"$1.times"
  tail -n 1 "$1.times" | tr -d 's' | tr 'm' ' ' | awk '{ printf "%.0f\n", $1 * 60 + $2 + $3 * 60 + $4 }' >"$1"
  rm -f "$1.times"
}
# --- running them: STAGE.status holds "passed", "FAILED" or "skipped"; STAGE.time its start and end
clock() { echo "$(date +%s.%N) - $started" | bc; }
say() { printf '=== [%4.0f s] %s\n' "$(clock)" "$*"; }
stage() { # NAME: runs it unless it is not wanted; false when it failed
  local name=$1 from status=0
  if [ -z "${wanted[$name]:-}" ]; then
    echo skipped >"$logs/$name.status"
    return 0
  fi
  from=$(clock)
  say "$name"
  # The CPU the stage's processes took (user and system, all that were waited for), beside its time.
  (stage_command "$name" && cpu_used "$logs/$name.cpu" || { s=$?; cpu_used "$logs/$name.cpu"; exit "$s"; }) \
    >"$logs/$name.log" 2>&1 </dev/null || status=$?
  echo "$from $(clock)" >"$logs/$name.time"
  if [ "$status" = 0 ]; then
    echo passed >"$logs/$name.status"
    say "$name passed"
  else
    echo FAILED >"$logs/$name.status"
    say "$name FAILED (exit $status): build/test-all/$name.log"
    return 1
  fi
}
# Which stages may start, in three lanes: the presets' builds one at a time (each uses every core),
# the release set beside them (at the lowest priority: its build from scratch fills what the rest
# leaves, beside its steps that use one core: packing, signing, installing under Wine), and two
# stages of tests (they mostly wait on processes, servers and Wine). A stage starts once what it
# needs has passed and what it waits for has ended, by its place in `order` (the Wine runs, the
# longest, first). The manual's release build and the release set's build with the cache take the
# presets' objects, so they wait for the presets' builds; the fuzz run waits for the Windows build,
# whose tests are the longest stage. A stage whose needs failed is not run.
order=(linux-build windows-build windows-tests linux-tests manual linux-asan-build release linux-asan-tests fuzz)
declare -A waits=([manual]="windows-build linux-build" [release]="windows-build linux-build" [fuzz]=windows-build)
declare -A lane=([linux-build]=build [windows-build]=build [linux-asan-build]=build [release]=release)
declare -A room=([build]=1 [release]=1 [tests]=2)
lane_of() { echo "${lane[$1]:-tests}"; }
ended() { [ -e "$logs/$1.status" ]; }
readiness() { # NAME: "ready", "waiting" or "blocked"
  local other
  for other in ${needs[$1]:-}; do
    ended "$other" || { echo waiting; return; }
    case $(cat "$logs/$other.status") in passed|skipped) ;; *) echo blocked; return ;; esac
  done
  for other in ${waits[$1]:-}; do
    ended "$other" || { echo waiting; return; }
  done
  echo ready
}
declare -A running=() # pid -> stage
status=0
# Ctrl-C or a failure of this script ends every stage still running.
trap 'kill 0 2>/dev/null' INT TERM
while :; do
  pending=0
  declare -A busy=([build]=0 [release]=0 [tests]=0)
  for pid in "${!running[@]}"; do
    in=$(lane_of "${running[$pid]}")
    busy[$in]=$((busy[$in] + 1))
  done
  for name in "${order[@]}"; do
    ended "$name" || [ -e "$logs/$name.started" ] && continue
    case $(readiness "$name") in
      blocked) echo "not run" >"$logs/$name.status"; status=1; continue ;;
      waiting) pending=1; continue ;;
    esac
    in=$(lane_of "$name")
    [ "${busy[$in]}" -lt "${room[$in]}" ] || { pending=1; continue; }
    busy[$in]=$((busy[$in] + 1))
    touch "$logs/$name.started"
    stage "$name" &
    running[$!]=$name
  done
  if [ ${#running[@]} = 0 ]; then
    [ "$pending" = 0 ] && break
    echo "test-all: stages wait on each other" >&2 # a mistake in the tables above
    exit 1
  fi
  # Wait for a stage to end, then look again.
  finished=""
  wait -n -p finished "${!running[@]}" || status=1
  [ -n "$finished" ] && unset "running[$finished]"
done

# --- the table, and what failed
echo
printf '%-18s %8s %8s %8s %8s  %s\n' stage start end seconds cpu-s result
for name in "${all[@]}"; do
  result=$(cat "$logs/$name.status" 2>/dev/null || echo "not run")
  if [ -e "$logs/$name.time" ]; then
    read -r from to <"$logs/$name.time"
    printf '%-18s %8.0f %8.0f %8.0f %8s  %s\n' "$name" "$from" "$to" "$(echo "$to - $from" | bc)" \
      "$(cat "$logs/$name.cpu" 2>/dev/null || echo -)" "$result"
  else
    printf '%-18s %8s %8s %8s %8s  %s\n' "$name" - - - - "$result"
  fi
done
printf '%-18s %8s %8.0f %8.0f %8s  %s\n' total 0 "$(clock)" "$(clock)" \
  "$(cat "$logs"/*.cpu 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')" \
  "$([ "$status" = 0 ] && echo passed || echo FAILED)"
for name in "${all[@]}"; do
  if [ "$(cat "$logs/$name.status" 2>/dev/null)" = FAILED ]; then
    echo
    echo "=== $name: build/test-all/$name.log"
    cat "$logs/$name.log"
  fi
done
exit "$status"
