#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# A C program built without CMake, through pkg-config alone, against an
# installed or unpacked largesum, then run: catches a .pc file whose paths
# do not follow the tree it sits in, or that leaves out what the link needs
# (the OpenMP runtime, the C++ library). With a PLUGIN source, the same
# library is also linked into a shared object, which Python then loads and
# calls: catches a static library that is not position-independent.
# Usage: pkgconfig_test.sh PKGCONFIG_DIR CC SOURCE [PLUGIN]
set -eu
pc_dir=$1 cc=$2 source=$3
command -v pkg-config >/dev/null || { echo "pkg-config not found (Debian: pkgconf)"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs largesum)
echo "$cc $source $flags"
# shellcheck disable=SC2086  # the flags are words
"$cc" "$source" $flags -o "$out/consumer"
"$out/consumer"
if (($# > 3)); then
    # shellcheck disable=SC2086
    "$cc" -shared -fPIC "$4" $flags -o "$out/plugin.so"
    python3 -c 'import ctypes, sys; sys.exit(ctypes.CDLL(sys.argv[1]).largesum_plugin_check())' "$out/plugin.so"
    echo "plugin: the library works from a shared object"
fi
