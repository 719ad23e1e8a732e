#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs a Windows program under 64-bit Wine, quietly: Wine's own diagnostics
# are off, and its server and services are started apart from the program.
# Usage: tools/wine.sh PROGRAM.exe [ARG...]
set -u

# The 64-bit Wine loader and its server.
find_wine() {
    wine=/usr/lib/wine/wine64
    [[ -x $wine ]] || wine=$(command -v wine64 || command -v wine)
    server=$(dirname "$wine")/wineserver
    [[ -x $server ]] || server=$(command -v wineserver)
}

# A wine server that outlives each program by a minute saves its start-up
# (seconds) for every test and ends by itself after the last one. It and the
# services that the first program starts (which live as long as the server)
# must not hold the program's output open: a caller that reads that output to
# the end, as CTest's test discovery does, would wait for them too. So both
# start here, on /dev/null. The server itself tells whether one already runs
# for this prefix (it exits with status 2): a search of the process table
# would also find servers of other prefixes, or dead ones that nobody reaped,
# and then every program would start and stop a server of its own. The server
# needs the prefix's folder; Wine fills an empty one on the first program.
start_server() {
    local prefix=${WINEPREFIX:-$HOME/.wine}
    mkdir -p "$prefix"
    if "$server" -p60 </dev/null >/dev/null 2>&1; then
        "$wine" cmd /c exit </dev/null >/dev/null 2>&1  # also fills a new prefix
    fi
}

main() {
    if [[ ${1:-} == -h || ${1:-} == --help ]]; then
        sed -n '3,/^# Usage:/s/^# \{0,1\}//p' "$0"
        exit 0
    fi
    export WINEDEBUG=-all
    find_wine
    start_server
    # Wine maps the shared user data at a fixed address (0x7ffe0000); with the
    # address space laid out at random, now and then something already sits
    # there and the program never starts ("failed to map the shared user
    # data: c0000018", status 1, nothing printed). setarch -R fixes the layout.
    exec setarch "$(uname -m)" -R "$wine" "$@"
}

main "$@"
