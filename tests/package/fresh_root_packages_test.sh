#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The .deb packages as a centre installs them: apt in a new minimal Debian
# root brings their dependencies; then the console program prints the fixed
# run and the tools' installed command runs the survey's simulation.
# Catches a package without a file or a dependency that its programs need.
# Status 77 (skipped) where no root can be made.
# Usage: fresh_root_packages_test.sh FRESH_ROOT_SCRIPT PACKAGE_DIR
set -u
out=$(bash "$1" packages "$2" 2>&1)
status=$?
echo "$out"
if ((status == 3)); then
    echo "skipped: $(grep -m1 '^fresh_root: cannot' <<<"$out")"
    exit 77
fi
((status == 0)) || { echo "FAIL: the packages' programs ended with status $status in the fresh root"; exit 1; }
grep -qx 'Result: 1\.644934' <<<"$out" || { echo "FAIL: largesum printed no Result line"; exit 1; }
grep -qE '^detection_rate: [0-9.]+$' <<<"$out" || { echo "FAIL: largesum-tools survey simulate printed no rates"; exit 1; }
echo "fresh root: the packages' largesum and largesum-tools ran"
