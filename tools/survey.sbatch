#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# The node survey as a batch job: one task per node times the console program
# on all the node's CPUs and on one (largesum-tools survey run), into
# survey-<job>.json in the folder it was submitted from; then
# `largesum-tools survey analyze survey-<job>.json` flags the nodes.
#
#   sbatch -N 64 tools/survey.sbatch [survey run options: --repeat R --timeout S ...]
#
# The tools are the installed largesum-tools, or the command LARGESUM_TOOLS
# names (a source tree's tools/largesum-tools: sbatch runs a copy of this
# script, so it cannot find its own folder). The program is largesum on the
# PATH, or --program PATH.
#SBATCH --job-name=largesum-survey
#SBATCH --ntasks-per-node=1 --exclusive
#SBATCH --time=01:00:00
#SBATCH --output=survey-%j.log
set -eu
exec "${LARGESUM_TOOLS:-largesum-tools}" survey run --out "$SLURM_SUBMIT_DIR/survey-$SLURM_JOB_ID.json" "$@"
