#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# A new minimal Debian root, as a new user or a centre meets it:
# - run: the README's first command installs what it needs and prints the
#   fixed run's two lines; catches a package that only a machine set up by
#   hand has;
# - packages DIR: apt installs the .deb packages in DIR with their
#   dependencies, then the console program prints the fixed run and the
#   tools' installed command runs the survey's simulation; catches a package
#   without a file or a dependency that its programs need.
# Status 77 (skipped) where no root can be made.
# Usage: fresh_root_test.sh FRESH_ROOT_SCRIPT run | packages DIR
set -u

main() {
    local script=$1 out status
    shift
    out=$(bash "$script" "$@" 2>&1)
    status=$?
    echo "$out"
    if ((status == 3)); then
        echo "skipped: $(grep -m1 '^fresh_root: cannot' <<<"$out")"
        exit 77
    fi
    ((status == 0)) || { echo "FAIL: fresh_root.sh $1 ended with status $status"; exit 1; }
    grep -qx 'Result: 1\.644934' <<<"$out" || { echo "FAIL: no Result line"; exit 1; }
    if [[ $1 == run ]]; then
        grep -qE '^Time: [0-9]+\.[0-9]{6}$' <<<"$out" || { echo "FAIL: no Time line"; exit 1; }
    else
        grep -qE '^detection_rate: [0-9.]+$' <<<"$out" ||
            { echo "FAIL: largesum-tools survey simulate printed no rates"; exit 1; }
    fi
    echo "fresh root ($1): the fixed run printed"
}

main "$@"
