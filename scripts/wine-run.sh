#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and without a display. CTest uses this as the
# cross-compiling emulator. The prefix is $WINEPREFIX, or one under the temp directory that
# is made on first use (wineboot takes about ten seconds).
set -euo pipefail

export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/pollwick-wine-$(id -u)}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winex11.drv=}"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >"$WINEPREFIX/.wineboot.log" 2>&1 || true
      wineserver -w
    fi
  ) 9>"$WINEPREFIX/.lock"
fi

exec wine "$@"
