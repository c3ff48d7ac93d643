# Sourced by ./run, ./test and the benchmark script: installs the Debian
# packages the project needs when they are missing.

# ensure_packages PKG...: installs the missing ones when we are root,
# otherwise prints the apt-get line to run and fails.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" </dev/null
}

# Qt only recommends its platform plugins, without which no window starts
# (xcb on a desktop, offscreen in the window tests).
# help2man makes parser-cli's man page from its --help in every build.
# parser-cli download fetches with libcurl, keeps its archive in SQLite and
# hashes with OpenSSL's libcrypto; xxHash's hashes let a resumed scrape
# know its output and links. WebDataset tars are written by libarchive, and
# stb_image reads a picture's width and height from its header.
# debian/control's Build-Depends name the same packages but g++, which every
# Debian build has (build-essential); packaging/check.sh holds them to that.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev qt6-qpa-plugins help2man
  libcurl4-openssl-dev libsqlite3-dev libssl-dev libxxhash-dev libarchive-dev libstb-dev)
# A virtual screen for the window where there is no display: xvfb-run.
XVFB_PACKAGES=(xvfb xauth)
# The ./run check drives the real window on a virtual screen and reads its
# list back through the clipboard; close-window speaks Xlib. The demo site's
# pictures are checked by libpng and zlib, and fetched by aria2c and wget
# from scrape's output, as the README hands them over; the archive tests
# read the file back with the sqlite3 shell; the download tests serve
# pictures with nginx, over TLS with openssl, and through tinyproxy; strace
# checks the order of a page's writes and syncs. Python's tarfile reads the
# WebDataset tars back, of pictures ImageMagick makes in each format; the
# sharded runs go through a one-node Slurm cluster (slurm-wlm, munge) and
# GNU parallel.
TEST_PACKAGES=(googletest libgtest-dev libpcre2-dev libpng-dev zlib1g-dev aria2 wget sqlite3 nginx-light openssl
  tinyproxy strace "${XVFB_PACKAGES[@]}" xdotool xclip libx11-dev python3 imagemagick slurm-wlm munge parallel)
# scripts/screenshot.sh: the window on a virtual screen, saved as a PNG.
SCREENSHOT_PACKAGES=("${XVFB_PACKAGES[@]}" xdotool imagemagick)
# clang with its libFuzzer and sanitizer runtimes, for the fuzz targets.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# packaging/check.sh: dpkg-buildpackage and debhelper for the source package
# and its binaries, the validators, lintian, bash-completion's completionsdir
# and its functions for the completion check, and mmdebstrap for the clean
# root.
PACKAGING_PACKAGES=(dpkg-dev debhelper desktop-file-utils appstream lintian bash-completion mmdebstrap)
