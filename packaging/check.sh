#!/usr/bin/env bash
# Builds the two Debian packages and checks them as a user meets them: the
# desktop entry and metainfo validators, lintian, the hand-written man pages
# and the completions against --help, then an install into a clean minimal
# Debian root (root_check.sh). Needs root; ./test runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "check.sh: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || die "needs root (it makes and enters a Debian root)"
started=$SECONDS

# Two checks in one checkout would share build/deb and the unpacked root.
mkdir -p build
exec 9>build/packaging-check.lock
flock 9

# CPack leaves earlier versions' packages beside the new ones.
rm -f build/deb/*.deb
mkdir -p build/deb
if ! cmake --workflow --preset deb >build/deb/workflow.log 2>&1; then
  cat build/deb/workflow.log >&2
  die "cmake --workflow --preset deb failed"
fi
debs=(build/deb/parser-cli_*.deb build/deb/parser_*.deb)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || die "cpack made no $deb"
  echo "== $(basename "$deb"): $(stat -c %s "$deb") bytes"
  dpkg-deb -f "$deb" Depends Recommends Installed-Size
done

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$tree"; done

# desktop-file-validate exits 0 even on errors: any output is a failure.
for desktop in "$tree"/usr/share/applications/*.desktop; do
  report=$(desktop-file-validate "$desktop" 2>&1)
  [ -z "$report" ] || die "desktop-file-validate $(basename "$desktop"):"$'\n'"$report"
  echo "== desktop-file-validate $(basename "$desktop"): no output"
done
for metainfo in "$tree"/usr/share/metainfo/*.metainfo.xml; do
  echo "== appstreamcli validate --no-net $(basename "$metainfo")"
  appstreamcli validate --no-net "$metainfo"
done

echo "== lintian"
lintian --allow-root --fail-on error,warning --display-info "${debs[@]}"
echo "== lintian: no error, no warning"

# Each option that --help names must be in the page written by hand, and
# in both completions of parser-cli, whose page help2man makes from --help.
expect_options() {
  local what=$1 text=$2 help option
  shift 2
  # A program that does not know --help may start its work instead.
  help=$(timeout 10 "$@" --help) || die "$* --help failed"
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -qF -- "$option" <<<"$text" || die "$what does not mention $option"
  done
}
bin=$tree/usr/bin
man1=$tree/usr/share/man/man1
expect_options parser.1 "$(zcat "$man1/parser.1.gz" | sed 's/\\-/-/g')" \
  env QT_QPA_PLATFORM=offscreen "$bin/parser"
expect_options parser-demo-site.1 "$(zcat "$man1/parser-demo-site.1.gz" | sed 's/\\-/-/g')" \
  "$bin/parser-demo-site"
expect_options "the bash completion" "$(cat "$tree"/usr/share/bash-completion/completions/parser-cli)" \
  "$bin/parser-cli"
expect_options "the zsh completion" "$(cat "$tree"/usr/share/zsh/vendor-completions/_parser-cli)" \
  "$bin/parser-cli"
packaging/completion_check.sh "$tree/usr/share/bash-completion/completions/parser-cli"
echo "== man pages and completions name every option of --help"

echo "== checked in $((SECONDS - started)) s; installing into a clean root"
root_started=$SECONDS
packaging/root_check.sh build/deb
echo "== packaging check: $((SECONDS - started)) s (the clean root: $((SECONDS - root_started)) s)"
