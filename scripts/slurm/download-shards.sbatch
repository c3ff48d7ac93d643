#!/bin/bash
#SBATCH --job-name=parser-download
# One task of a job array downloads one shard of a link list:
#
#   sbatch --array=0-N-1%K download-shards.sbatch LINKS OUT [DOWNLOAD OPTION]...
#
# Task I takes the links of its hosts (--shard env: SLURM_ARRAY_TASK_ID of
# SLURM_ARRAY_TASK_COUNT) and saves them under OUT/shard-I, with its own
# archive OUT/archives/shard-I.db: SQLite's locks are not to be trusted on a
# network file system, so no two tasks share one file. merge-archives.sbatch
# makes them one afterwards. PARSER_CLI names the program when it is not
# parser-cli on the PATH. A task run again (a requeue, the same array
# submitted again) skips what its archive holds.
set -eu
if [ $# -lt 2 ]; then
  echo "Usage: sbatch --array=0-N-1 $0 LINKS OUT [DOWNLOAD OPTION]..." >&2
  exit 2
fi
links=$1
out=$2
shift 2
cli=${PARSER_CLI:-parser-cli}
index=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))
mkdir -p "$out/archives"
status=0
"$cli" download --shard env --input "$links" --dir "$out/shard-$index" --archive "$out/archives/shard-$index.db" \
  --quiet "$@" || status=$?
# Exit status 1 says some links failed or were no pictures: the shard ran to
# its end, its log names them, and the merge after it must still run.
[ "$status" -le 1 ] || exit "$status"
