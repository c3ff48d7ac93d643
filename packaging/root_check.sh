#!/usr/bin/env bash
# Installs the two packages into a clean minimal Debian root made for the
# test and runs in_root.sh there, which runs the autopkgtest smoke test. The
# root is built by mmdebstrap from the Debian mirrors this machine's apt
# uses (they may be the only way out) and kept as a tarball, so later runs
# only unpack it; the dependencies apt downloads are kept beside it. Needs
# root, and a machine that grants it a private mount namespace: where
# unshare is refused (an unprivileged container, a plain chroot) it says so
# in one line and does nothing.
#
#   packaging/root_check.sh DIR            DIR holds parser-cli_*.deb and parser_*.deb
#   PARSER_PACKAGING_CACHE=DIR ...         where the base root and downloads are
#                                          kept (default build/packaging-cache)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
debs=$(cd "$1" && pwd)
cache=${PARSER_PACKAGING_CACHE:-$here/../build/packaging-cache}
root=$here/../build/packaging-root

die() {
  echo "root_check.sh: $*" >&2
  exit 1
}

# The unpacked root is removed with rm -rf, which must never reach through a
# mount into this machine's own /proc or /dev.
remove_root() {
  if grep -qF " $(realpath -m "$root")/" /proc/self/mountinfo; then
    die "something is still mounted under $root"
  fi
  rm -rf "$root"
}

# The check's root is entered in namespaces of its own; the same request
# with nothing to run says whether this machine grants them.
if ! refusal=$(unshare --mount --propagation private --pid --fork -- true 2>&1); then
  echo "root_check.sh: skipped installing the packages into a clean root and running them there: this machine refuses unshare (${refusal//$'\n'/; })"
  exit 0
fi

mkdir -p "$cache/archives/partial"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# This machine's Debian entries, as "deb URI SUITE COMPONENT" lines; other
# vendors' sources are left out, their keys are not in the root.
debian_sources() {
  apt-cache policy | awk -v arch="$(dpkg --print-architecture)" '
    $1 ~ /^[0-9]+$/ && $2 ~ /:\/\// && $4 == arch && $5 == "Packages" { uri = $2; suite_component = $3; next }
    uri != "" && $1 == "release" {
      if ($2 ~ /(^|,)o=Debian(,|$)/) { split(suite_component, sc, "/"); print "deb " uri " " sc[1] " " sc[2] }
      uri = ""
    }' | sort -u
}
debian_sources >"$work/sources.list"
if [ ! -s "$work/sources.list" ]; then
  # apt-cache knows a source's origin only once its lists are downloaded.
  . "$here/../scripts/packages.sh"
  apt_get_update
  debian_sources >"$work/sources.list"
fi
[ -s "$work/sources.list" ] || die "this machine's apt has no Debian source"
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
include=()
if grep -q ' https://' "$work/sources.list"; then include=(--include=ca-certificates); fi

# Without Recommends, as minimal images are set up: the dependencies' own
# recommendations (systemd, D-Bus) would add files and users of their own
# that blur what the two packages leave behind. dpkg skips its fsync calls,
# which only matter to a root that must survive a power cut.
options=(--mode=root --variant=apt --format=tar "--aptopt=APT::Install-Recommends \"false\""
  --dpkgopt=force-unsafe-io "${include[@]}")
key=$(printf '%s\n' "$suite" "${options[@]}" | cat - "$work/sources.list" | sha256sum | cut -c1-16)
base="$cache/base-$key.tar"
# A month-old base still works, but each run would upgrade more of it.
find "$cache" -maxdepth 1 -name 'base-*.tar' -mtime +30 -delete
if [ ! -f "$base" ]; then
  echo "root_check.sh: making the base root from:" >&2
  cat "$work/sources.list" >&2
  find "$cache" -maxdepth 1 -name 'base-*.tar' -delete
  mmdebstrap --quiet "${options[@]}" "$suite" "$work/base.tar" "$work/sources.list"
  mv "$work/base.tar" "$base"
fi

remove_root
mkdir -p "$root"
tar -C "$root" -xf "$base"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/check"
cp "$debs"/parser-cli_*.deb "$debs"/parser_*.deb "$here/in_root.sh" "$here/../debian/tests/smoke" \
  "$root/tmp/check/"
# apt downloads as the unprivileged _apt user, which must be able to read them.
chmod -R a+rX "$root/tmp/check"

# A private mount and PID namespace: the mounts and every process started
# inside go away with it, however the check ends.
status=0
unshare --mount --propagation private --pid --fork -- sh -c '
  mount -t proc proc "$1/proc"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$1/dev/pts"
  mount --bind "$1/dev/pts/ptmx" "$1/dev/ptmx"
  mount --bind "$2" "$1/var/cache/apt/archives"
  exec chroot "$1" sh -c "cd /tmp/check && sh ./in_root.sh"
' sh "$root" "$cache/archives" || status=$?
remove_root
exit "$status"
