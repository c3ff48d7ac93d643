#!/usr/bin/env bash
# Builds the source package and its binaries with dpkg-buildpackage, as a
# distribution would, in a clean root that holds only the Build-Depends
# (build_in_root.sh), the test programs too; then checks them as a user
# meets them: the version and date against debian/changelog, the desktop entry and metainfo validators,
# lintian on source and binaries, the hand-written man pages and the
# completions against --help, then an install into a clean minimal Debian
# root that runs the autopkgtest smoke test (root_check.sh). Needs root;
# ./test runs it.
#
#   packaging/check.sh             the whole check
#   packaging/check.sh --prepare   only makes the two roots it needs when they
#                                  are missing: mostly downloads and unpacking,
#                                  which ./test runs beside its first build
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "check.sh: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || die "needs root (it makes and enters a Debian root)"
started=$SECONDS

# Two checks in one checkout would share the package build and the unpacked
# root.
mkdir -p build
exec 9>build/packaging-check.lock
flock 9

if [ "${1:-}" = --prepare ]; then
  if (. packaging/debian_root.sh && unshare_refusal >/dev/null); then
    packaging/build_in_root.sh --prepare .
    packaging/root_check.sh --prepare
  fi
  exit 0
fi

# debian/control's Build-Depends name the packages of BUILD_PACKAGES, which
# ./test installs, but g++, which build-essential gives every Debian build,
# and those of TEST_BUILD_PACKAGES marked <!nocheck>: a package added to one
# list and not to the other stops the check here.
. scripts/packages.sh
build_depends=$(perl -MDpkg::Control::Info -MDpkg::Deps -e '
  my $source = Dpkg::Control::Info->new("debian/control")->get_source;
  foreach my $dep (deps_parse($source->{"Build-Depends"}, build_dep => 1)->get_deps) {
    my $profiles = join(" ", map { "<@$_>" } @{$dep->{restrictions}});
    print $dep->{package}, ($profiles ? " $profiles" : ""), "\n";
  }' | sort)
expected=$( (printf '%s\n' "${BUILD_PACKAGES[@]}" | grep -vx 'g++'; echo debhelper-compat
  printf '%s <!nocheck>\n' "${TEST_BUILD_PACKAGES[@]}") | sort)
if [ "$build_depends" != "$expected" ]; then
  die "debian/control's Build-Depends and BUILD_PACKAGES, TEST_BUILD_PACKAGES in scripts/packages.sh differ:"$'\n'"$(
    diff <(echo "$build_depends") <(echo "$expected") | grep '^[<>]' |
      sed 's/^</  only in Build-Depends:/; s/^>/  only in scripts\/packages.sh:/')"
fi

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
# dpkg-buildpackage writes beside the source tree: a copy under build/ of
# what git would check out, with the working tree's changes, keeps the
# checkout clean and the build trees out of the source package.
git rev-parse --git-dir >/dev/null 2>&1 || die "needs a git checkout: the source package holds what git tracks"
out=build/source-package
rm -rf "$out"
mkdir -p "$out/parser-$version"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    # A tracked file deleted in the working tree is not part of it.
    if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
  done |
  tar --null --files-from=- -cf - | tar -C "$out/parser-$version" -xf -
build_started=$SECONDS
# In a root of the Build-Depends alone where the machine grants unshare; on
# this machine's own packages where it does not, which then hides a
# Build-Depends left out.
if refusal=$(. packaging/debian_root.sh && unshare_refusal); then
  where="in a root of the Build-Depends"
  build=(packaging/build_in_root.sh "$out/parser-$version")
else
  where="on this machine (it refuses unshare: $refusal)"
  build=(sh -c 'cd "$1" && dpkg-buildpackage -us -uc' sh "$out/parser-$version")
fi
if ! "${build[@]}" >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  die "dpkg-buildpackage $where failed; its whole output is in $out/build.log"
fi
echo "== dpkg-buildpackage -us -uc $where: $((SECONDS - build_started)) s"
changes=$out/parser_${version}_$arch.changes
debs=("$out/parser-cli_${version}_$arch.deb" "$out/parser_${version}_$arch.deb")
for file in "$out/parser_$version.dsc" "$out/parser_$version.tar.xz" "$changes" "${debs[@]}" \
  "$out/parser-cli-dbgsym_${version}_$arch.deb" "$out/parser-dbgsym_${version}_$arch.deb"; do
  [ -f "$file" ] || die "dpkg-buildpackage made no $file"
  echo "== $(basename "$file"): $(stat -c %s "$file") bytes"
  case $file in *.deb) dpkg-deb -f "$file" Depends Recommends Installed-Size ;; esac
done

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$tree"; done

# The version and date are written once, in debian/changelog; the packages'
# version comes from it through dpkg, the rest through CMake.
written=$(dpkg-parsechangelog -S Date | awk '{ print $2, $3, $4 }')
release_date=$(LC_ALL=C date -d "$written" +%F)
release_month=$(LC_ALL=C date -d "$written" '+%B %Y')
bin=$tree/usr/bin
man1=$tree/usr/share/man/man1
printed=$("$bin/parser-cli" --version | head -n 1)
[ "$printed" = "parser-cli $version" ] || die "parser-cli --version printed '$printed', not 'parser-cli $version'"
for page in "$man1"/*.1.gz; do
  heading=$(zcat "$page" | grep -m 1 '^\.TH ')
  [[ $heading == *"\"$release_month\""*" $version\""* ]] ||
    die "$(basename "$page") is not dated $release_month for version $version: $heading"
done
for metainfo in "$tree"/usr/share/metainfo/*.metainfo.xml; do
  grep -qF "<release version=\"$version\" date=\"$release_date\"/>" "$metainfo" ||
    die "$(basename "$metainfo") does not name the release $version of $release_date"
done
echo "== version $version of $release_date in --version, the man pages and the metainfo"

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

echo "== lintian $(basename "$changes")"
lintian --allow-root --fail-on error,warning --display-info "$changes"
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
packaging/root_check.sh "$out"
echo "== packaging check: $((SECONDS - started)) s (the clean root: $((SECONDS - root_started)) s)"
