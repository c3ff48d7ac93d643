#!/usr/bin/env bash
# Installs the two packages into a clean minimal Debian root made for the
# test and runs in_root.sh there, which runs the autopkgtest smoke test. The
# root comes from debian_root.sh; the dependencies apt downloads are kept
# beside it. Needs root, and a machine that grants it a private mount
# namespace: where unshare is refused (an unprivileged container, a plain
# chroot) it says so in one line and does nothing.
#
#   packaging/root_check.sh DIR            DIR holds parser-cli_*.deb and parser_*.deb
#   packaging/root_check.sh --prepare      only makes the base root when there is none
#   PARSER_PACKAGING_CACHE=DIR ...         where the base root and downloads are
#                                          kept (default build/packaging-cache)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prepare=false
if [ "$1" = --prepare ]; then
  prepare=true
else
  debs=$(cd "$1" && pwd)
fi
cache=${PARSER_PACKAGING_CACHE:-$here/../build/packaging-cache}
root=$here/../build/packaging-root
. "$here/../scripts/packages.sh"
. "$here/debian_root.sh"

die() {
  echo "root_check.sh: $*" >&2
  exit 1
}

if ! refusal=$(unshare_refusal); then
  echo "root_check.sh: skipped installing the packages into a clean root and running them there: this machine refuses unshare ($refusal)"
  exit 0
fi

# Without Recommends, as minimal images are set up: the dependencies' own
# recommendations (systemd, D-Bus) would add files and users of their own
# that blur what the two packages leave behind.
base=$(base_root "$cache" base --variant=apt "--aptopt=APT::Install-Recommends \"false\"") ||
  die "could not make the base root"
if $prepare; then exit 0; fi

unpack_root "$base" "$root" || die "could not unpack the base root"
mkdir -p "$root/tmp/check"
cp "$debs"/parser-cli_*.deb "$debs"/parser_*.deb "$here/in_root.sh" "$here/../debian/tests/smoke" \
  "$root/tmp/check/"
# apt downloads as the unprivileged _apt user, which must be able to read them.
chmod -R a+rX "$root/tmp/check"

status=0
in_root "$root" "$cache/archives" /var/cache/apt/archives "cd /tmp/check && sh ./in_root.sh" || status=$?
remove_root "$root" || die "could not remove $root"
exit "$status"
