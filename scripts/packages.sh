# Sourced by ./run, ./test, the benchmark script and the packaging check:
# installs the Debian packages the project needs when they are missing.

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
  apt_get_update || return 1
  local archives status
  eval "$(apt-config shell archives Dir::Cache::archives/d status Dir::State::status/f)"
  say_apt_waits "${status%/*}/lock-frontend" "${status%/*}/lock" "${archives}lock"
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$APT_LOCK_WAIT" \
    install -y -qq "${missing[@]}" </dev/null
}

# How long, in seconds, to wait for another apt-get or dpkg to finish.
APT_LOCK_WAIT=600

# apt_get_update: apt-get update once no other apt-get holds the lists'
# lock. apt-get waits for dpkg's locks when told to, but not for that one,
# which a boot-time update holds while the machine is new.
apt_get_update() {
  local lists
  eval "$(apt-config shell lists Dir::State::lists/d)"
  wait_for_apt_lock "${lists}lock" || return 1
  apt-get -o DPkg::Lock::Timeout="$APT_LOCK_WAIT" update -qq
}

# apt_lock_held FILE: succeeds when a process holds a lock on FILE. apt and
# dpkg take fcntl locks, which flock(1) cannot test; /proc/locks lists every
# lock by device and inode.
apt_lock_held() {
  local id dev
  id=$(stat -L -c '%d %i' "$1" 2>/dev/null) || return 1
  set -- $id
  dev=$1
  # /proc/locks names the device by its major and minor numbers, in hex.
  grep -q " $(printf '%02x:%02x' $(((dev >> 8) & 0xfff | (dev >> 32) & ~0xfff)) \
    $(((dev & 0xff) | (dev >> 12) & ~0xff))):$2 " /proc/locks
}

# say_apt_waits LOCK...: tells that apt-get is about to wait when another
# process holds one of the locks.
say_apt_waits() {
  local lock
  for lock in "$@"; do
    if apt_lock_held "$lock"; then
      echo "Waiting up to $APT_LOCK_WAIT s for another apt-get or dpkg to release $lock" >&2
      return 0
    fi
  done
}

# wait_for_apt_lock LOCK: waits until no process holds LOCK, at most
# APT_LOCK_WAIT seconds.
wait_for_apt_lock() {
  say_apt_waits "$1"
  local waited=0
  while apt_lock_held "$1"; do
    if [ "$waited" -ge "$APT_LOCK_WAIT" ]; then
      echo "Another apt-get or dpkg still holds $1 after $APT_LOCK_WAIT s" >&2
      return 1
    fi
    sleep 1
    waited=$((waited + 1))
  done
}

# Qt only recommends its platform plugins, without which no window starts
# (xcb on a desktop, offscreen in the window tests).
# help2man makes parser-cli's man page from its --help in every build.
# parser-cli download fetches with libcurl, keeps its archive in SQLite and
# hashes with OpenSSL's libcrypto; xxHash's hashes let a resumed scrape
# know its output and links. WebDataset tars are written by libarchive, and
# stb_image reads a picture's width and height from its header.
# debian/control's Build-Depends name the same packages but g++, which every
# Debian build has (build-essential), and those of TEST_BUILD_PACKAGES
# marked <!nocheck>; packaging/check.sh holds them to that.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev qt6-qpa-plugins help2man
  libcurl4-openssl-dev libsqlite3-dev libssl-dev libxxhash-dev libarchive-dev libstb-dev)
# What the test programs are built with: GoogleTest, PCRE2 (the link
# matcher's oracle), libpng and zlib (the demo site's pictures), Xlib
# (close-window).
TEST_BUILD_PACKAGES=(libgtest-dev libpcre2-dev libpng-dev zlib1g-dev libx11-dev)
# A virtual screen for the window where there is no display: xvfb-run.
XVFB_PACKAGES=(xvfb xauth)
# The ./run check drives the real window on a virtual screen and reads its
# list back through the clipboard; close-window speaks Xlib. The demo site's
# pictures are checked by libpng and zlib, and fetched by aria2c and wget
# from scrape's output, as the README hands them over; the archive tests
# read the file back with the sqlite3 shell; the download tests serve
# pictures with nginx, over TLS with openssl, and through tinyproxy (the
# result pages too); curl judges the proxy rule; strace checks the order of a
# page's writes and syncs. Python's tarfile reads the WebDataset tars back,
# of pictures ImageMagick makes in each format, and their names in a Latin-1
# locale that localedef makes from the sources in locales; the sharded runs
# go through a one-node Slurm cluster (slurm-wlm, munge) and GNU parallel.
TEST_PACKAGES=("${TEST_BUILD_PACKAGES[@]}" googletest aria2 wget sqlite3 nginx-light openssl
  tinyproxy curl strace "${XVFB_PACKAGES[@]}" xdotool xclip python3 imagemagick locales slurm-wlm munge parallel)
# scripts/screenshot.sh: the window on a virtual screen, saved as a PNG.
SCREENSHOT_PACKAGES=("${XVFB_PACKAGES[@]}" xdotool imagemagick)
# clang with its libFuzzer and sanitizer runtimes, for the fuzz targets.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# packaging/check.sh: dpkg-buildpackage and debhelper for the source package
# and its binaries, the validators, lintian, bash-completion's completionsdir
# and its functions for the completion check, and mmdebstrap for the clean
# root.
PACKAGING_PACKAGES=(dpkg-dev debhelper desktop-file-utils appstream lintian bash-completion mmdebstrap)
