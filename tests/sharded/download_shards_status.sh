#!/bin/bash
# download_shards_status.sh SOURCE_DIR
#
# scripts/slurm/download-shards.sbatch run by bash, as Slurm runs it, with a
# parser-cli that only records its arguments and ends with a given status:
# the task succeeds after a shard that went to its end (0, or 1: some links
# failed) and fails after one that did not (2 usage, 3 broke off, 128+N a
# signal), so that an afterok merge never runs on a shard cut short. The
# shard's folder is its rank among the array's ids.
set -eu -o pipefail
[ $# -eq 1 ] || { echo "Usage: $0 SOURCE_DIR" >&2; exit 2; }
script=$1/scripts/slurm/download-shards.sbatch
work=$(mktemp -d /tmp/download-shards-status.XXXXXX)
trap 'rm -rf "$work"' EXIT
cat >"$work/fake-cli" <<'FAKE'
#!/bin/sh
printf '%s\n' "$@" >"$FAKE_ARGS"
exit "$FAKE_STATUS"
FAKE
chmod +x "$work/fake-cli"

failures=0
# parser-cli's status, the task's status, SLURM_ARRAY_TASK_ID MIN STEP, the shard's folder
while read -r cli_status task_status id min step folder; do
  status=0
  env -i PATH="$PATH" PARSER_CLI="$work/fake-cli" FAKE_STATUS="$cli_status" FAKE_ARGS="$work/args" \
    SLURM_ARRAY_TASK_ID="$id" SLURM_ARRAY_TASK_MIN="$min" SLURM_ARRAY_TASK_STEP="$step" \
    bash "$script" links.txt "$work/out" --jobs 2 2>"$work/stderr" || status=$?
  if [ "$status" -ne "$task_status" ]; then
    echo "FAIL: parser-cli exiting $cli_status: the task exited $status, not $task_status" >&2
    cat "$work/stderr" >&2
    failures=$((failures + 1))
  fi
  if ! grep -qx -- "$work/out/$folder" "$work/args"; then
    echo "FAIL: task $id of an array from $min in steps of $step did not download into $folder:" >&2
    cat "$work/args" >&2
    failures=$((failures + 1))
  fi
  if [ "$task_status" -ne 0 ] && ! grep -q "exit status $cli_status" "$work/stderr"; then
    echo "FAIL: a failed task does not say parser-cli's exit status $cli_status" >&2
    failures=$((failures + 1))
  fi
done <<'ROWS'
0 0 0 0 1 shard-0
1 0 3 0 1 shard-3
2 2 1 1 1 shard-0
3 3 7 1 1 shard-6
130 130 2 0 1 shard-2
137 137 2 0 1 shard-2
0 0 4 0 2 shard-2
3 3 10 1 3 shard-3
ROWS
[ "$failures" -eq 0 ] || exit 1
echo "download-shards.sbatch: fails its task exactly when parser-cli download did not run to its end"
