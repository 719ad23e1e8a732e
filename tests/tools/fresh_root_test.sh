#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The README's first command in a new minimal Debian root: it installs what it
# needs and prints the fixed run's two lines. Catches a package that only a
# machine set up by hand has. Status 77 (skipped) where no root can be made.
# Usage: fresh_root_test.sh FRESH_ROOT_SCRIPT
set -u
out=$(bash "$1" run 2>&1)
status=$?
echo "$out"
if ((status == 3)); then
    echo "skipped: $(grep -m1 '^fresh_root: cannot' <<<"$out")"
    exit 77
fi
((status == 0)) || { echo "FAIL: tools/run.sh ended with status $status in the fresh root"; exit 1; }
grep -qx 'Result: 1\.644934' <<<"$out" && grep -qE '^Time: [0-9]+\.[0-9]{6}$' <<<"$out" ||
    { echo "FAIL: no Result and Time lines"; exit 1; }
echo "fresh root: tools/run.sh printed the fixed run"
