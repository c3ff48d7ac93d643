#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a
# bounded time. New inputs go to a work corpus in the build tree; the
# committed seeds in fuzz/corpus/ are only read.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     default: 30 s, every target
#   FUZZ_BUILD_DIR=build/fuzzx fuzz/run.sh 600 http_response
#
# A crash leaves its input in <build>/artifacts/; once the fault is fixed,
# copy it into fuzz/corpus/<target>/ so ctest replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(http_response link_matcher str_to_int query_encoding robots_txt)
build="${FUZZ_BUILD_DIR:-build/fuzz}"

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

# Every limit is on what the fuzzer itself may use: a single allocation
# above 64 MB means a buffer was sized from a number in the input.
limits=(-rss_limit_mb=1024 -malloc_limit_mb=64 -timeout=10)
declare -A extra=(
  [http_response]="-max_len=40000"   # room for a line over the 16384-byte limit
  [link_matcher]="-max_len=4096"
  [str_to_int]="-max_len=64"
  [query_encoding]="-max_len=4096"
  [robots_txt]="-max_len=4096"
)

mkdir -p "$build/artifacts" "$build/logs"
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  log="$build/logs/$t.log"
  mkdir -p "$work"
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  # shellcheck disable=SC2086
  if ! "$build/fuzz/fuzz_$t" "${limits[@]}" ${extra[$t]:-} "${dict[@]}" \
      -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$t failed; its input is in $build/artifacts/, the whole log in $log" >&2
    exit 1
  fi
  # The last status line carries the coverage, the final stats the runs.
  cov=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [^ ]+')
  runs=$(grep -oE 'number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$')
  echo "fuzz_$t: ${seconds} s, $runs runs, $cov"
done
