#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) in a Debian 13 system of its own,
# made with debootstrap in a build folder, so that a Debian 12 machine tests
# the newer release too. Needs root (debootstrap, chroot, namespaces).
#
#   scripts/debian13.sh [--prepare] [FOLDER]   FOLDER defaults to build/debian13
#   scripts/debian13.sh --release              prints the release's number (13)
#
# --prepare makes the system and installs its packages, and stops there.
#
# FOLDER/root is the system: debootstrapped once (FOLDER/bootstrapped marks a
# finished one) and kept for the next run, with its packages and build
# folders; `rm -rf --one-file-system FOLDER` starts afresh. Each run repairs
# what an interrupted run left half done in its packages (or, failing that,
# makes it afresh), copies this source tree (without its build/ folder) to
# /src in it, installs what is missing with scripts/install-deps.sh, then
# runs scripts/test.sh there. The time of each part, its own and those
# test.sh writes, goes to FOLDER/test-times.tsv. One run at a time: a second
# one in the same FOLDER stops at once, saying so (FOLDER/lock).
#
# Isolation: debootstrap and everything in the system run in a mount and PID
# namespace of their own, so no mount of the system's (/proc, /sys, /dev,
# and what debootstrap mounts) ever appears in the machine's mount table,
# and none outlives the run, however it ends; no process outlives it either.
# Removing the system never crosses into a mount (and is refused while
# anything is mounted under FOLDER). The host writes into the system only
# from inside it (chroot), so that no link in the system can point a write
# at the machine's own files. The tests run with a network namespace of
# their own as well: only a loopback, so their X servers, buses and ports
# meet nobody else's. Environment:
#   DEBIAN13_MIRROR   the archive debootstrap reads (default deb.debian.org)
set -euo pipefail

release=13
suite=trixie
if [ "${1:-}" = --release ]; then
  echo "$release"
  exit 0
fi
prepare_only=
if [ "${1:-}" = --prepare ]; then
  prepare_only=1
  shift
fi

source=$(realpath "$(dirname "$0")/..")
folder=$(realpath -m "${1:-$source/build/debian13}")
root=$folder/root
bootstrapped=$folder/bootstrapped
mirror=${DEBIAN13_MIRROR:-http://deb.debian.org/debian}

fail() {
  echo "debian13.sh: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "making and entering the Debian $release system needs root"
for tool in debootstrap unshare chroot ip flock; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (packages debootstrap, util-linux, iproute2)"
done

mkdir -p "$folder"
# One run at a time: the lock lasts as long as this run and every process it
# started.
exec {lock}>"$folder/lock"
flock -n "$lock" ||
  fail "another run is making or using the Debian $release system in $folder (it holds" \
    "$folder/lock): wait for it to end"

# The mount points under the folder, as this process's mount table names
# them (octal escapes decoded).
mounted_under() {
  local point
  while read -r _ _ _ _ point _; do
    point=$(printf '%b' "$point")
    case "$point" in "$folder" | "$folder"/*) echo "$point" ;; esac
  done </proc/self/mountinfo
}
mounts=$(mounted_under)
[ -z "$mounts" ] ||
  fail "refusing to touch $folder while something is mounted under it (unmount it first):" \
    $mounts

# A run after --prepare reports the times of that preparation too.
if [ -n "$prepare_only" ]; then
  times=$folder/prepare-times.tsv
  : >"$times"
else
  times=$folder/test-times.tsv
  if [ -f "$folder/prepare-times.tsv" ]; then
    mv "$folder/prepare-times.tsv" "$times"
  else
    : >"$times"
  fi
fi
timed() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  printf 'Debian %s: %s\t%s\n' "$release" "$name" $((SECONDS - start)) >>"$times"
  return "$status"
}

remove_system() {
  [ -z "$(mounted_under)" ] || fail "something is mounted under $folder: not removing it"
  rm -f "$bootstrapped" && rm -rf --one-file-system "$root"
}

# debootstrap in a mount and PID namespace of its own: what its second stage
# mounts in the system (and, in a container, binds from the machine) stays in
# that namespace and vanishes with it.
bootstrap() {
  echo "== Debian $release: debootstrap $suite into $root"
  remove_system || return
  unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
    debootstrap --variant=minbase "$suite" "$root" "$mirror" || return
  touch "$bootstrapped"
}

# In the namespaces: mount, then run one command in the system. The mounts
# are private to the namespace; the trap unmounts them early when the
# command ends, and the namespace's end takes any that are left. Standard
# input and output pass through, so that what the host gives the system or
# takes from it is written and read in there, never through a path of the
# system's seen from the host.
inside() {
  local network=$1
  shift
  local namespaces=(--mount --propagation private --pid --fork --kill-child)
  [ "$network" = none ] && namespaces+=(--net)
  unshare "${namespaces[@]}" bash -euo pipefail -c '
    root=$1 network=$2
    shift 2
    # The mount points are the system'"'"'s own folders, not links in it.
    for point in proc sys dev; do
      if [ -L "$root/$point" ] || [ ! -d "$root/$point" ]; then
        echo "debian13.sh: $root/$point is not a folder" >&2
        exit 1
      fi
    done
    # The root of the system is a mount point of its own, as on a booted
    # system: bubblewrap (the sandbox of WebKit, which Evolution uses)
    # changes the propagation of "/", which fails on a plain folder.
    mount --bind "$root" "$root"
    trap "umount -R \"$root\" 2>/dev/null || true" EXIT
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    [ "$network" = none ] && ip link set lo up
    chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
  ' inside "$root" "$network" "$@"
}

# The machine's name servers for apt, no services started by package
# scripts, and what an interrupted run left half done in the packages
# finished (dpkg, then apt for what dpkg alone cannot mend).
repair() {
  inside host /bin/sh -euc '
    rm -f /etc/resolv.conf
    cat >/etc/resolv.conf
    rm -f /usr/sbin/policy-rc.d
    printf "#!/bin/sh\nexit 101\n" >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    dpkg --configure -a
    apt-get -f install -y
  ' </etc/resolv.conf
}

# A system of an earlier run without the marker beside it (it was kept in
# the system) is taken as finished when its marker is a plain file.
if [ ! -f "$bootstrapped" ] && [ -f "$root/.bootstrapped" ] && [ ! -L "$root/.bootstrapped" ]; then
  touch "$bootstrapped"
fi
[ -f "$bootstrapped" ] || timed "debootstrap" bootstrap
if ! timed "repairing the packages" repair; then
  echo "== Debian $release: its packages cannot be repaired; making the system afresh"
  timed "debootstrap" bootstrap
  timed "repairing the packages" repair
fi

echo "== Debian $release: copying the source tree to /src"
# The build folders inside stay: ccache and CMake reuse them.
tar -C "$source" --exclude=./build --exclude=./build-* --exclude=./.git \
  --exclude=./fuzz/corpus-run -cf - . |
  inside host /bin/sh -euc '
    mkdir -p /src
    find /src -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
    tar -C /src -xf -
    rm -f /src/build/test-times.tsv
  '

echo "== Debian $release: installing the packages"
timed "installing the packages" inside host bash -c 'cd /src && bash scripts/install-deps.sh'
[ -z "$prepare_only" ] || exit 0

echo "== Debian $release: the test command, without a network"
status=0
# Its times come out through a descriptor of their own.
inside none bash -c 'cd /src && status=0 && bash scripts/test.sh || status=$?
  cat build/test-times.tsv >&3 2>/dev/null || true
  exit $status' 3>>"$times" || status=$?
exit "$status"
