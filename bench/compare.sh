#!/usr/bin/env bash
# Whole-process comparisons of the product with the tools a user would pick,
# run with hyperfine on this machine and printed as one table of ratios
# (median time of ours / median time of the peer; below 1 means ours is faster).
#
#   bench/compare.sh [TARGET...]      default: every target
#
# RUNS (default 30) is the number of timed runs per command, spread over
# ROUNDS (default 5) rounds with WARMUP (default 2) warm-up runs each. Pages are generated into a temporary
# directory and removed at the end; nothing is kept as data.
#
# Each target is a function target_NAME that measures with `measure_group` and adds
# rows with `ratio_row` / `growth_row`; add a function and its name to
# ALL_TARGETS to extend the table.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" hyperfine ripgrep curl jq libpcre2-dev libbenchmark-dev

ALL_TARGETS=(extract)
RUNS=${RUNS:-30}
ROUNDS=${ROUNDS:-5}
WARMUP=${WARMUP:-2}
BUILD=build/bench
BIN=$BUILD/bench
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ROWS=()

build() {
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target parser-cli make-pages memmem-extract pcre2-extract memchr-floor
}

# measure_group NAME COMMAND NAME COMMAND ...: each COMMAND (a string, run
# without a shell, output discarded) is timed in ROUNDS rounds that take the
# commands in turn, so that a change of load on the shared machine falls on
# all of them alike; the median wall time in seconds of all its runs goes into
# the variable MEDIAN_NAME.
measure_group() {
  local names=() commands=()
  while [ $# -gt 0 ]; do
    names+=("$1")
    commands+=("$2")
    shift 2
  done
  local round i per_round=$(((RUNS + ROUNDS - 1) / ROUNDS))
  for i in "${!names[@]}"; do : >"$WORK/${names[$i]}.times"; done
  for ((round = 0; round < ROUNDS; round++)); do
    hyperfine -N --style none --warmup "$WARMUP" --runs "$per_round" --export-json "$WORK/round.json" \
      -- "${commands[@]}" >/dev/null
    for i in "${!names[@]}"; do
      jq ".results[$i].times[]" "$WORK/round.json" >>"$WORK/${names[$i]}.times"
    done
  done
  for i in "${!names[@]}"; do
    printf -v "MEDIAN_${names[$i]}" '%s' \
      "$(sort -g "$WORK/${names[$i]}.times" | awk '{ t[NR] = $1 } END { print NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }')"
  done
}

# ratio_row TARGET CASE OURS PEER PEER_LABEL GOAL: ours / peer against GOAL,
# a maximum ratio ("-" for a row that only informs).
ratio_row() {
  local ours=MEDIAN_$3 peer=MEDIAN_$4
  ROWS+=("$1|$2|${!ours}|$5|${!peer}|$6")
}

# growth_row TARGET CASE LONG SHORT GOAL: time of the page twice as long over
# the time of the page, against GOAL.
growth_row() {
  local long=MEDIAN_$3 short=MEDIAN_$4
  ROWS+=("$1|$2|${!long}|same, half length|${!short}|$5")
}

# Target 1: parser-cli extract on mapped pages against the same extraction
# by four memmem calls a match and by PCRE2 with JIT, each a small program
# sharing parser-cli's file mapping and output path; memchr-floor maps the
# same files and reads each byte once, the least any of them can take.
target_extract() {
  "$BIN/make-pages" "$WORK/pages"
  sync
  local cli="$BUILD/cli/parser-cli extract" set dense=$WORK/pages/dense.html
  set=$(echo "$WORK"/pages/set/*.html)

  measure_group set_ours "$cli $set" set_memmem "$BIN/memmem-extract $set" \
    set_pcre2 "$BIN/pcre2-extract $set" set_floor "$BIN/memchr-floor $set"
  ratio_row 1 "set 50 MB (250 pages)" set_ours set_memmem "four memmem" 0.70
  ratio_row 1 "set 50 MB (250 pages)" set_ours set_pcre2 "PCRE2-JIT" 0.50
  ratio_row 1 "set 50 MB (250 pages)" set_floor set_memmem "floor / four memmem" -

  measure_group dense_ours "$cli $dense" dense_memmem "$BIN/memmem-extract $dense" \
    dense_pcre2 "$BIN/pcre2-extract $dense" dense_floor "$BIN/memchr-floor $dense"
  ratio_row 1 "dense 10 MB" dense_ours dense_memmem "four memmem" 0.50
  ratio_row 1 "dense 10 MB" dense_ours dense_pcre2 "PCRE2-JIT" 0.50
  ratio_row 1 "dense 10 MB" dense_floor dense_memmem "floor / four memmem" -

  local kind id
  for kind in query-repeated value-without-end ampersand-run quote-run q-run near-misses; do
    id=${kind//-/_}
    measure_group "${id}_16" "$cli $WORK/pages/adversarial/$kind-16m.html" \
      "${id}_32" "$cli $WORK/pages/adversarial/$kind-32m.html"
    growth_row 1 "$kind 32 MB" "${id}_32" "${id}_16" 2.20
  done
}

print_table() {
  printf '\nMachine: %s, %s cores\n' "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$(nproc)"
  printf 'Medians of %s runs in %s rounds; ratio = ours / peer.\n\n' "$RUNS" "$ROUNDS"
  printf '%-3s %-24s %10s  %-20s %10s %8s %8s  %s\n' "#" "case" "ours ms" "peer" "peer ms" "ratio" "goal" ""
  local row
  for row in "${ROWS[@]}"; do
    IFS='|' read -r target name ours peer_label peer goal <<<"$row"
    awk -v t="$target" -v n="$name" -v o="$ours" -v l="$peer_label" -v p="$peer" -v g="$goal" 'BEGIN {
      r = o / p
      verdict = g == "-" ? "" : (r <= g ? "met" : "NOT MET")
      goal = g == "-" ? "-" : sprintf("<= %.2f", g)
      printf "%-3s %-24s %10.2f  %-20s %10.2f %7.3fx %8s  %s\n", t, n, o * 1000, l, p * 1000, r, goal, verdict
    }'
  done
}

build
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${ALL_TARGETS[@]}")
for target in "${targets[@]}"; do
  "target_$target"
done
print_table
