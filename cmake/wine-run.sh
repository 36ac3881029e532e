#!/bin/bash
# Runs a Windows program under Wine with a prefix of the build's own, creating the prefix once.
# WINEPREFIX may be set by the caller; otherwise LAUNCH_WINEPREFIX (set by the build) names it.
set -e
: "${WINEPREFIX:=${LAUNCH_WINEPREFIX:-$(pwd)/.wineprefix}}"
export WINEPREFIX WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true # no .NET or HTML engine installers
      wineserver -w || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
