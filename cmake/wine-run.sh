#!/bin/bash
# Runs a Windows program under Wine with a prefix of the build's own, creating the prefix once.
# WINEPREFIX may be set by the caller; otherwise the prefix lives in the build tree's parent.
set -e
: "${WINEPREFIX:=${LAUNCH_WINEPREFIX:-$(pwd)/.wineprefix}}"
export WINEPREFIX WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@" 2> >(grep -v -e 'wine32 is missing' -e 'multiarch needs' -e 'dpkg --add-architecture' -e 'apt-get update' -e 'apt-get install wine32' -e '^it looks like' >&2)
