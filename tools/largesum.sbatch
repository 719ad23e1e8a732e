#!/bin/bash
# SPDX-License-Identifier: BSD-3-Clause
# largesum_mpi as a Slurm batch job: ranks per node x threads per rank = cores
# per node, each rank's OpenMP threads kept on the rank's own cores.
#
#   sbatch tools/largesum.sbatch [largesum_mpi options]
#   sbatch --nodes=2 --ntasks-per-node=1 --cpus-per-task=2 tools/largesum.sbatch --terms 1000000
#
# Sizes given to sbatch override the ones below. LARGESUM_MPI names the program
# (default: largesum_mpi on the PATH); LARGESUM_SRUN_MPI is srun's plugin for
# its MPI library: pmix for Open MPI (the default), pmi2 for MPICH.
#SBATCH --job-name=largesum
#SBATCH --nodes=4 --ntasks-per-node=8 --cpus-per-task=16
#SBATCH --time=00:10:00
#SBATCH --output=largesum-%j.json --error=largesum-%j.err
set -eu
export OMP_PROC_BIND=close OMP_PLACES=cores
# srun of Slurm 22.05 does not take --cpus-per-task from the job: say it again.
srun --mpi="${LARGESUM_SRUN_MPI:-pmix}" --cpus-per-task="$SLURM_CPUS_PER_TASK" --cpu-bind=cores \
    "${LARGESUM_MPI:-largesum_mpi}" --threads "$SLURM_CPUS_PER_TASK" --repeat 10 --json "$@"
