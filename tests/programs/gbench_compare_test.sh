#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Google Benchmark's own comparison tool reads two sweeps of largesum_bench:
# catches JSON that it cannot take (names, aggregates, time units).
# Usage: gbench_compare_test.sh LARGESUM_BENCH OUT_DIR
set -u
bench=$1 out=$2
tool=/usr/share/benchmark/compare.py  # Debian package libbenchmark-tools
if [[ ! -f $tool ]]; then
    echo "skipped: no $tool (Debian package libbenchmark-tools)"
    exit 77
fi
mkdir -p "$out"
for run in a b; do
    # The small rows repeated by the flag, the fixed run by the sweep itself.
    "$bench" --benchmark_filter='largesum/sse2/threads:1/terms:(1000|100000)/|generic/threads:1/terms:100000000/' \
        --benchmark_min_time=0.01 --benchmark_repetitions=3 \
        --benchmark_format=json --benchmark_out="$out/$run.json" >/dev/null || exit 1
done
report=$(/usr/bin/python3 "$tool" benchmarks "$out/a.json" "$out/b.json" 2>&1) || { echo "$report"; exit 1; }
echo "$report"
for want in 'largesum/sse2/threads:1/terms:100000/manual_time_median' 'U Test, Repetitions: 3 vs 3' \
    'largesum/generic/threads:1/terms:100000000/repeats:5/manual_time_median' \
    'U Test, Repetitions: 5 vs 5' OVERALL_GEOMEAN; do
    grep -qF -- "$want" <<<"$report" || { echo "FAIL: the comparison lacks '$want'"; exit 1; }
done
