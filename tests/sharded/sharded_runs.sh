#!/bin/bash
# sharded_runs.sh slurm|parallel SOURCE_DIR PARSER_CLI DEMO_SITE
#
# Six demo sites, one per loopback address, so the links have six hosts.
# One parser-cli download on one machine, then the same links in 4 shards
# (a Slurm job array with the merge after it, or GNU parallel and a merge):
# the shards hold the same pictures byte for byte, each host in one shard
# only, and the merged archive the same URLs. Exit 77 with one line when the
# engine cannot run here.
set -eu -o pipefail
[ $# -eq 4 ] || { echo "Usage: $0 slurm|parallel SOURCE_DIR PARSER_CLI DEMO_SITE" >&2; exit 2; }
engine=$1
source_dir=$2
cli=$3
demo_site=$4
shards=4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Generous outer limits only: a busy machine is slow, never wrong.
wait_for() {
  local tries=$1
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.2
  done
}

work=$(mktemp -d /tmp/sharded-runs.XXXXXX)
# munged enters the cluster's folder inside this one as the munge user.
chmod 755 "$work"
site_pids=()
cluster=
cleanup() {
  [ -z "$cluster" ] || "$source_dir/scripts/slurm/cluster.sh" stop "$cluster" || true
  local pid
  for pid in "${site_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

has_first_line() { [ -s "$1" ]; }

links=$work/links.txt
: >"$links"
for n in 21 22 23 24 25 26; do
  address=127.0.0.$n
  "$demo_site" --address "$address" --port 0 --links 8 --last-page 2 >"$work/site-$n.out" 2>/dev/null &
  site_pids+=($!)
  wait_for 150 has_first_line "$work/site-$n.out" || fail "demo-site on $address did not start"
  host=$(sed -n '1s|.*http://\([^/]*\)/.*|\1|p' "$work/site-$n.out")
  "$cli" scrape --host "$host" --query "кот $n" --from 1 --to 2 --lf --quiet >>"$links"
done
[ "$(wc -l <"$links")" -eq 96 ] || fail "the scrape gave $(wc -l <"$links") links, not 96"

"$cli" download --input "$links" --dir "$work/single" --archive "$work/single.db" --quiet ||
  fail "the single run failed"

case $engine in
  slurm)
    cluster=$work/cluster
    status=0
    why=$("$source_dir/scripts/slurm/cluster.sh" start "$cluster" 2>&1) || status=$?
    if [ "$status" -eq 77 ]; then
      cluster=
      echo "SKIP: ${why##*: Slurm cannot start here: }" >&2
      exit 77
    fi
    [ "$status" -eq 0 ] || fail "cluster.sh start: $why"
    export SLURM_CONF=$cluster/slurm.conf PARSER_CLI=$cli
    out=$work/sharded
    jobs=$("$source_dir/scripts/slurm/submit.sh" "$links" "$out" "$shards" 2)
    queue_empty() { [ -z "$(squeue -h -o %i)" ]; }
    wait_for 3000 queue_empty || fail "jobs $jobs did not end: $(squeue)"
    [ -s "$out/archive.db" ] || fail "the merge step did not run: $(cat "$out"/logs/* 2>/dev/null)"
    ;;
  parallel)
    command -v parallel >/dev/null || { echo "SKIP: GNU parallel is not installed" >&2; exit 77; }
    out=$work/parallel
    mkdir -p "$out/archives"
    parallel --will-cite "$cli" download --shard {}/$shards --input "$links" --dir "$out/shard-{}" \
      --archive "$out/archives/shard-{}.db" --quiet ::: $(seq 0 $((shards - 1))) || fail "a parallel shard failed"
    "$cli" archive merge --quiet "$out/archive.db" "$out"/archives/shard-*.db || fail "the merge failed"

    # WebDataset shards sharing one folder: the single run's pictures inside
    # the tars, byte for byte, and each shard done once.
    wds=$work/webdataset
    run_webdataset() {
      parallel --will-cite "$cli" download --shard {}/$shards --input "$links" --dir "$wds" \
        --output-format webdataset --shard-size 10 ::: $(seq 0 $((shards - 1))) 2>"$work/webdataset.err"
    }
    run_webdataset || fail "a WebDataset shard failed: $(cat "$work/webdataset.err")"
    python3 - "$wds" "$work/single" <<'PY' || fail "the tars differ from the single run's files"
import os, sys, tarfile
tars, single = sys.argv[1:]
inside = {}
for name in os.listdir(tars):
    if name.endswith('.tar'):
        with tarfile.open(os.path.join(tars, name)) as tar:
            for member in tar.getmembers():
                if not member.name.endswith('.json'):
                    inside[member.name] = tar.extractfile(member).read()
files = {}
for name in os.listdir(single):
    with open(os.path.join(single, name), 'rb') as f:
        files[name] = f.read()
sys.exit(0 if inside == files else 1)
PY
    [ "$(ls "$wds"/*.summary.json | wc -l)" -eq "$shards" ] || fail "not every shard wrote its summary"
    run_webdataset || fail "a WebDataset shard run again failed"
    [ "$(grep -c 'says this shard is done' "$work/webdataset.err")" -eq "$shards" ] ||
      fail "a done shard ran again: $(cat "$work/webdataset.err")"
    ;;
  *)
    fail "unknown engine $engine"
    ;;
esac

# The same files, each in one shard only, byte for byte.
(cd "$work/single" && find . -type f -printf '%P\n' | sort) >"$work/single.files"
for shard in "$out"/shard-*; do (cd "$shard" && find . -type f -printf '%P\n'); done | sort >"$work/sharded.files"
cmp -s "$work/single.files" "$work/sharded.files" ||
  fail "the shards' files differ from the single run's: $(diff "$work/single.files" "$work/sharded.files" | head)"
[ "$(wc -l <"$work/single.files")" -eq 96 ] || fail "the single run saved $(wc -l <"$work/single.files") pictures"
while read -r name; do
  cmp -s "$work/single/$name" "$out"/shard-*/"$name" || fail "$name differs"
done <"$work/single.files"

# The merged archive holds the single run's URLs.
urls() { sqlite3 "$1" "SELECT url FROM downloads WHERE outcome = 'saved' ORDER BY url"; }
[ "$(urls "$work/single.db")" = "$(urls "$out/archive.db")" ] || fail "the merged archive's URLs differ"

# A host is never split between shards, and the hosts do spread.
for shard in "$out"/archives/shard-*.db; do
  sqlite3 "$shard" "SELECT DISTINCT substr(url, 1, instr(substr(url, 8), '/') + 7) FROM downloads" |
    sed "s|^|$(basename "$shard") |"
done >"$work/hosts"
[ "$(cut -d' ' -f2 "$work/hosts" | sort | uniq -d)" = "" ] || fail "a host is in two shards: $(cat "$work/hosts")"
[ "$(cut -d' ' -f1 "$work/hosts" | sort -u | wc -l)" -ge 2 ] || fail "all hosts went to one shard"
echo "$engine: $shards shards hold the single run's 96 pictures and URLs"
