#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the release preset and runs the console benchmark once.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh
largesum_require cmake ninja-build g++ libgtest-dev
cmake --preset release >/dev/null
cmake --build --preset release --target largesum_program >/dev/null
exec build/release/largesum
