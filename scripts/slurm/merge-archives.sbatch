#!/bin/bash
#SBATCH --job-name=parser-merge
# Merges the archives of a finished download array into OUT/archive.db, the
# one the next day's scrape --stop-at-known and download read:
#
#   sbatch --dependency=afterok:ARRAY_JOB merge-archives.sbatch OUT
set -eu
if [ $# -ne 1 ]; then
  echo "Usage: sbatch --dependency=afterok:ARRAY_JOB $0 OUT" >&2
  exit 2
fi
out=$1
"${PARSER_CLI:-parser-cli}" archive merge "$out/archive.db" "$out"/archives/shard-*.db
