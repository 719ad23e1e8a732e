#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Debian's own checks of the .deb that CPack made. Any error fails. A native
# build must also pass the warnings (a missing manual page is one), all but
# pkg-config-unavailable-for-cross-compilation: the package installs into
# /usr/lib rather than a multiarch folder, as the .tar.gz does.
# Usage: lintian_test.sh LINTIAN PACKAGE_DIR native|cross
set -u
lintian=$1 dir=$2 build=$3
shopt -s nullglob
debs=("$dir"/*.deb)
((${#debs[@]})) || { echo "FAIL: no .deb in $dir"; exit 1; }
fail_on=error
[[ $build == native ]] && fail_on=error,warning
"$lintian" --fail-on "$fail_on" --suppress-tags pkg-config-unavailable-for-cross-compilation \
    --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v '^running with root privileges'
rc=${PIPESTATUS[0]}
((rc == 0)) && echo "lintian: ${debs[*]##*/}: no $fail_on"
exit "$rc"
