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

export QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash "$0" --inside "$@"
