#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# A C program built without CMake, through pkg-config alone, against an
# installed or unpacked largesum, then run: catches a .pc file whose paths
# do not follow the tree it sits in, or that leaves out what the link needs
# (the OpenMP runtime, the C++ library).
# Usage: pkgconfig_test.sh PKGCONFIG_DIR CC SOURCE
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
