#!/bin/bash
# Starts or stops one Wine server, with its system services, for a whole test run, so that each
# Windows program under test starts in a fraction of a second instead of booting Wine anew.
# usage: scripts/wine-session.sh start|stop PREFIX
set -eu
action=$1
export WINEPREFIX=$(realpath -m "$2") WINEDEBUG=-all
case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1 </dev/null
    # The services started here get /dev/null for their output, so no test waits on their pipes.
    setsid wineserver -p >/dev/null 2>&1 </dev/null
    wine cmd /c exit >/dev/null 2>&1 </dev/null || true
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
esac
