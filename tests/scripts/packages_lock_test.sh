#!/usr/bin/env bash
# ensure_packages while another process holds one of apt's locks, as a
# boot-time upgrade does on a new machine: it says on standard error that it
# waits, waits, and installs once the lock is released.
#
# apt works in a private root whose dpkg status lists a package the machine
# does not have and whose source list is empty, so nothing is fetched and
# the system's own locks are never touched.
#
#   packages_lock_test.sh SOURCE_DIR HOLD_LOCK
set -euo pipefail
source_dir=$1
hold_lock=$2
# ensure_packages installs only as root.
[ "$(id -u)" -eq 0 ] || exit 77

work=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true; rm -rf "$work"' EXIT

fail() {
  echo "packages_lock_test: $*" >&2
  exit 1
}

probe=parser-lock-probe
root=$work/apt
mkdir -p "$root/lists/partial" "$root/cache/archives/partial" "$root/dpkg/updates" \
  "$root/dpkg/info" "$root/etc/sources.list.d" "$root/etc/preferences.d" "$root/etc/apt.conf.d"
: >"$root/etc/sources.list"
cat >"$root/dpkg/status" <<STATUS
Package: $probe
Status: install ok installed
Priority: optional
Section: misc
Maintainer: Nobody <nobody@localhost>
Architecture: all
Version: 1.0
Description: stands for a package to install
STATUS
cat >"$root/apt.conf" <<CONF
Dir::State "$root";
Dir::State::lists "$root/lists";
Dir::State::status "$root/dpkg/status";
Dir::Cache "$root/cache";
Dir::Etc::sourcelist "$root/etc/sources.list";
Dir::Etc::sourceparts "$root/etc/sources.list.d";
Dir::Etc::preferencesparts "$root/etc/preferences.d";
Dir::Etc::parts "$root/etc/apt.conf.d";
CONF
export APT_CONFIG=$root/apt.conf
if dpkg-query -W -f='${Status}' "$probe" 2>/dev/null | grep -q 'install ok installed'; then
  fail "$probe is installed on this machine"
fi

# wait_for TEXT FILE [PID]: waits until FILE holds TEXT, at most two
# minutes, and not after process PID has ended.
wait_for() {
  local _
  for _ in $(seq 1200); do
    grep -qF -- "$1" "$2" && return 0
    [ -z "${3:-}" ] || kill -0 "$3" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The lists' lock is held while apt-get update runs; dpkg's front-end lock
# while packages are installed.
for lock in lists/lock dpkg/lock-frontend; do
  rm -f "$work/release" && mkfifo "$work/release"
  : >"$work/held"
  "$hold_lock" "$root/$lock" <"$work/release" >"$work/held" &
  holder=$!
  exec 4>"$work/release"
  wait_for held "$work/held" "$holder" || fail "hold-lock did not take $lock"

  : >"$work/err"
  (. "$source_dir/scripts/packages.sh" && ensure_packages "$probe") >/dev/null 2>"$work/err" 4>&- &
  installer=$!
  if ! wait_for "Waiting up to 600 s for another apt-get or dpkg to release $root/$lock" "$work/err" "$installer"; then
    cat "$work/err" >&2
    fail "ensure_packages did not say that it waits for $lock"
  fi
  exec 4>&-
  wait "$holder" || true
  holder=
  status=0
  wait "$installer" || status=$?
  [ "$status" -eq 0 ] || { cat "$work/err" >&2; fail "ensure_packages failed while $lock was held (status $status)"; }
  echo "packages_lock_test: waited for $lock"
done
