# Sourced by build_in_root.sh and root_check.sh: minimal Debian roots made
# by mmdebstrap from the Debian mirrors this machine's apt uses (they may be
# the only way out), kept as tarballs so that later runs only unpack them,
# and entered in namespaces of their own. Needs root.

# unshare_refusal: prints why this machine refuses a private mount and PID
# namespace, and fails, or succeeds silently where it grants them (an
# unprivileged container or a plain chroot refuses).
unshare_refusal() {
  local refusal
  if ! refusal=$(unshare --mount --propagation private --pid --fork -- true 2>&1); then
    echo "${refusal//$'\n'/; }"
    return 1
  fi
}

# debian_sources: this machine's Debian entries, as "deb URI SUITE
# COMPONENT" lines; other vendors' sources are left out, their keys are not
# in the root.
debian_sources() {
  apt-cache policy | awk -v arch="$(dpkg --print-architecture)" '
    $1 ~ /^[0-9]+$/ && $2 ~ /:\/\// && $4 == arch && $5 == "Packages" { uri = $2; suite_component = $3; next }
    uri != "" && $1 == "release" {
      if ($2 ~ /(^|,)o=Debian(,|$)/) { split(suite_component, sc, "/"); print "deb " uri " " sc[1] " " sc[2] }
      uri = ""
    }' | sort -u
}

# base_root CACHE NAME MMDEBSTRAP-OPTION...: prints the path of a tarball of
# a minimal root of this machine's Debian release, made with the options
# when there is none yet (or a month-old one: it still works, but what
# installs into it would upgrade more of it each run). The packages
# mmdebstrap downloads are kept in CACHE/archives for the next one.
base_root() {
  local cache=$1 name=$2 work sources suite key base include=()
  shift 2
  work=$(mktemp -d)
  sources=$work/sources.list
  debian_sources >"$sources"
  if [ ! -s "$sources" ]; then
    # apt-cache knows a source's origin only once its lists are downloaded.
    apt_get_update >&2
    debian_sources >"$sources"
  fi
  if [ ! -s "$sources" ]; then
    rm -rf "$work"
    echo "this machine's apt has no Debian source" >&2
    return 1
  fi
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  if grep -q ' https://' "$sources"; then include=(--include=ca-certificates); fi
  key=$(printf '%s\n' "$suite" "$@" "${include[@]}" | cat - "$sources" | sha256sum | cut -c1-16)
  base=$cache/$name-$key.tar
  mkdir -p "$cache/archives/partial"
  find "$cache" -maxdepth 1 -name "$name-*.tar" -mtime +30 -delete
  if [ ! -f "$base" ]; then
    echo "making the $name root from:" >&2
    cat "$sources" >&2
    find "$cache" -maxdepth 1 -name "$name-*.tar" -delete
    # dpkg skips its fsync calls, which only matter to a root that must
    # survive a power cut.
    mmdebstrap --quiet --mode=root --format=tar --dpkgopt=force-unsafe-io \
      --skip=download/empty --skip=essential/unlink "${include[@]}" "$@" \
      --setup-hook='mkdir -p "$1/var/cache/apt/archives"' \
      --setup-hook="sync-in '$cache/archives' /var/cache/apt/archives" \
      --customize-hook="sync-out /var/cache/apt/archives '$cache/archives'" \
      --customize-hook='rm -f "$1"/var/cache/apt/archives/*.deb' \
      "$suite" "$work/root.tar" "$sources" >&2 || { rm -rf "$work"; return 1; }
    mv "$work/root.tar" "$base"
  fi
  rm -rf "$work"
  echo "$base"
}

# unpack_root TARBALL DIR: a fresh copy of the root in DIR.
unpack_root() {
  remove_root "$2" || return 1
  mkdir -p "$2"
  tar -C "$2" -xf "$1"
  cp -L /etc/resolv.conf "$2/etc/resolv.conf"
}

# remove_root DIR: removed with rm -rf, which must never reach through a
# mount into this machine's own /proc or /dev.
remove_root() {
  if grep -qF " $(realpath -m "$1")/" /proc/self/mountinfo; then
    echo "something is still mounted under $1" >&2
    return 1
  fi
  rm -rf "$1"
}

# in_root DIR HOST-DIR ROOT-DIR COMMAND: runs the shell COMMAND in the root
# with HOST-DIR mounted at ROOT-DIR, in a private mount and PID namespace:
# the mounts and every process started inside go away with it, however the
# command ends.
in_root() {
  unshare --mount --propagation private --pid --fork -- sh -c '
    mount -t proc proc "$1/proc"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$1/dev/pts"
    mount --bind "$1/dev/pts/ptmx" "$1/dev/ptmx"
    mkdir -p "$1$3"
    mount --bind "$2" "$1$3"
    exec chroot "$1" sh -c "$4"
  ' sh "$@"
}
