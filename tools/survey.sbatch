#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# The node survey as a batch job: one task per node times the console program
# on all the node's CPUs and on one (tools/survey.py run), into
# survey-<job>.json in the folder it was submitted from; then
# `tools/survey.py analyze survey-<job>.json` flags the nodes.
#
#   sbatch -N 64 tools/survey.sbatch [survey.py run options: --repeat R --timeout S ...]
#
# Submit it from the project's folder, or name the tool in LARGESUM_SURVEY
# (sbatch runs a copy of this script, so it cannot find its own folder). The
# program is largesum on the PATH, or --program PATH.
#SBATCH --job-name=largesum-survey
#SBATCH --ntasks-per-node=1 --exclusive
#SBATCH --time=01:00:00
#SBATCH --output=survey-%j.log
set -eu
survey=${LARGESUM_SURVEY:-$SLURM_SUBMIT_DIR/tools/survey.py}
exec /usr/bin/python3 "$survey" run --out "$SLURM_SUBMIT_DIR/survey-$SLURM_JOB_ID.json" "$@"
