#!/bin/sh
# Runs inside a fresh minimal Debian root, from the directory that holds the
# two packages: installs them as a user would, runs each program for a
# moment, removes them again and fails if anything is left behind.
#
#   in_root.sh VERSION
set -eu
version=$1
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 HOME=/tmp/home
mkdir -p "$HOME"

fail() {
  echo "in_root.sh: $*" >&2
  exit 1
}

# Every path on the root's file system, minus what changes on any apt run:
# apt's lists, downloads and logs, ldconfig's cache, and dpkg's and
# debconf's backup copies.
snapshot() {
  find / -xdev \( -path /proc -o -path /dev -o -path /sys -o -path /tmp -o -path /run \
    -o -path /var/cache/apt -o -path /var/lib/apt -o -path /var/log -o -path /var/cache/ldconfig \) \
    -prune -o -print |
    grep -v -e '^/var/lib/dpkg/[^/]*-old$' -e '^/var/cache/debconf/[^/]*-old$' |
    sort
}

apt-get update -qq
snapshot >/tmp/before
apt-get install -y -qq ./parser-cli_*.deb ./parser_*.deb >/tmp/install.log ||
  { cat /tmp/install.log >&2; fail "apt-get install failed"; }

printed=$(parser-cli --version | head -n 1)
[ "$printed" = "parser-cli $version" ] || fail "parser-cli --version printed '$printed'"

: >/tmp/site.out
parser-demo-site --port 0 >/tmp/site.out &
site=$!
trap 'kill "$site" 2>/dev/null || true' EXIT
port=
for _ in $(seq 50); do
  port=$(sed -n 's|^demo-site listening on http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' /tmp/site.out)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "parser-demo-site did not start"
parser-cli scrape --host "127.0.0.1:$port" --query кот --from 1 --to 2 --lf --quiet >/tmp/links ||
  fail "parser-cli scrape failed"
links=$(wc -l </tmp/links)
[ "$links" -gt 0 ] || fail "parser-cli scrape printed no links"
if grep -qv '^http://' /tmp/links; then fail "parser-cli scrape printed a line that is not a link"; fi
kill "$site"
wait "$site" 2>/dev/null || true
trap - EXIT
echo "in_root.sh: parser-cli scraped $links links from parser-demo-site"

# Still running after two seconds means it came up; timeout's 124 says so.
status=0
QT_QPA_PLATFORM=offscreen timeout 2 parser >/tmp/parser.log 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat /tmp/parser.log >&2; fail "parser ended with status $status"; }
echo "in_root.sh: parser started offscreen"

apt-get purge -y -qq --autoremove parser parser-cli >/tmp/purge.log ||
  { cat /tmp/purge.log >&2; fail "apt-get purge failed"; }
snapshot >/tmp/after
if ! diff /tmp/before /tmp/after >/tmp/left; then
  cat /tmp/left >&2
  fail "removing the packages left the file system changed"
fi
echo "in_root.sh: removed again, nothing left behind"
