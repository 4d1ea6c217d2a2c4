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
# FOLDER/root is the system: debootstrapped once (FOLDER/root/.bootstrapped
# marks a finished one) and kept for the next run, with its packages and
# build folders; `rm -rf FOLDER` starts afresh. Each run copies this source
# tree (without its build/ folder) to /src in it, installs what is missing
# with scripts/install-deps.sh, then runs scripts/test.sh there. The time of
# each part, its own and those test.sh writes, goes to FOLDER/test-times.tsv.
#
# Isolation: everything runs in a mount and PID namespace of its own, so the
# mounts of /proc, /sys and /dev into the system vanish with it however the
# run ends (nothing stays mounted under the build folder for `rm -rf` to
# walk into), and no process outlives it. The tests run with a network
# namespace of their own as well: only a loopback, so their X servers, buses
# and ports meet nobody else's. Environment:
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
mirror=${DEBIAN13_MIRROR:-http://deb.debian.org/debian}

fail() {
  echo "debian13.sh: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "making and entering the Debian $release system needs root"
for tool in debootstrap unshare chroot ip; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (packages debootstrap, util-linux, iproute2)"
done

mkdir -p "$folder"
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
  local name=$1 start=$SECONDS
  shift
  "$@"
  printf 'Debian %s: %s\t%s\n' "$release" "$name" $((SECONDS - start)) >>"$times"
}

bootstrap() {
  echo "== Debian $release: debootstrap $suite into $root"
  rm -rf "$root"
  debootstrap --variant=minbase "$suite" "$root" "$mirror"
  touch "$root/.bootstrapped"
}
[ -f "$root/.bootstrapped" ] || timed "debootstrap" bootstrap

echo "== Debian $release: copying the source tree to /src"
mkdir -p "$root/src"
# The build folders inside stay: ccache and CMake reuse them.
find "$root/src" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
tar -C "$source" --exclude=./build --exclude=./build-* --exclude=./.git \
  --exclude=./fuzz/corpus-run -cf - . | tar -C "$root/src" -xf -
rm -f "$root/src/build/test-times.tsv"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Package scripts must not start services in the system.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

# In the namespaces: mount, then run one command in the system. The mounts
# are private to the namespace; the trap unmounts them early when the
# command ends, and the namespace's end takes any that are left.
inside() {
  local network=$1
  shift
  local namespaces=(--mount --pid --fork --kill-child)
  [ "$network" = none ] && namespaces+=(--net)
  unshare "${namespaces[@]}" bash -euo pipefail -c '
    root=$1 network=$2
    shift 2
    mount --make-rprivate /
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

echo "== Debian $release: installing the packages"
timed "installing the packages" inside host bash -c 'cd /src && bash scripts/install-deps.sh'
[ -z "$prepare_only" ] || exit 0

echo "== Debian $release: the test command, without a network"
status=0
inside none bash -c 'cd /src && bash scripts/test.sh' || status=$?
[ ! -f "$root/src/build/test-times.tsv" ] || cat "$root/src/build/test-times.tsv" >>"$times"
exit "$status"
