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
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      # No .NET or HTML engine is needed: skip their installers, which would wait for a click.
      WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 </dev/null || true
      wine regedit /S "$(dirname "$0")/../cmake/wine-fonts.reg" >/dev/null 2>&1 </dev/null || true
      wineserver -w 2>/dev/null || true # let the server that booted the prefix go first
    fi
    # The services started here get /dev/null for their output, so no test waits on their pipes.
    setsid wineserver -p >/dev/null 2>&1 </dev/null || true # one is running already: keep it
    wine cmd /c exit >/dev/null 2>&1 </dev/null || true
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
esac
