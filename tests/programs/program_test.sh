#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# End-to-end checks of the console program: exact output, nothing on standard
# error, exit status 0, without settings and with them; --help; an argument
# it does not take refused with one line and status 2, before any run. What happens when the output cannot
# be written is output_test.sh's.
# Usage: program_test.sh [EMULATOR...] PROGRAM
set -u
run=("$@")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The two lines per run, each ended by a newline (which a Windows C runtime
# writes as CR LF in text mode), and no other byte.
check_output() {  # name file [result runs]
    local text cr=$'\r' result=${3:-1.644934} runs=${4:-1} k
    text=$(cat "$2"; echo x)
    text=${text%x}
    for ((k = 0; k < runs; k++)); do
        if [[ ! $text =~ ^Result:\ ${result//./\\.}($cr)?$'\n'Time:\ ([0-9]+\.[0-9]{6})($cr)?$'\n' ]]; then
            fail "$1: output is not $runs pair(s) of report lines (Result: $result):"; od -c "$2" | head -5
            return
        fi
        # A clock that cannot see the run reports 0.000000.
        [[ ${BASH_REMATCH[2]} != 0.000000 ]] || fail "$1: Time is 0.000000"
        text=${text:${#BASH_REMATCH[0]}}
    done
    [[ -z $text ]] || { fail "$1: more than $runs run(s) printed:"; od -c "$2" | tail -3; }
}

check_run() {  # name exit-status [result runs]; reads $dir/out and $dir/err
    local name=$1 rc=$2
    [[ $rc == 0 ]] || fail "$name: exit status $rc"
    [[ ! -s $dir/err ]] || { fail "$name: standard error is not empty:"; cat "$dir/err"; }
    check_output "$name" "$dir/out" "${@:3}"
}

"${run[@]}" >"$dir/out" 2>"$dir/err"; check_run "plain run" $?
OMP_NUM_THREADS=2 OMP_DYNAMIC=true "${run[@]}" >"$dir/out" 2>"$dir/err"; check_run "with OMP_NUM_THREADS" $?
# Settings give two lines per run; the last value of an option wins.
"${run[@]}" --terms 8 --threads 2 --repeat 3 --repeat=2 >"$dir/out" 2>"$dir/err"
check_run "--terms 8 --threads 2 --repeat 2" $? 1.527422 2
"${run[@]}" --terms=0 >"$dir/out" 2>"$dir/err"; check_run "--terms=0" $? 0.000000
"${run[@]}" --kernel generic --terms 1 >"$dir/out" 2>"$dir/err"; check_run "--kernel generic" $? 1.000000
# Any share gives the same bits; an empty setting is no setting.
for share in 0 3 8 model timing ""; do
    LARGESUM_FMA_EIGHTHS=$share "${run[@]}" --terms 8 >"$dir/out" 2>"$dir/err"
    check_run "LARGESUM_FMA_EIGHTHS=$share" $? 1.527422
done

# A mistyped option must not pass for a run with it.
# args|what the one line must name
refused=(
    "--threads=0|--threads" "--threads 16385|--threads" "--terms -1|--terms" "--terms 1e8|--terms"
    "--repeat 0|--repeat" "--kernel nope|--kernel" "--kernel|--kernel" "-n 5|5 -n" "bogus|bogus"
    "--json=maybe|--json takes no value" "--json=false|--json takes no value" "--bogus --version|--bogus" "--help --bogus|--bogus"
)
for args in "${refused[@]}"; do
    unknown=${args#*|} args=${args%|*}
    read -r -a words <<<"$args"
    "${run[@]}" "${words[@]}" >"$dir/out" 2>"$dir/err"
    rc=$?
    [[ $rc == 2 ]] || fail "'$args': exit status $rc, want 2"
    [[ ! -s $dir/out ]] || fail "'$args': printed a report"
    said=$(tr -d '\r' <"$dir/err")
    [[ $said == largesum:*"(see --help)" && $said != *$'\n'* && $said == *"$unknown"* ]] ||
        { fail "'$args': standard error is not the one line naming '$unknown':"; cat "$dir/err"; }
done
# A share the kernels do not have is refused like a bad option, not ignored.
for share in 9 -1 08 " 3" modelling; do
    LARGESUM_FMA_EIGHTHS=$share "${run[@]}" >"$dir/out" 2>"$dir/err"
    rc=$?
    said=$(tr -d '\r' <"$dir/err")
    [[ $rc == 2 && ! -s $dir/out && $said == "largesum: LARGESUM_FMA_EIGHTHS must be 0 to 8, model or timing, not '$share' (see --help)" ]] ||
        { fail "LARGESUM_FMA_EIGHTHS='$share': exit status $rc, or not the one line:"; cat "$dir/err"; }
done
"${run[@]}" --help >"$dir/out" 2>"$dir/err"
rc=$?
[[ $rc == 0 && ! -s $dir/err ]] && grep -q '^Usage: largesum' "$dir/out" && ! grep -q '^Time:' "$dir/out" ||
    fail "--help: exit status $rc, or not the usage alone"

# Interrupted as a scheduler's time limit would (SIGTERM) after two runs of
# many: the finished runs are there, whole, and nothing of the one cut short.
# Before each run was written as it ended, they waited in a 64 KB buffer and
# were lost. Natively only: an emulator stands between the signal and the
# program.
if ((${#run[@]} == 1)); then
    for mode in text json; do
        words=(--repeat 100000)
        [[ $mode == json ]] && words+=(--json)
        "${run[@]}" "${words[@]}" >"$dir/out" 2>"$dir/err" &
        pid=$!
        for ((w = 0; w < 600; w++)); do
            (($(grep -c -e '^Time: ' -e '^{' "$dir/out") >= 2)) && break
            sleep 0.05
        done
        kill -TERM "$pid"
        wait "$pid"
        rc=$?
        ((rc == 143)) || fail "$mode, interrupted: exit status $rc, want 143 (SIGTERM)"
        finished=$(grep -c -e '^Time: ' -e '^{' "$dir/out")
        ((finished >= 2)) || fail "$mode, interrupted: $finished finished run(s) in the output"
        if [[ $mode == text ]]; then
            check_output "text, interrupted" "$dir/out" 1.644934 "$finished"
        elif ! python3 -c 'import json, sys
for line in open(sys.argv[1]): json.loads(line)' "$dir/out" 2>/dev/null; then
            fail "json, interrupted: not whole records:"; tail -c 200 "$dir/out"
        fi
    done
fi

if ((failures)); then echo "$failures check(s) failed"; exit 1; fi
echo "program: all checks passed"
