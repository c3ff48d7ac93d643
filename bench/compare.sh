#!/usr/bin/env bash
# Whole-process comparisons of the product with the tools a user would pick,
# run with hyperfine on this machine and printed as one table of ratios
# (median time of ours / median time of the peer; below 1 means ours is faster).
#
#   bench/compare.sh [TARGET...]      default: every target
#
# RUNS (default 30) is the number of timed runs per command, spread over
# ROUNDS (default 5) rounds with WARMUP (default 2) warm-up runs each. Pages are generated into a temporary
# directory and removed at the end; nothing is kept as data. Peak memory is
# the median of RSS_RUNS (default 9) runs under /usr/bin/time; the in-process
# list benchmark repeats each case APPEND_RUNS (default 5) times.
#
# Each target is a function target_NAME that measures with `measure_group` and adds
# rows with `ratio_row` / `growth_row`; add a function and its name to
# ALL_TARGETS to extend the table.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" hyperfine ripgrep curl jq time strace libpcre2-dev libbenchmark-dev \
  nginx-light aria2 wget sqlite3

ALL_TARGETS=(extract append scrape https start longrun archive download disk growth links shards)
RUNS=${RUNS:-30}
ROUNDS=${ROUNDS:-5}
WARMUP=${WARMUP:-2}
RSS_RUNS=${RSS_RUNS:-9}
APPEND_RUNS=${APPEND_RUNS:-5}
BUILD=build/bench
BIN=$BUILD/bench
WORK=$(mktemp -d)
SERVER_PID=
NGINX_PID=
SERVED=
cleanup() {
  local pid
  for pid in $SERVER_PID $NGINX_PID; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK" ${SERVED:+"$SERVED"}
}
trap cleanup EXIT
ROWS=()

# The programs each target runs, so that a run of some targets builds only
# theirs.
declare -A PROGRAMS=(
  [extract]="parser-cli make-pages memmem-extract pcre2-extract memchr-floor"
  [append]="append_bench"
  [scrape]="parser-cli demo-site"
  [https]="parser-cli demo-site"
  [start]="parser-start minimal-window"
  [longrun]="parser-cli demo-site"
  [archive]="archive_bench"
  [download]="parser-cli parser-cli-download"
  [disk]="parser-cli-download"
  [growth]="parser-cli-download"
  [links]="parser-cli-download"
)

# build TARGET...: the programs those targets run.
build() {
  local target programs=()
  for target in "$@"; do
    # Split into words on purpose: one program a word.
    programs+=(${PROGRAMS[$target]})
  done
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target "${programs[@]}"
}

# median_of FILE: the median of the numbers in FILE, one a line.
median_of() {
  sort -g "$1" | awk '{ t[NR] = $1 } END { print NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}

# split_pairs NAME COMMAND NAME COMMAND ...: into the caller's local arrays
# `names` and `commands`.
split_pairs() {
  while [ $# -gt 0 ]; do
    names+=("$1")
    commands+=("$2")
    shift 2
  done
}

# store_medians PREFIX EXT: for each of the caller's `names`, the median of
# the numbers in $WORK/NAME.EXT goes into the variable PREFIX_NAME.
store_medians() {
  local name
  for name in "${names[@]}"; do
    printf -v "$1_$name" '%s' "$(median_of "$WORK/$name.$2")"
  done
}

# measure_group NAME COMMAND NAME COMMAND ...: each COMMAND (a string, run
# without a shell, output discarded) is timed in ROUNDS rounds that take the
# commands in turn, so that a change of load on the shared machine falls on
# all of them alike; the median wall time in seconds of all its runs goes into
# the variable MEDIAN_NAME.
measure_group() {
  local names=() commands=()
  split_pairs "$@"
  local round i per_round=$(((RUNS + ROUNDS - 1) / ROUNDS))
  for i in "${!names[@]}"; do : >"$WORK/${names[$i]}.times"; done
  for ((round = 0; round < ROUNDS; round++)); do
    hyperfine -N --style none --warmup "$WARMUP" --runs "$per_round" --export-json "$WORK/round.json" \
      -- "${commands[@]}" >/dev/null
    for i in "${!names[@]}"; do
      jq ".results[$i].times[]" "$WORK/round.json" >>"$WORK/${names[$i]}.times"
    done
  done
  store_medians MEDIAN times
}

# measure_rss NAME COMMAND NAME COMMAND ...: the peak resident memory in KB
# of each COMMAND (run without a shell, output discarded), median of RSS_RUNS
# runs taken in turn, goes into the variable PEAK_NAME.
measure_rss() {
  local names=() commands=()
  split_pairs "$@"
  local - run i
  set -f
  for i in "${!names[@]}"; do : >"$WORK/${names[$i]}.rss"; done
  for ((run = 0; run < RSS_RUNS; run++)); do
    for i in "${!names[@]}"; do
      # The command string is split into words on purpose, as hyperfine -N does.
      /usr/bin/time -f %M -o "$WORK/rss.out" ${commands[$i]} >/dev/null 2>&1
      tail -n 1 "$WORK/rss.out" >>"$WORK/${names[$i]}.rss"
    done
  done
  store_medians PEAK rss
}

# ratio_row TARGET CASE OURS PEER PEER_LABEL GOAL: ours / peer against GOAL,
# a maximum ratio ("-" for a row that only informs).
ratio_row() {
  local ours=MEDIAN_$3 peer=MEDIAN_$4
  ROWS+=("$1|$2|${!ours}|$5|${!peer}|$6")
}

# memory_row TARGET CASE OURS PEER PEER_LABEL GOAL: peak memory of ours over
# that of the peer, against GOAL.
memory_row() {
  local ours=PEAK_$3 peer=PEAK_$4
  ROWS+=("$1|$2|${!ours}|$5|${!peer}|$6|KB")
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

# Target 2: appending to the window's list, in-process (bench/append_bench):
# 100,000 and 200,000 lines through the run's append operation on a shown
# window against QPlainTextEdit::appendPlainText on the same lines. Runs of
# the same work are only slowed by others on the machine, never sped up, so
# each figure is the fastest of APPEND_RUNS interleaved runs.
target_append() {
  if ! "$BIN/append_bench" --benchmark_repetitions="$APPEND_RUNS" --benchmark_out="$WORK/append.json" \
    --benchmark_out_format=json >"$WORK/append.txt" 2>&1; then
    cat "$WORK/append.txt" >&2
    return 1
  fi
  sed -n '/^Medians$/,$p' "$WORK/append.txt"
  # Into the MEDIAN_ variables the row functions read, though the fastest.
  local engine lines
  for engine in ours appendPlainText; do
    for lines in 100000 200000; do
      printf -v "MEDIAN_append_${engine}_${lines}" '%s' "$(jq -r --arg name "append/$engine/$lines/" \
        '.benchmarks[] | select(.run_type == "iteration" and (.name | startswith($name))) | .real_time / 1000' \
        "$WORK/append.json" | sort -g | head -n 1)"
    done
  done
  growth_row 2 "append 200k lines" append_ours_200000 append_ours_100000 2.20
  growth_row 2 "appendPlainText 200k" append_appendPlainText_200000 append_appendPlainText_100000 -
  ratio_row 2 "append 100k lines" append_ours_100000 append_appendPlainText_100000 "appendPlainText" 1.50
  ratio_row 2 "append 200k lines" append_ours_200000 append_appendPlainText_200000 "appendPlainText" 1.50
}

# start_site ARGS...: demo-site on a free loopback port; its port goes into
# SITE_PORT.
start_site() {
  "$BUILD/tools/demo_site/demo-site" --port 0 "$@" >"$WORK/site.out" &
  SERVER_PID=$!
  local tries
  SITE_PORT=
  for ((tries = 0; tries < 100 && ${#SITE_PORT} == 0; tries++)); do
    sleep 0.05
    SITE_PORT=$(sed -n '1s|^demo-site listening on http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' "$WORK/site.out")
  done
  if [ -z "$SITE_PORT" ]; then
    echo "compare.sh: demo-site did not start" >&2
    return 1
  fi
}

stop_site() {
  kill "$SERVER_PID"
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=
}

# Target 3: parser-cli scrape over 500 pages of about 200 KB from demo-site
# on loopback, against the pipeline a user would write: curl fetching the
# same URLs through its own [1-500] range (a connection per page: the site
# closes each one) into ripgrep printing the pattern's capture. "fetch only"
# is that curl alone. Peak memory of parser-cli for 500 pages over that for
# 100 pages: it holds one page at a time. Its minor page faults likewise:
# the page's buffer is reused, so they do not grow with the pages.
target_scrape() {
  start_site --last-page 500 --page-bytes 200000
  local port=$SITE_PORT

  local url="http://127.0.0.1:$port/search/?query=demo&p=[1-500]"
  printf '%s\n' "curl -s '$url' | rg -oa --multiline --multiline-dotall -r 'http://\$1' 'query=.*?&l=(.*?)&p=.*?\">'" \
    >"$WORK/pipeline.sh"
  local cli="$BUILD/cli/parser-cli scrape --delay 0 --quiet --host 127.0.0.1:$port --query demo --from 1 --to"
  local ours peer
  ours=$($cli 500 | tr -d '\r' | sha1sum)
  peer=$(bash "$WORK/pipeline.sh" | sha1sum)
  if [ "$ours" != "$peer" ]; then
    echo "compare.sh: parser-cli scrape and the pipeline print different links" >&2
    return 1
  fi

  measure_group scrape_ours "$cli 500" scrape_pipeline "bash $WORK/pipeline.sh" scrape_curl "curl -s $url"
  ratio_row 3 "scrape 500 pages" scrape_ours scrape_pipeline "curl piped to rg" 0.20
  ratio_row 3 "scrape 500 pages" scrape_ours scrape_curl "fetch only: curl" 1.00

  local pages
  for pages in 100 500; do
    printf -v "FAULTS_scrape_$pages" '%s' "$(/usr/bin/time -f %R $cli $pages 2>&1 >/dev/null | tail -n 1)"
  done
  ROWS+=("3|minor faults 500 pages|$FAULTS_scrape_500|same, 100 pages|$FAULTS_scrape_100|1.10|faults")

  measure_rss scrape_100 "$cli 100" scrape_500 "$cli 500" scrape_pipeline "bash $WORK/pipeline.sh"
  memory_row 3 "peak memory 500 pages" scrape_500 scrape_100 "same, 100 pages" 1.10
  memory_row 3 "peak memory 500 pages" scrape_500 scrape_pipeline "curl piped to rg" -
  stop_site
}

# Target 3b: the same scrape of 500 result pages of about 194 KB over HTTPS,
# from nginx on loopback with a certificate of a CA made here, against curl
# fetching the same pages with one connection a page (Connection: close), as
# ours makes; nginx's log tells how many handshakes were full ones
# ($ssl_session_reused "."). Peak memory against the same run over plain
# HTTP from the same nginx.
target_https() {
  start_site --last-page 1 --page-bytes 194000
  local dir=$WORK/https port tries
  mkdir -p "$dir/root" "$dir/nginx/temp"
  curl -s -o "$dir/root/page.html" "http://127.0.0.1:$SITE_PORT/search/?query=demo&p=1"
  stop_site
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench-ca -keyout "$dir/ca.key" \
    -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$dir/site.key" -out "$dir/site.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >"$dir/san.ext"
  openssl x509 -req -in "$dir/site.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
    -extfile "$dir/san.ext" -out "$dir/site.pem" 2>/dev/null
  for port in $(shuf -i 20000-60000 -n 20); do
    printf '%s\n' "daemon off; master_process off; worker_processes 1; pid $dir/nginx/nginx.pid;" \
      "events { worker_connections 1024; }" \
      "http { log_format tls '\$ssl_session_reused'; client_body_temp_path $dir/nginx/temp;" \
      "  server { listen 127.0.0.1:$port ssl; listen 127.0.0.1:$((port + 1));" \
      "    ssl_certificate $dir/site.pem; ssl_certificate_key $dir/site.key;" \
      "    ssl_session_cache shared:bench:1m; access_log $dir/access.log tls; root $dir/root;" \
      "    location / { default_type text/html; try_files /page.html =404; } } }" >"$dir/nginx/nginx.conf"
    nginx -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/nginx/error.log" &
    NGINX_PID=$!
    for tries in $(seq 50); do
      curl -sf --cacert "$dir/ca.pem" -o /dev/null "https://127.0.0.1:$port/search/" && break 2
      kill -0 "$NGINX_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=
  done
  if [ -z "$NGINX_PID" ]; then
    echo "compare.sh: nginx did not start" >&2
    return 1
  fi

  local cli="$BUILD/cli/parser-cli scrape --delay 0 --quiet --query demo --from 1 --to 500"
  local ours="$cli --host https://127.0.0.1:$port --ca-certificate $dir/ca.pem"
  local plain="$cli --host 127.0.0.1:$((port + 1))"
  local peer="curl -s --cacert $dir/ca.pem -H Connection:close https://127.0.0.1:$port/search/?query=demo&p=[1-500]"
  : >"$dir/access.log"
  local links full
  links=$($ours | wc -l)
  full=$(grep -c '^\.$' "$dir/access.log" || true)
  if [ "$links" -eq 0 ] || [ "$($plain | wc -l)" -ne "$links" ]; then
    echo "compare.sh: the https scrape found no links, or not those of the plain one" >&2
    return 1
  fi
  ROWS+=("3b|full TLS handshakes, 500 pages|$full|at most|1|1.00|count")

  measure_group https_ours "$ours" https_curl "$peer"
  ratio_row 3b "scrape 500 pages over https" https_ours https_curl "curl, a connection a page" 1.00
  measure_rss https_ours "$ours" https_plain "$plain"
  memory_row 3b "peak memory 500 pages over https" https_ours https_plain "same over http" 1.20
  kill "$NGINX_PID" 2>/dev/null || true
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=
}

# Target 4: start to the window's first paint on the offscreen platform.
# parser has no hook to quit by itself, so parser-start, a twin of its main()
# (same window, icon and title), quits after the first paint, as
# minimal-window does with one empty QWidget. "1142x656" is that empty
# window at the main window's size, which alone takes a good part.
target_start() {
  export QT_QPA_PLATFORM=offscreen
  local ours="$BIN/parser-start" minimal="$BIN/minimal-window" sized="$BIN/minimal-window 1142 656"
  measure_group start_ours "$ours" start_minimal "$minimal" start_sized "$sized"
  ratio_row 4 "start to first paint" start_ours start_minimal "empty window" 1.30
  ratio_row 4 "start to first paint" start_ours start_sized "empty, 1142x656" -
  measure_rss start_ours "$ours" start_minimal "$minimal" start_sized "$sized"
  memory_row 4 "peak memory at start" start_ours start_minimal "empty window" 1.30
  memory_row 4 "peak memory at start" start_ours start_sized "empty, 1142x656" -
}

# Target 5: long runs. The journal's cost: a 500-page scrape into a file in
# the build folder (its disk, not a memory file system) with --journal
# against the same run without it, as time added per page, and the
# fdatasync calls per page counted by strace. Memory: 100 queries of 100
# pages each against one query of 100 pages; --unique over 2 million links,
# and a resume of such a run.
target_longrun() {
  start_site --last-page 100000
  local dir=$BUILD/longrun-work
  mkdir -p "$dir"
  local cli="$BUILD/cli/parser-cli scrape --quiet --host 127.0.0.1:$SITE_PORT --query demo --from 1 --to 500"
  # Each timed run starts the journal anew: --journal on a finished run
  # would request nothing.
  printf '%s\n' "rm -f $dir/j.txt $dir/j.journal; exec $cli --output $dir/j.txt --journal $dir/j.journal" \
    >"$WORK/journal.sh"
  printf '%s\n' "rm -f $dir/p.txt; exec $cli --output $dir/p.txt" >"$WORK/plain.sh"
  measure_group journal_on "bash $WORK/journal.sh" journal_off "bash $WORK/plain.sh"
  ratio_row 5 "scrape 500 pages" journal_on journal_off "same, no journal" -
  LONGRUN_NOTES+=("journal: $(awk -v a="$MEDIAN_journal_on" -v b="$MEDIAN_journal_off" \
    'BEGIN { printf "%.3f ms added per page (goal <= 3 ms)", (a - b) * 1000 / 500 }')")
  rm -f "$dir/j.txt" "$dir/j.journal"
  strace -f -c -e trace=fdatasync -o "$WORK/strace.txt" $cli --output "$dir/j.txt" --journal "$dir/j.journal"
  LONGRUN_NOTES+=("journal: $(awk '$NF == "fdatasync" { printf "%.2f fdatasync calls per page (goal <= 2)", $4 / 500 }' \
    "$WORK/strace.txt")")

  local q
  for q in $(seq 1 100); do echo "query $q"; done >"$WORK/queries.txt"
  local many="$BUILD/cli/parser-cli scrape --quiet --host 127.0.0.1:$SITE_PORT --from 1 --to 100"
  measure_rss longrun_one "$many --query demo" longrun_many "$many --queries $WORK/queries.txt"
  memory_row 5 "peak memory 100x100 pages" longrun_many longrun_one "1 query x 100 pages" 1.10
  stop_site

  # --unique over 2 million links (2000 pages of 1000): the peak above the
  # same run without it, per distinct link; and a resume of its journal
  # with only the last record missing, against the uninterrupted run.
  start_site --last-page 100000 --links 1000 --page-bytes 100000
  local big="$BUILD/cli/parser-cli scrape --quiet --lf --host 127.0.0.1:$SITE_PORT --query demo --from 1 --to 2000"
  $big --unique --output "$dir/u.txt" --journal "$dir/u.journal"
  local distinct
  distinct=$(wc -l <"$dir/u.txt")
  # The journal names its output, so the resume writes the same file.
  head -n -1 "$dir/u.journal" >"$dir/u.journal.cut"
  cp "$dir/u.txt" "$dir/u.txt.whole"
  printf '%s\n' "cp $dir/u.journal.cut $dir/u.journal; cp $dir/u.txt.whole $dir/u.txt; exec $big --unique --output $dir/u.txt --journal $dir/u.journal" \
    >"$WORK/resume.sh"
  measure_rss unique_on "$big --unique" unique_off "$big" unique_resume "bash $WORK/resume.sh"
  LONGRUN_NOTES+=("--unique: $(awk -v a="$PEAK_unique_on" -v b="$PEAK_unique_off" -v n="$distinct" \
    'BEGIN { printf "%.1f bytes per distinct link over %d links (goal <= 40)", (a - b) * 1024 / n, n }')")
  memory_row 5 "peak memory resume --unique" unique_resume unique_on "uninterrupted" 1.20
  rm -rf "$dir"
  stop_site
}

# Target 6: the download archive, in-process (bench/archive_bench): 100,000
# Archive::Has calls on a 100,000-row archive that holds every URL, as a rerun
# over links all downloaded before makes them, against the same SELECT
# through SQLite's C API alone and against a hash set in memory (no file at
# all); and the 100,000 rows written through Add against one bare
# transaction. The files live in the build folder, on disk.
target_archive() {
  local dir=$BUILD/archive-work
  rm -rf "$dir"
  mkdir -p "$dir"
  "$BIN/archive_bench" "$dir" "$ROUNDS" >"$WORK/archive.txt"
  rm -rf "$dir"
  local name value
  while read -r name value; do
    printf -v "MEDIAN_$name" '%s' "$value"
  done < <(grep -E '^[a-z_]+ [0-9.]+$' "$WORK/archive.txt")
  ratio_row 6 "100k lookups, all known" has_ours has_bare "bare SQLite SELECT" 1.00
  ratio_row 6 "100k lookups, all known" has_ours has_set "hash set in memory" -
  ratio_row 6 "write 100k rows" fill_ours fill_bare "one bare transaction" -
  ARCHIVE_NOTES+=("archive: $(awk -v t="$MEDIAN_has_ours" \
    'BEGIN { printf "100,000 lookups in %.3f s (goal < 1 s for a rerun)", t }')")
}

# start_nginx ROOT STATE VAR [LOCATION]: nginx on a free loopback port
# serving ROOT (with LOCATION's directives for "/", if given), its pid in
# NGINX_PID and its port in the variable VAR.
start_nginx() {
  local root=$1 state=$2 location= free tries
  [ -n "${4:-}" ] && location="location / { $4 }"
  mkdir -p "$state/temp"
  for free in $(shuf -i 20000-60000 -n 20); do
    printf '%s\n' "daemon off; master_process off; worker_processes 1; pid $state/nginx.pid;" \
      "events { worker_connections 1024; }" \
      "http { access_log off; client_body_temp_path $state/temp; types { image/png png; }" \
      "  keepalive_requests 1000000; server { listen 127.0.0.1:$free; root $root; $location } }" \
      >"$state/nginx.conf"
    nginx -p "$state" -c "$state/nginx.conf" -e "$state/error.log" &
    NGINX_PID=$!
    for tries in $(seq 50); do
      curl -s -o /dev/null "http://127.0.0.1:$free/" && { printf -v "$3" '%s' "$free"; return 0; }
      kill -0 "$NGINX_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=
  done
  echo "compare.sh: nginx did not start" >&2
  exit 1
}

# stop_nginx: the one start_nginx started.
stop_nginx() {
  kill "$NGINX_PID" 2>/dev/null || true
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=
}

# make_pngs DIR N: pictures 00000.png ... of 20,000 bytes, each a PNG whole
# in its chunks (IHDR, one IDAT of bytes that differ with i, IEND), as the
# download's check wants.
make_pngs() {
  perl -MCompress::Zlib -e 'my ($dir, $n) = @ARGV;
    sub chunk { my ($type, $data) = @_; pack("N", length $data) . $type . $data . pack("N", crc32($type . $data)) }
    for my $i (0 .. $n - 1) {
      open(my $f, ">", sprintf("%s/%05d.png", $dir, $i)) or die "$dir: $!";
      print $f "\x89PNG\r\n\x1a\n" . chunk("IHDR", pack("NNCCCCC", 100, 50, 8, 2, 0, 0, 0))
        . chunk("IDAT", substr(pack("N*", map { $i * 7919 + $_ } 1 .. 4986), 0, 19943)) . chunk("IEND", "");
      close $f or die;
    }' "$1" "$2"
}

# spread NAME: "min / median / max" of the numbers in $WORK/NAME.times.
spread() {
  sort -g "$WORK/$1.times" | awk '{ t[NR] = $1 } END {
    m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "%.3f / %.3f / %.3f s", t[1], m, t[NR] }'
}

LONGRUN_NOTES=()
ARCHIVE_NOTES=()

# Target 7: parser-cli download of DOWNLOAD_PICTURES (default 10,000) pictures
# of 20 KB served by nginx on loopback (from /dev/shm when there is one), 4
# transfers at once (all to one host, so --per-host 4), into a folder in the
# build tree (its disk),
# against curl --parallel (the same engine with no checks, no renames, no
# archive), aria2c -j4, wget (one at a time), and a floor: the same files
# written from memory with a rename each. Then a rerun over an archive that
# holds 100,000 links, all of the list among them: it must take under a
# second and fetch nothing. DOWNLOAD_WORK names another folder for the
# files (/dev/shm: a memory file system, where the disk's own pace and the
# other loads on it drop out).
target_download() {
  local n=${DOWNLOAD_PICTURES:-10000} dir=${DOWNLOAD_WORK:-$PWD/$BUILD}/download-work
  # The server's files lie in memory when the machine has a memory file
  # system, so that its reads from a busy disk do not time the clients.
  local served=$dir
  if [ -d /dev/shm ]; then
    served=$(mktemp -d /dev/shm/compare-download.XXXXXX)
    SERVED=$served
  fi
  rm -rf "$dir"
  mkdir -p "$dir" "$served/root" "$served/nginx/temp"
  make_pngs "$served/root" "$n"
  local port
  start_nginx "$served/root" "$served/nginx" port
  seq -f "http://127.0.0.1:$port/%05g.png" 0 $((n - 1)) >"$dir/list.txt"
  sed 's/.*/url = "&"/' "$dir/list.txt" >"$dir/curl.cfg"
  local out=$dir/out cli=$BUILD/cli/parser-cli
  # Each timed run starts with no folder.
  printf '%s\n' "rm -rf $out; exec $cli download --quiet --jobs 4 --per-host 4 --input $dir/list.txt --dir $out" \
    >"$WORK/dl_ours.sh"
  printf '%s\n' "rm -rf $out; mkdir $out; exec curl -s --parallel --parallel-max 4 --output-dir $out --remote-name-all --config $dir/curl.cfg" \
    >"$WORK/dl_curl.sh"
  printf '%s\n' "rm -rf $out; exec aria2c -q -j 4 -d $out -i $dir/list.txt" >"$WORK/dl_aria2.sh"
  printf '%s\n' "rm -rf $out; exec wget -q -P $out -i $dir/list.txt" >"$WORK/dl_wget.sh"
  # The floor: one 20 KB buffer, numbered per file, written and renamed.
  printf '%s\n' 'my ($dir, $n) = @ARGV; my $buf = "\x89PNG\r\n\x1a\n" . ("x" x 19992);
    for my $i (0 .. $n - 1) {
      my $name = sprintf("%05d.png", $i);
      substr($buf, 8, 5) = sprintf("%05d", $i);
      open(my $f, ">", "$dir/.$name") or die "$dir/.$name: $!";
      print $f $buf;
      close $f or die;
      rename("$dir/.$name", "$dir/$name") or die;
    }' >"$WORK/floor.pl"
  printf '%s\n' "rm -rf $out; mkdir $out; exec perl $WORK/floor.pl $out $n" >"$WORK/dl_floor.sh"
  bash "$WORK/dl_ours.sh"
  local saved
  saved=$(find "$out" -name '*.png' | wc -l)
  if [ "$saved" -ne "$n" ]; then
    echo "compare.sh: parser-cli download saved $saved of $n pictures" >&2
    return 1
  fi
  measure_group dl_ours "bash $WORK/dl_ours.sh" dl_curl "bash $WORK/dl_curl.sh" dl_aria2 "bash $WORK/dl_aria2.sh" \
    dl_wget "bash $WORK/dl_wget.sh" dl_floor "bash $WORK/dl_floor.sh"
  ratio_row 7 "download $n pictures" dl_ours dl_curl "curl --parallel" 0.75
  ratio_row 7 "download $n pictures" dl_ours dl_aria2 "aria2c -j4" 0.20
  ratio_row 7 "download $n pictures" dl_ours dl_wget "wget -i" -
  ratio_row 7 "download $n pictures" dl_ours dl_floor "write+rename floor" 2.00
  measure_rss dl_ours "bash $WORK/dl_ours.sh" dl_curl "bash $WORK/dl_curl.sh" dl_aria2 "bash $WORK/dl_aria2.sh"
  memory_row 7 "peak memory, download" dl_ours dl_curl "curl --parallel" 1.00
  memory_row 7 "peak memory, download" dl_ours dl_aria2 "aria2c -j4" -

  # The archive of a finished run, grown to 100,000 rows with links that are
  # not in the list.
  local archive=$dir/archive.db
  rm -rf "$out"
  "$cli" download --quiet --per-host 4 --input "$dir/list.txt" --dir "$out" --archive "$archive"
  sqlite3 "$archive" "WITH RECURSIVE k(i) AS (SELECT $n UNION ALL SELECT i + 1 FROM k WHERE i < 99999)
    INSERT INTO downloads SELECT 'http://other.example/' || i || '.png', i || '.png', 20000, '', 0, 'saved' FROM k"
  rm -rf "$out"
  measure_group dl_rerun "$cli download --quiet --input $dir/list.txt --dir $out --archive $archive"
  local fetched=0
  [ -d "$out" ] && fetched=$(find "$out" -type f | wc -l)
  DOWNLOAD_NOTES+=("rerun over $(sqlite3 "$archive" 'SELECT count(*) FROM downloads') archived links: $(awk -v t="$MEDIAN_dl_rerun" 'BEGIN { printf "%.3f s (goal < 1 s)", t }'), $fetched files fetched (goal 0)")
  stop_nginx
  rm -rf "$dir" "$served"
}

# Target 9: past one machine. 4,000 pictures of 20 KB from nginx on four
# loopback addresses (one host a shard): WebDataset tars against files of
# their own; four shards at once (one transfer each) against one run of four
# transfers; and merging four shard archives of 250,000 and of 1,000,000 rows.
target_shards() {
  local n=${SHARD_PICTURES:-4000} dir=$PWD/$BUILD/shards-work
  rm -rf "$dir"
  mkdir -p "$dir/root" "$dir/nginx/temp"
  # Picture i: a whole 100x66 PNG (stored, so about 20 KB) whose pixels
  # differ with i, as the download keeps only whole pictures.
  perl -MCompress::Zlib -e 'my ($dir, $n) = @ARGV;
    sub chunk { my ($type, $data) = @_; pack("N", length $data) . $type . $data . pack("N", crc32($type . $data)) }
    for my $i (0 .. $n - 1) {
      my $raw = join "", map { "\0" . pack("N*", map { $i * 7919 + $_ } 1 .. 75) } 1 .. 66;
      open(my $f, ">", sprintf("%s/%05d.png", $dir, $i)) or die "$dir: $!";
      print $f "\x89PNG\r\n\x1a\n" . chunk("IHDR", pack("NNCCCCC", 100, 66, 8, 2, 0, 0, 0))
        . chunk("IDAT", compress($raw, 0)) . chunk("IEND", "");
      close $f or die;
    }' "$dir/root" "$n"
  local port tries address
  for port in $(shuf -i 20000-60000 -n 20); do
    printf '%s\n' "daemon off; master_process off; worker_processes 1; pid $dir/nginx/nginx.pid;" \
      "events { worker_connections 1024; }" \
      "http { access_log off; client_body_temp_path $dir/nginx/temp; types { image/png png; }" \
      "  keepalive_requests 1000000; server { root $dir/root;" \
      "  listen 127.0.0.41:$port; listen 127.0.0.42:$port; listen 127.0.0.43:$port; listen 127.0.0.44:$port; } }" \
      >"$dir/nginx/nginx.conf"
    nginx -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/nginx/error.log" &
    NGINX_PID=$!
    for tries in $(seq 50); do
      curl -sf -o /dev/null "http://127.0.0.44:$port/00000.png" && break 2
      kill -0 "$NGINX_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=
  done
  [ -n "$NGINX_PID" ] || { echo "compare.sh: nginx did not start" >&2; exit 1; }
  # These four addresses hash to the four shards of 4, one each.
  for ((i = 0; i < n; i++)); do
    printf 'http://127.0.0.%d:%d/%05d.png\n' $((41 + i % 4)) "$port" "$i"
  done >"$dir/list.txt"
  local out=$dir/out cli=$BUILD/cli/parser-cli
  printf '%s\n' "rm -rf $out; exec $cli download --quiet --jobs 4 --per-host 1 --input $dir/list.txt --dir $out" \
    >"$WORK/sh_files.sh"
  printf '%s\n' "rm -rf $out; exec $cli download --quiet --jobs 4 --per-host 1 --input $dir/list.txt --dir $out --output-format webdataset" \
    >"$WORK/sh_wds.sh"
  printf '%s\n' "rm -rf $out; mkdir $out; exec parallel --will-cite $cli download --quiet --jobs 1 --per-host 1 --input $dir/list.txt --dir $out/{} --shard {}/4 ::: 0 1 2 3" \
    >"$WORK/sh_four.sh"
  measure_group sh_files "bash $WORK/sh_files.sh" sh_wds "bash $WORK/sh_wds.sh" sh_four "bash $WORK/sh_four.sh"
  ratio_row 8 "WebDataset $n pictures" sh_wds sh_files "files mode" 0.70
  ratio_row 8 "4 shards at once" sh_four sh_files "one run, --jobs 4" 1.15
  measure_rss sh_wds "bash $WORK/sh_wds.sh" sh_files "bash $WORK/sh_files.sh"
  memory_row 8 "peak memory, WebDataset" sh_wds sh_files "files mode" 1.10
  kill "$NGINX_PID" 2>/dev/null || true
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=

  local rows k layout="PRAGMA journal_mode = WAL; CREATE TABLE downloads(url TEXT PRIMARY KEY NOT NULL,
    file TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL, time INTEGER NOT NULL,
    outcome TEXT NOT NULL CHECK (outcome IN ('saved', 'not a picture', 'failed'))) WITHOUT ROWID;
    PRAGMA user_version = 1;"
  for rows in 250000 1000000; do
    for k in 0 1 2 3; do
      sqlite3 "$dir/s$k-$rows.db" "$layout" >/dev/null
      sqlite3 "$dir/s$k-$rows.db" "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < $rows)
        INSERT INTO downloads SELECT 'http://h$k.example/pics/' || i || '.jpg', 'img' || i || '-0123456789ab.jpg',
        20000 + i % 1000, hex(randomblob(32)), 1700000000 + i, 'saved' FROM c"
    done
    printf '%s\n' "rm -f $dir/out-$rows.db*; exec $cli archive merge --quiet $dir/out-$rows.db $dir/s0-$rows.db $dir/s1-$rows.db $dir/s2-$rows.db $dir/s3-$rows.db" \
      >"$WORK/merge_$rows.sh"
  done
  local saved_runs=$RUNS saved_rounds=$ROUNDS saved_warmup=$WARMUP
  RUNS=${MERGE_RUNS:-3} ROUNDS=1 WARMUP=0
  measure_group merge_1m "bash $WORK/merge_1000000.sh" merge_250k "bash $WORK/merge_250000.sh"
  RUNS=$saved_runs ROUNDS=$saved_rounds WARMUP=$saved_warmup
  ratio_row 8 "merge 4 x 1,000,000 rows" merge_1m merge_250k "4 x 250,000 rows" 4.50
  rm -rf "$dir"
}

DOWNLOAD_NOTES=()

# Target 7b: the same download where the disk decides: nginx serves
# DOWNLOAD_PICTURES (default 4,000) pictures of 20 KB from a folder of the
# build tree, and parser-cli download --jobs 4 --per-host 4 and curl -Z
# --parallel-max 4 write into another there. Each run starts from a folder
# removed and a `sync` (not timed): removing a synced folder on a disk
# mounted with `discard` makes the next journal commits wait for the
# trims, and curl's unsynced files would otherwise be written back during
# the next run. The two take turns, DISK_RUNS (default 12) runs each;
# printed as min / median / max of the wall time and the median ratio.
target_disk() {
  local n=${DOWNLOAD_PICTURES:-4000} dir=$PWD/$BUILD/disk-work runs=${DISK_RUNS:-12}
  rm -rf "$dir"
  mkdir -p "$dir/root"
  make_pngs "$dir/root" "$n"
  local port
  start_nginx "$dir/root" "$dir/nginx" port
  seq -f "http://127.0.0.1:$port/%05g.png" 0 $((n - 1)) >"$dir/list.txt"
  sed 's/.*/url = "&"/' "$dir/list.txt" >"$dir/curl.cfg"
  local out=$dir/out
  local -A cmd=(
    [disk_ours]="$BUILD/cli/parser-cli-download --quiet --jobs 4 --per-host 4 --input $dir/list.txt --dir $out"
    [disk_curl]="curl -s -Z --parallel-max 4 --output-dir $out --remote-name-all --config $dir/curl.cfg"
  )
  local run name
  : >"$WORK/disk_ours.times"
  : >"$WORK/disk_curl.times"
  for ((run = 0; run < runs; run++)); do
    for name in disk_ours disk_curl; do
      rm -rf "$out"
      mkdir "$out"
      sync
      # Split into words on purpose, as hyperfine -N does.
      /usr/bin/time -f %e -o "$WORK/time.out" ${cmd[$name]} >/dev/null 2>&1
      tail -n 1 "$WORK/time.out" >>"$WORK/$name.times"
      [ "$(find "$out" -name '*.png' | wc -l)" -eq "$n" ] || { echo "compare.sh: $name saved too few" >&2; return 1; }
    done
  done
  MEDIAN_disk_ours=$(median_of "$WORK/disk_ours.times")
  MEDIAN_disk_curl=$(median_of "$WORK/disk_curl.times")
  ratio_row 7b "download $n, disk" disk_ours disk_curl "curl -Z" 1.00
  DOWNLOAD_NOTES+=("disk, $runs runs each, min / median / max: ours $(spread disk_ours), curl $(spread disk_curl)")
  stop_nginx
  rm -rf "$dir"
}

# Target 7c: the download's peak memory as its work grows: small pictures
# (one 257-byte PNG under every name, nginx from /dev/shm, files written to
# /dev/shm) 10,000 and 100,000 of them; then 100,000 and 800,000 links to a
# closed loopback port, all refused (--retries 0). Memory must grow only with
# the distinct links met: the seen-links table, a few bytes each.
target_growth() {
  local dir=/dev/shm/compare-growth.$$ cli=$BUILD/cli/parser-cli-download
  SERVED=$dir
  mkdir -p "$dir/root"
  perl -MCompress::Zlib -e 'sub chunk { my ($type, $data) = @_; pack("N", length $data) . $type . $data . pack("N", crc32($type . $data)) }
    open(my $f, ">", "$ARGV[0]/p.png") or die; print $f "\x89PNG\r\n\x1a\n" . chunk("IHDR", pack("NNCCCCC", 10, 5, 8, 2, 0, 0, 0))
      . chunk("IDAT", "x" x 200) . chunk("IEND", ""); close $f or die' "$dir/root"
  local port n
  start_nginx "$dir/root" "$dir/nginx" port "try_files /p.png =404;"
  local -A cmd=()
  for n in 10000 100000; do
    seq -f "http://127.0.0.1:$port/%g.png" 0 $((n - 1)) >"$dir/pictures-$n.txt"
    cmd[growth_p$n]="$cli --quiet --jobs 4 --per-host 4 --input $dir/pictures-$n.txt --dir $dir/out"
  done
  # Port 9 (discard) on loopback: nothing listens there on a machine like this.
  for n in 100000 800000; do
    seq -f "http://127.0.0.1:9/%g.png" 0 $((n - 1)) >"$dir/refused-$n.txt"
    cmd[growth_r$n]="$cli --quiet --retries 0 --jobs 4 --per-host 4 --input $dir/refused-$n.txt --dir $dir/out"
  done
  # The folder is removed outside the measured command: rm of 100,000 files
  # takes more memory than the download.
  local run name names=(growth_p10000 growth_p100000 growth_r100000 growth_r800000)
  for name in "${names[@]}"; do : >"$WORK/$name.rss"; done
  for ((run = 0; run < RSS_RUNS; run++)); do
    for name in "${names[@]}"; do
      rm -rf "$dir/out"
      # Split into words on purpose; refused links make it exit 1.
      /usr/bin/time -f %M -o "$WORK/rss.out" ${cmd[$name]} >/dev/null 2>&1 || true
      tail -n 1 "$WORK/rss.out" >>"$WORK/$name.rss"
    done
  done
  store_medians PEAK rss
  memory_row 7c "peak, 100,000 pictures" growth_p100000 growth_p10000 "10,000 pictures" 1.10
  memory_row 7c "peak, 800,000 refused" growth_r800000 growth_r100000 "100,000 refused" -
  DOWNLOAD_NOTES+=("growth: $(awk -v a="$PEAK_growth_p10000" -v b="$PEAK_growth_p100000" 'BEGIN { printf "%.1f", (b - a) * 1024 / 90000 }') bytes a picture from 10,000 to 100,000, $(awk -v a="$PEAK_growth_r100000" -v b="$PEAK_growth_r800000" 'BEGIN { printf "%.1f", (b - a) * 1024 / 700000 }') bytes a refused link from 100,000 to 800,000 (goal <= 8)")
  stop_nginx
  rm -rf "$dir"
}

# Target 8: what the links a download has met cost, through the real
# program: the peak memory of parser-cli-download --dry-run fed 10 million
# distinct links, and 1 GB of them, over the same program fed none. The
# links, 43 bytes and a line end each, are made on the fly into a pipe, so
# nothing is kept on disk. One run each: the figure hardly varies, and the
# larger run takes minutes.
target_links() {
  local cli=$BUILD/cli/parser-cli-download dir=$WORK/links-dir
  local generate='printf("http://img.example.org/pics/%011d.jpg\n", $_) for 1 .. $ARGV[0]'
  /usr/bin/time -f %M -o "$WORK/rss.out" "$cli" --dry-run --dir "$dir" --input /dev/null >/dev/null
  local none n peak
  none=$(tail -n 1 "$WORK/rss.out")
  for n in 10000000 $((1000000000 / 44)); do
    perl -e "$generate" "$n" | /usr/bin/time -f %M -o "$WORK/rss.out" "$cli" --dry-run --dir "$dir" --input - >/dev/null
    peak=$(tail -n 1 "$WORK/rss.out")
    LINKS_NOTES+=("$(awk -v n="$n" -v p="$peak" -v e="$none" 'BEGIN {
      printf "%d distinct links (%.2f GB): peak %.1f MB, %.2f bytes a link over the run fed none (%.1f MB)", \
        n, n * 44 / 1e9, p / 1024, (p - e) * 1024 / n, e / 1024
      if (n >= 20000000) printf "; goal <= 150 MB: %s", p / 1024 <= 150 ? "met" : "NOT MET"
      else printf "; goal <= 12 bytes a link: %s", (p - e) * 1024 / n <= 12 ? "met" : "NOT MET"
    }')")
  done
}

LINKS_NOTES=()

print_table() {
  printf '\nMachine: %s, %s cores\n' "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$(nproc)"
  printf 'Times: medians of %s runs in %s rounds (list append: fastest of %s runs);\n' "$RUNS" "$ROUNDS" "$APPEND_RUNS"
  printf 'peak memory: median of %s runs. Ratio = ours / peer.\n\n' "$RSS_RUNS"
  printf '%-3s %-24s %12s  %-20s %12s %8s %8s  %s\n' "#" "case" "ours" "peer" "peer" "ratio" "goal" ""
  local row
  for row in "${ROWS[@]}"; do
    IFS='|' read -r target name ours peer_label peer goal unit <<<"$row"
    awk -v t="$target" -v n="$name" -v o="$ours" -v l="$peer_label" -v p="$peer" -v g="$goal" -v u="$unit" 'BEGIN {
      r = o / p
      verdict = g == "-" ? "" : (r <= g ? "met" : "NOT MET")
      goal = g == "-" ? "-" : sprintf("<= %.2f", g)
      if (u == "KB") {
        o = sprintf("%.1f MB", o / 1024)
        p = sprintf("%.1f MB", p / 1024)
      } else if (u == "faults" || u == "count") {
        o = sprintf("%d", o)
        p = sprintf("%d", p)
      } else {
        o = sprintf("%.2f ms", o * 1000)
        p = sprintf("%.2f ms", p * 1000)
      }
      printf "%-3s %-24s %12s  %-20s %12s %7.3fx %8s  %s\n", t, n, o, l, p, r, goal, verdict
    }'
  done
  local note
  for note in "${LONGRUN_NOTES[@]}"; do printf '5   %s\n' "$note"; done
  for note in "${ARCHIVE_NOTES[@]}"; do printf '6   %s\n' "$note"; done
  for note in "${DOWNLOAD_NOTES[@]}"; do printf '7   %s\n' "$note"; done
  for note in "${LINKS_NOTES[@]}"; do printf '8   %s\n' "$note"; done
}

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${ALL_TARGETS[@]}")
build "${targets[@]}"
for target in "${targets[@]}"; do
  "target_$target"
done
print_table
