# shellcheck shell=bash
# SPDX-License-Identifier: BSD-3-Clause
# Sourced by the Slurm test scripts that start a test cluster of their own
# (slurm_survey_test.sh, slurm_names_test.sh), after they set `tool` (the
# cluster script) and `dir` (its folder): the folder made, or the script
# skipped (77) with the reason the cluster script gives where this machine
# cannot run one; and fail(), which counts what failed in `failures`.

mkdir -p "$dir" || exit 1
if ! reason=$(bash "$tool" check "$dir"); then
    [[ -n $reason ]] || exit 1  # the check itself failed: not a reason to skip
    echo "skipped: $reason"
    exit 77
fi
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
