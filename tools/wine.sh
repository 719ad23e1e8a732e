#!/usr/bin/env bash
# Runs a Windows program under 64-bit Wine, quietly: Wine's own diagnostics
# are off and its prefix is made once, with its messages, before the first run.
set -u
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64
[[ -x $wine ]] || wine=$(command -v wine64 || command -v wine)
prefix=${WINEPREFIX:-$HOME/.wine}
if [[ ! -f $prefix/system.reg ]]; then
    "$wine" cmd /c exit >/dev/null 2>&1
    "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
fi
# A wine server that outlives each program by a minute saves its start-up
# (seconds) for every test; it ends by itself once the tests are done.
# Its standard streams are not the program's: a caller that reads the program's
# output to the end (CTest's test discovery) would otherwise wait for it too.
"$(dirname "$wine")/wineserver" -p60 </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"
