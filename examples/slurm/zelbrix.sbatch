#!/bin/bash
# zelbrix_mpi as a Slurm batch job. Submit it from the run directory, which
# must be on a file system that every node sees at the same path:
#
#   cd /shared/runs/20200730 && sbatch /usr/share/doc/zelbrix/examples/slurm/zelbrix.sbatch
#   sbatch --chdir=/shared/runs/20200730 zelbrix.sbatch     # the same from elsewhere
#   sbatch --export=ALL,ZELBRIX_VERIFY=yes zelbrix.sbatch     # and check the outputs after it
#
# Sizes for the production grid (401 x 401 points a face, 50 layers, 600
# tasks), from the measured figures in the documentation:
# - A whole run takes 2 to 5 s of processor time; on a shared GlusterFS
#   volume the single tool took 54 to 73 s, R = 2 over two nodes 38 to 43 s.
#   15 minutes is ten times the slowest of these, and still ends a job that
#   hangs (a node cut off from the network) in good time.
# - Each process maps about 2.2 GB / R of the inputs (page cache, shared and
#   given back under pressure) and holds under 100 MiB of its own; 1 GB a
#   core, two cores a process, is ample for R = 4.
# - Each process runs two threads: two cores a task.
#
#SBATCH --job-name=zelbrix
#SBATCH --nodes=2
#SBATCH --ntasks=4
#SBATCH --cpus-per-task=2
#SBATCH --mem-per-cpu=1G
#SBATCH --time=00:15:00
#SBATCH --output=zelbrix-%j.out
#
# The job succeeded when, and only when, it ends with status 0 (state
# COMPLETED) and its output holds the line " FINISH DECOMPOSITION". A
# dgnsserver.dat in the directory proves nothing: it may be an earlier run's.
# Status 127 is the tool's own failure, its report once in the output;
# TIMEOUT, NODE_FAIL or any other status is a run that did not finish. Any
# of them is rerun as it stands, in the same directory (docs/operations.md).
#
# PBS/Torque: Debian's Open MPI has no PBS launch support, so there the run
# is started with mpirun on the job's node file, in the same directory:
#   cd "$PBS_O_WORKDIR" && mpirun -q --hostfile "$PBS_NODEFILE" --map-by node:PE=2 \
#     zelbrix_mpi < stdin.txt
set -u

if [ ! -f stdin.txt ]; then
  echo "zelbrix.sbatch: $PWD holds no stdin.txt: submit the job from the run directory," \
    "or give it with sbatch --chdir=DIR" >&2
  exit 2
fi
program=$(command -v zelbrix_mpi) || {
  echo "zelbrix.sbatch: no zelbrix_mpi on the PATH: install the package, or module load zelbrix" >&2
  exit 2
}

# Which build runs, first, so that the job's log says it.
zelbrix-inspect --build "$program"
echo "job ${SLURM_JOB_ID:-?}: ${SLURM_NTASKS:-?} processes on ${SLURM_JOB_NUM_NODES:-?} nodes" \
  "(${SLURM_JOB_NODELIST:-?}) in $PWD"

srun --mpi=pmix zelbrix_mpi < stdin.txt
status=$?

# Optional: every output checked against the inputs (reads all of them once
# more). A difference fails the job with zelbrix-verify's status.
if [ "$status" -eq 0 ] && [ "${ZELBRIX_VERIFY:-no}" = yes ]; then
  zelbrix-verify .
  status=$?
fi
exit "$status"
