#!/bin/bash
# Installs what is missing, builds and runs every test: the Linux build, the Linux build under
# AddressSanitizer and UBSan, the Windows build under Wine, a bounded fuzz run, the release set
# (reproducible, stripped, signed) and the deployer's manual run as written.
#
# Each build is made once, through the compiler cache when there is one, and the stages run in two
# lanes side by side: one compiles, the other tests what has been compiled (the Linux tests while
# the Windows build compiles, the Wine runs while the sanitizer build compiles, the manual and the
# sanitizer tests while the release set builds). Each stage's output
# is kept in build/test-all/STAGE.log and shown when it fails; the run ends with a table of each
# stage's time.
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
    release) tests/tools/release_test.sh build/release-test ;;
    manual) python3 tests/tools/manual_test.py --checkout . ;;
  esac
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
  (stage_command "$name") >"$logs/$name.log" 2>&1 </dev/null || status=$?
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
after() { # NAME...: waits until each has ended; false unless each passed or was skipped
  local name
  for name; do
    until [ -e "$logs/$name.status" ]; do sleep 1; done
    case $(cat "$logs/$name.status") in passed|skipped) ;; *) return 1 ;; esac
  done
}
lane() { # "STAGE [NEEDS...]"...: each stage in turn, once those it needs have passed; false when
         # one failed or could not run
  local step name failed=0
  for step; do
    read -r name _ <<<"$step"
    # shellcheck disable=SC2086
    if after ${step#"$name"}; then
      stage "$name" || failed=1
    else
      echo "not run" >"$logs/$name.status"
      failed=1
    fi
  done
  return "$failed"
}
# The compiling lane: each build after the one before, then the release set, whose first build
# takes the presets' objects from the cache and whose second is made from scratch. The testing
# lane: each suite once its build is there, the manual (whose release build takes the presets'
# objects from the cache, and which mostly waits on its servers), and the fuzz run last.
compiling() { lane linux-build windows-build linux-asan-build release; }
testing() {
  lane "linux-tests linux-build" "windows-tests windows-build linux-build" "manual windows-build linux-build" \
       "linux-asan-tests linux-asan-build" fuzz
}
compiling &
compiler=$!
testing &
tester=$!
# Ctrl-C or a failure ends every stage still running.
trap 'kill 0 2>/dev/null' INT TERM
status=0
wait "$compiler" || status=1
wait "$tester" || status=1

# --- the table, and what failed
echo
printf '%-18s %8s %8s %8s  %s\n' stage start end seconds result
for name in "${all[@]}"; do
  result=$(cat "$logs/$name.status" 2>/dev/null || echo "not run")
  if [ -e "$logs/$name.time" ]; then
    read -r from to <"$logs/$name.time"
    printf '%-18s %8.0f %8.0f %8.0f  %s\n' "$name" "$from" "$to" "$(echo "$to - $from" | bc)" "$result"
  else
    printf '%-18s %8s %8s %8s  %s\n' "$name" - - - "$result"
  fi
done
printf '%-18s %8s %8.0f %8.0f  %s\n' total 0 "$(clock)" "$(clock)" "$([ "$status" = 0 ] && echo passed || echo FAILED)"
for name in "${all[@]}"; do
  if [ "$(cat "$logs/$name.status" 2>/dev/null)" = FAILED ]; then
    echo
    echo "=== $name: build/test-all/$name.log"
    cat "$logs/$name.log"
  fi
done
exit "$status"
