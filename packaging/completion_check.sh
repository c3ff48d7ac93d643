#!/usr/bin/env bash
# Drives parser-cli's bash completion the way bash does: each row is a
# command line with the cursor at its end, and the words it must offer.
#
#   packaging/completion_check.sh COMPLETION_FILE
set -uo pipefail
. /usr/share/bash-completion/bash_completion
. "$1"

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
mkdir "$files/saved"
touch "$files/queries.txt"
cd "$files"

failed=0
expect() {
  local line=$1 expected=$2
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _parser_cli parser-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local offered
  offered=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [ "$offered" != "$expected" ]; then
    echo "completion_check.sh: '$line' offers '$offered', not '$expected'" >&2
    failed=1
  fi
}

expect "parser-cli " "--help --version archive download extract scrape"
expect "parser-cli sc" "scrape"
expect "parser-cli scrape --qu" "--queries --query --quiet"
expect "parser-cli scrape --query cat --d" "--delay --dry-run"
expect "parser-cli scrape --format " "jsonl lines"
expect "parser-cli scrape --format j" "jsonl"
expect "parser-cli scrape --from " ""
expect "parser-cli scrape --m" "--max-time"
expect "parser-cli scrape --pr" "--proxy --proxy-file"
expect "parser-cli scrape --no" "--no-proxy"
expect "parser-cli scrape --stop-o" "--stop-on-block"
expect "parser-cli scrape --keep-odd-pages " "saved"
expect "parser-cli scrape --proxy " ""
expect "parser-cli scrape --max-time " ""
expect "parser-cli scrape --queries q" "queries.txt"
expect "parser-cli scrape --output " "queries.txt saved"
expect "parser-cli scrape --proxy-file q" "queries.txt"
expect "parser-cli download --ma" "--max-size --max-time"
expect "parser-cli download --no" "--no-proxy"
expect "parser-cli download --no-proxy " ""
expect "parser-cli download --dir " "saved"
expect "parser-cli download --input q" "queries.txt"
expect "parser-cli download --output-format " "files webdataset"
expect "parser-cli download --sh" "--shard --shard-count --shard-size"
expect "parser-cli download --ig" "--ignore-opt-out --ignore-robots"
expect "parser-cli download --user-agent " ""
expect "parser-cli scrape --ro" "--robots"
expect "parser-cli scrape --sh" "--shard --shard-count"
expect "parser-cli archive " "merge stats"
expect "parser-cli archive merge q" "queries.txt"
expect "parser-cli extract --" "--lf"
expect "parser-cli extract s" "saved"
exit "$failed"
