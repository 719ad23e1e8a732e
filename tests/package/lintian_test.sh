#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Debian's own checks of the .deb packages that CPack made. Any error fails.
# A native build must also pass the warnings (a missing manual page is one),
# all but pkg-config-unavailable-for-cross-compilation: largesum-dev installs
# into /usr/lib rather than a multiarch folder, as the .tar.gz does. The
# console package (largesum) and largesum-dev are there, and the console one
# depends on no MPI library: a centre installs it without MPI.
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
for name in largesum largesum-dev; do
    [[ -n $(compgen -G "$dir/${name}_*.deb") ]] || { echo "FAIL: no package $name"; rc=1; }
done
console=$(compgen -G "$dir/largesum_*.deb" | head -n 1)
if [[ -n $console ]] && dpkg-deb -f "$console" Depends | grep -qiE 'mpi'; then
    echo "FAIL: largesum depends on MPI: $(dpkg-deb -f "$console" Depends)"
    rc=1
fi
exit "$rc"
