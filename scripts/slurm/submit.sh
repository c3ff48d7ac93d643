#!/bin/bash
# Submits a sharded download and the merge of its archives after it:
#
#   submit.sh LINKS OUT SHARDS [AT_ONCE [DOWNLOAD OPTION]...]
#
# SHARDS array tasks (at most AT_ONCE running at a time, default all) run
# download-shards.sbatch; merge-archives.sbatch starts once every one of
# them has ended well. Prints the two job ids. Logs go to OUT/logs.
set -eu
if [ $# -lt 3 ]; then
  echo "Usage: $0 LINKS OUT SHARDS [AT_ONCE [DOWNLOAD OPTION]...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
links=$1
out=$2
shards=$3
at_once=${4:-$shards}
shift $(($# < 4 ? $# : 4))
mkdir -p "$out/logs"
array=$(sbatch --parsable --array="0-$((shards - 1))%$at_once" --output="$out/logs/%x-%A_%a.out" \
  "$here/download-shards.sbatch" "$links" "$out" "$@")
array=${array%%;*}
merge=$(sbatch --parsable --dependency="afterok:$array" --output="$out/logs/%x-%j.out" \
  "$here/merge-archives.sbatch" "$out")
echo "$array ${merge%%;*}"
