#!/usr/bin/env bash
# Runs a test program on a Wayland compositor of its own: headless mutter
# (GNOME's compositor) with one 1280x720 output, Wayland only (no X server),
# with its own runtime folder and session bus. Usage: wayland_session.sh
# PROGRAM [ARGS...]. Fails, naming what is missing, when a part of it is not
# installed.
set -euo pipefail

missing=()
for tool in mutter dbus-daemon; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
compgen -G '/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so' >/dev/null ||
  missing+=("Qt's Wayland platform (qt6-wayland)")
if [ ${#missing[@]} -ne 0 ]; then
  echo "missing for this test: ${missing[*]} (scripts/install-deps.sh installs them)" >&2
  exit 1
fi

private=$(mktemp -d /tmp/korvatmail-wayland.XXXXXX)
chmod 700 "$private"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$private"
}
trap cleanup EXIT

mkdir "$private/home"
export XDG_RUNTIME_DIR=$private HOME=$private/home GSETTINGS_BACKEND=memory
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP XDG_SESSION_TYPE

dbus-daemon --session --nofork --address="unix:path=$private/bus" >"$private/bus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$private/bus
mutter --headless --wayland --no-x11 --wayland-display=wayland-test \
  --virtual-monitor 1280x720 >"$private/mutter.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -S "$private/wayland-test" ] && [ -S "$private/bus" ] && break
  sleep 0.1
done
if [ ! -S "$private/wayland-test" ]; then
  echo "mutter did not start:" >&2
  cat "$private/mutter.log" >&2
  exit 1
fi
export WAYLAND_DISPLAY=wayland-test KORVAT_WAYLAND_OUTPUT=1280x720
"$@"
