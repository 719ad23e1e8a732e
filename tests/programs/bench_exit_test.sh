#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The sweep's exit status tells whether its result can be used: 0 only when
# rows ran and their output was written, 1 with one line when no row matched
# or --benchmark_out could not be written or a row ran a smaller team than
# it names, 2 for a flag or value it does not take (never an abort).
# Usage: bench_exit_test.sh [EMULATOR...] PROGRAM
set -u
run=("$@")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
quick=(--benchmark_filter=empty_region/threads:1/ --benchmark_min_time=0.01)

# name | status | what standard error must say | OMP_THREAD_LIMIT | arguments
cases=(
    "a short run|0|||${quick[*]}"
    "the two-word sweep flag|0|||--largesum_sweep default ${quick[*]}"
    "the one-word sweep flag|0|||--largesum_sweep=default ${quick[*]}"
    "a filter that matches nothing|1|no row matches||--benchmark_filter=no-such-row"
    "an output file that cannot be written|1|cannot write --benchmark_out||${quick[*]} --benchmark_out=/dev/full"
    "a negative repetition count|2|--benchmark_repetitions: -3 is negative||${quick[*]} --benchmark_repetitions=-3"
    "a repetition count that is no number|2|--benchmark_repetitions: 'many' is not a whole number||${quick[*]} --benchmark_repetitions=many"
    "an unknown sweep|2|--largesum_sweep: huge not in {default,full,shares}||--largesum_sweep=huge"
    "--version|0|||--version"
    "an unknown flag|2|unrecognized||--no_such_flag"
    "an unknown output format (Google Benchmark prints its usage and exits 0)|2|--benchmark_format: bogus not in||${quick[*]} --benchmark_format=bogus"
    "an unknown file format|2|--benchmark_out_format: bogus not in||${quick[*]} --benchmark_out=$dir/o.json --benchmark_out_format=bogus"
    "an empty file name (not the next word)|2|--benchmark_out= has an empty value||${quick[*]} --benchmark_out= --benchmark_format=json"
    "an empty filter passed on|2|--benchmark_filter= has an empty value||--benchmark_filter= --benchmark_min_time=0.01"
    "a negative minimum time|2|--benchmark_min_time: '-5' is not a time||${quick[*]} --benchmark_min_time=-5"
    "a minimum time past a day (a row that never ends)|2|--benchmark_min_time: '1e300' is not a time||${quick[*]} --benchmark_min_time=1e300"
    "a minimum time in hex (strtod reads 0x10 as sixteen)|2|--benchmark_min_time: '0x10' is not a time||${quick[*]} --benchmark_min_time=0x10"
    "a negative warm-up|2|--benchmark_min_warmup_time: '-1' is not a time||${quick[*]} --benchmark_min_warmup_time=-1"
    "an unknown time unit (Google Benchmark prints its usage and exits 0)|2|--benchmark_time_unit: xs not in||${quick[*]} --benchmark_time_unit=xs"
    "a known time unit|0|||${quick[*]} --benchmark_time_unit=ms"
    "a link as the output file|2|is a symbolic link||${quick[*]} --benchmark_out=$dir/link"
    "a team smaller than the row's (it measured other work)|1|ran 1 of [0-9]* threads|1|--benchmark_filter=empty_region/threads:[2-9] --benchmark_min_time=0.01"
)
ln -s "$dir/nowhere" "$dir/link"
for row in "${cases[@]}"; do
    IFS='|' read -r name want message limit words <<<"$row"
    read -r -a args <<<"$words"
    if [[ -n $limit ]]; then
        OMP_THREAD_LIMIT=$limit "${run[@]}" "${args[@]}" >"$dir/out" 2>"$dir/err"
    else
        "${run[@]}" "${args[@]}" >"$dir/out" 2>"$dir/err"
    fi
    status=$?
    if [[ $status != "$want" ]]; then
        echo "FAIL: $name: status $status, want $want"; tail -n 3 "$dir/err"
        failures=$((failures + 1))
    elif [[ -n $message ]] && ! grep -q -e "$message" "$dir/err"; then
        echo "FAIL: $name: standard error does not say '$message':"; tail -n 3 "$dir/err"
        failures=$((failures + 1))
    fi
done
if ((failures)); then echo "$failures check(s) failed"; exit 1; fi
echo "bench exit: all checks passed"
