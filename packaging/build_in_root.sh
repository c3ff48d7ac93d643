#!/usr/bin/env bash
# Builds the source package and its binaries with dpkg-buildpackage in a
# clean minimal Debian root that holds build-essential and the Build-Depends
# of debian/control and nothing else, as Debian's own builders do: a header
# or a package that the build uses but does not name stops it here, where a
# developer's machine would have it anyway. The Build-Depends marked
# <!nocheck> are in it too, so the test programs are built (not run). The
# root comes from debian_root.sh, made again whenever the Build-Depends
# change. Needs root and a machine that grants unshare.
#
#   packaging/build_in_root.sh DIR/parser-VERSION   the packages are written to DIR
#   packaging/build_in_root.sh --prepare TREE       only makes the root (from TREE's
#                                                   debian/control) when there is none
#   PARSER_PACKAGING_CACHE=DIR ...                  where the root and downloads are
#                                                   kept (default build/packaging-cache)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prepare=false
if [ "$1" = --prepare ]; then
  prepare=true
  shift
fi
tree=$(cd "$1" && pwd)
cache=${PARSER_PACKAGING_CACHE:-$here/../build/packaging-cache}
root=$here/../build/build-root
. "$here/../scripts/packages.sh"
. "$here/debian_root.sh"

die() {
  echo "build_in_root.sh: $*" >&2
  exit 1
}

refusal=$(unshare_refusal) || die "this machine refuses unshare ($refusal)"

# Every Build-Depends, the test ones included, for this architecture, as
# one relation that apt-get satisfy installs.
build_depends=$(cd "$tree" && perl -MDpkg::Control::Info -MDpkg::Deps -MDpkg::Arch=get_host_arch -e '
  my $source = Dpkg::Control::Info->new("debian/control")->get_source;
  print deps_parse($source->{"Build-Depends"}, build_dep => 1, reduce_arch => 1,
    host_arch => get_host_arch(), reduce_profiles => 1, build_profiles => []);')
[ -n "$build_depends" ] || die "no Build-Depends in $tree/debian/control"

# The buildd variant is the essential packages, apt and build-essential;
# Recommends stay out, as on Debian's builders.
base=$(base_root "$cache" build --variant=buildd "--aptopt=APT::Install-Recommends \"false\"" \
  --customize-hook="chroot \"\$1\" apt-get satisfy -y -q '$build_depends'") ||
  die "could not make the build root"
if $prepare; then exit 0; fi

unpack_root "$base" "$root" || die "could not unpack the build root"
status=0
in_root "$root" "$(dirname "$tree")" /build \
  "cd /build/$(basename "$tree") && HOME=/tmp LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS=parallel=$(nproc) dpkg-buildpackage -us -uc" ||
  status=$?
remove_root "$root" || die "could not remove $root"
exit "$status"
