#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# A front end's output that cannot be written is a failure, and a reader that
# leaves early is not: one table of cases, run for each program.
# Usage: output_test.sh [--stderr-has-context] NAME COMMAND...
#   NAME: how the program names itself. --stderr-has-context: the program
#   writes other lines to standard error too (Google Benchmark's context);
#   then only the lines that start with NAME are counted.
set -u
others=false
[[ $1 == --stderr-has-context ]] && { others=true; shift; }
name=$1
shift
run=("$@")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_failure() {  # case
    local rc=$1 label=$2
    [[ $rc == 1 ]] || fail "$label: exit status $rc, want 1"
    local lines
    if $others; then
        lines=$(tr -d '\r' <"$dir/err" | grep -c "^$name: ")
    else
        lines=$(tr -d '\r' <"$dir/err" | grep -c .)
    fi
    [[ $lines == 1 ]] && grep -q "^$name: cannot write to standard output: " "$dir/err" ||
        { fail "$label: want one line '$name: cannot write to standard output: ...' on stderr, got:"; cat "$dir/err"; }
}

# Standard output closed: nothing can be written.
"${run[@]}" >&- 2>"$dir/err"; expect_failure $? "standard output closed"
# A full disk.
if [[ -w /dev/full ]]; then
    "${run[@]}" >/dev/full 2>"$dir/err"; expect_failure $? "standard output on /dev/full"
fi
# The reader is gone before the program writes: what it wanted it had, so no
# message, no death by SIGPIPE, status 0.
{ "${run[@]}" 2>"$dir/err"; echo $? >"$dir/rc"; } | true
[[ $(cat "$dir/rc") == 0 ]] || fail "reader gone: exit status $(cat "$dir/rc")"
if $others; then
    ! grep -q "^$name: " "$dir/err" || { fail "reader gone: a message on standard error:"; cat "$dir/err"; }
else
    [[ ! -s $dir/err ]] || { fail "reader gone: standard error is not empty:"; cat "$dir/err"; }
fi

if ((failures)); then echo "$name: $failures check(s) failed"; exit 1; fi
echo "$name: output checks passed"
