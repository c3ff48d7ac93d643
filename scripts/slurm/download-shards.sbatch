#!/bin/bash
#SBATCH --job-name=parser-download
# One task of a job array downloads one shard of a link list:
#
#   sbatch --array=0-N-1%K download-shards.sbatch LINKS OUT [DOWNLOAD OPTION]...
#
# Task I takes the links of its hosts (--shard env: its rank among the
# array's ids, of SLURM_ARRAY_TASK_COUNT) and saves them under OUT/shard-I,
# with its own archive OUT/archives/shard-I.db: SQLite's locks are not to be
# trusted on a network file system, so no two tasks share one file.
# merge-archives.sbatch makes them one afterwards. PARSER_CLI names the
# program when it is not parser-cli on the PATH. A task run again (a
# requeue, the same array submitted again) skips what its archive holds.
#
# The array is a range, with a step or without: --array=0-7, --array=1-8,
# --array=0-14:2 (task 4 is shard 2). Slurm does not tell a task its rank
# in a list of ids (--array=1,3,7), so parser-cli refuses one with exit
# status 2; for such a list, run parser-cli download --shard I/N with a
# rank of your own.
#
# parser-cli download's exit status, and this task's:
#   0        every link saved                                   task succeeds
#   1        some links failed, the run went to its end         task succeeds
#   2        bad usage or setup (options, the folder, --shard)  task fails
#   3        the run broke off (output not written, disk full)  task fails
#   128+N    killed by signal N                                 task fails
# A failed task keeps an afterok merge (submit.sh) from running: a shard
# that broke off holds only part of its hosts, and merging it would hide
# that. Run the task again (scontrol requeue); it goes on where it stopped.
set -eu
if [ $# -lt 2 ]; then
  echo "Usage: sbatch --array=0-N-1 $0 LINKS OUT [DOWNLOAD OPTION]..." >&2
  exit 2
fi
links=$1
out=$2
shift 2
cli=${PARSER_CLI:-parser-cli}
index=$(((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}) / ${SLURM_ARRAY_TASK_STEP:-1}))
mkdir -p "$out/archives"
status=0
"$cli" download --shard env --input "$links" --dir "$out/shard-$index" --archive "$out/archives/shard-$index.db" \
  --quiet "$@" || status=$?
case $status in
  0 | 1) exit 0 ;;
  *)
    echo "$0: parser-cli download ended with exit status $status: shard $index did not run to its end" >&2
    exit "$status"
    ;;
esac
