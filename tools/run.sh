#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the console program (GCC, Release, without the tests and the other
# front ends) and runs it once, as root installing the Debian packages it
# needs first.
# Usage: tools/run.sh
set -euo pipefail

main() {
    case $# in
    0) ;;
    *) if [[ $1 == -h || $1 == --help ]]; then sed -n '3,/^# Usage:/s/^# \{0,1\}//p' "$0"; exit 0; fi
       echo "run.sh: takes no arguments; build/program/largesum --help tells the program's (see --help)" >&2
       exit 2 ;;
    esac
    cd "$(dirname "$0")/.."
    # shellcheck source=tools/deps.sh
    source tools/deps.sh
    largesum_require_presets program
    cmake --preset program >/dev/null
    cmake --build --preset program >/dev/null
    exec build/program/largesum
}

main "$@"
