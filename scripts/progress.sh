# Sourced by the long scripts (release.sh, demo.sh). `step TEXT` names a step with the time since
# the script started; `run COMMAND...` runs a command with its output kept in $log (the caller's
# file) and says how long it took; on a terminal the command's last line shows while it runs,
# and when it fails its whole output is shown with the command.
progress_started=$SECONDS
progress_name=$(basename "$0" .sh)
elapsed() { printf '%d:%02d' $(((SECONDS - progress_started) / 60)) $(((SECONDS - progress_started) % 60)); }
step() { echo "--- [$(elapsed)] $*"; }
run() {
  local from=$SECONDS status=0 pid
  if [ -t 1 ]; then
    "$@" >"$log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      printf '\r\033[K    %d s  %s' $((SECONDS - from)) "$(tail -n 1 "$log" | tr -d '\r' | cut -c1-100)"
      sleep 1
    done
    wait "$pid" || status=$?
    printf '\r\033[K'
  else
    "$@" >"$log" 2>&1 || status=$?
  fi
  if [ "$status" != 0 ]; then
    cat "$log" >&2
    echo "$progress_name: failed after $((SECONDS - from)) s: $*" >&2
    exit 1
  fi
  echo "    done in $((SECONDS - from)) s"
}
