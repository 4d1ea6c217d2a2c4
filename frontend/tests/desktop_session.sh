#!/usr/bin/env bash
# Runs a command on its own X server (Xvfb) and its own session bus, where
# at-spi2-core's bus starts on demand: a desktop as a screen reader sees it.
# Fails, naming what is missing, when a part of it is not installed.
set -euo pipefail

# Inside the session: start at-spi2-core's bus, as a desktop session does
# (programs join it only once it is there), then run the command.
if [ "${1:-}" = "--inside" ]; then
  shift
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null
  exec "$@"
fi

missing=()
command -v xvfb-run >/dev/null || missing+=("xvfb-run (xvfb)")
command -v dbus-run-session >/dev/null || missing+=("dbus-run-session (dbus-daemon)")
command -v dbus-send >/dev/null || missing+=("dbus-send (dbus-bin)")
[ -x /usr/libexec/at-spi-bus-launcher ] || missing+=("at-spi-bus-launcher (at-spi2-core)")
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || missing+=("pyatspi (python3-pyatspi)")
if [ ${#missing[@]} -ne 0 ]; then
  echo "missing for this test: ${missing[*]} (scripts/install-deps.sh installs them)" >&2
  exit 1
fi

# The session's own environment, nothing of the caller's desktop: a fresh
# home and private runtime folder, one locale, the X server and bus that the
# session starts. The sanitizers' options pass through.
session=$(mktemp -d)
# The session's document portal (started with the desktop portal, on some
# releases) mounts the files it shares at runtime/doc, and unmounts them as
# it ends, shortly after its bus. The folder goes once nothing is mounted in
# it; nothing is ever removed through a mount.
cleanup() {
  local doc=$session/runtime/doc
  for _ in $(seq 100); do
    mountpoint -q "$doc" 2>/dev/null || break
    sleep 0.1
  done
  if mountpoint -q "$doc" 2>/dev/null; then
    fusermount3 -u -z "$doc" 2>/dev/null || fusermount -u -z "$doc" 2>/dev/null ||
      umount -l "$doc" 2>/dev/null || true
  fi
  rm -rf --one-file-system "$session"
}
trap cleanup EXIT
mkdir -p "$session/home/.config" "$session/home/.local/share" "$session/home/.cache"
mkdir -m 700 "$session/runtime"
status=0
env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$session/home" \
  XDG_CONFIG_HOME="$session/home/.config" XDG_DATA_HOME="$session/home/.local/share" \
  XDG_CACHE_HOME="$session/home/.cache" XDG_RUNTIME_DIR="$session/runtime" LANG=C.UTF-8 \
  TERM="${TERM:-dumb}" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
  ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash "$0" --inside "$@" || status=$?
exit "$status"
