#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the console program (GCC, Release, without the tests and the other
# front ends) and runs it once.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
largesum_require_presets program
cmake --preset program >/dev/null
cmake --build --preset program >/dev/null
exec build/program/largesum
