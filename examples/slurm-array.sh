#!/usr/bin/env bash
# Renders a scene on a Slurm cluster, one chunk of its frames per array task:
#
#   sbatch --array=0-7 examples/slurm-array.sh scene.json out/f.####.exr [vorlen render options...]
#
# The tasks split the scene's frames (or those of a --frames option) into as many nearly
# equal runs as there are tasks. Every frame is simulated from time 0, so the result is the
# same whatever the number of tasks. If some tasks fail or are preempted, submit the same
# command again with --skip-existing: only the missing frames are rendered.
#
# Threads per task come from --cpus-per-task; VORLEN names the program when it is not on PATH.
# The output folder must be on storage that every node sees.
#SBATCH --job-name=vorlen
#SBATCH --output=vorlen-%A_%a.log
set -euo pipefail

if [ $# -lt 2 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=0-N $0 SCENE OUTPUT_PATTERN [vorlen render options...]" >&2
  exit 2
fi
scene=$1
output=$2
shift 2

# Task ids may start anywhere and step (--array=1-16:3): count tasks from 0.
first=${SLURM_ARRAY_TASK_MIN:-0}
step=${SLURM_ARRAY_TASK_STEP:-1}
index=$(((SLURM_ARRAY_TASK_ID - first) / step))

exec "${VORLEN:-vorlen}" render "$scene" -o "$output" \
  --chunk "$index/$SLURM_ARRAY_TASK_COUNT" -j "${SLURM_CPUS_PER_TASK:-1}" "$@"
