#!/usr/bin/env bash
# Runs a test program as a Japanese user types: on its own X server and
# session bus, with ibus and its mozc engine as the input method, mozc in
# hiragana from the start. Usage: ime_session.sh PROGRAM [ARGS...]
#
# mozc's conversion server refuses to run as root. As root the session runs
# as the unprivileged user nobody, with a private home and runtime folder
# and its own copy of the program and of this script (the build tree may lie
# where nobody cannot read). Fails, naming what is missing, when a part of it
# is not installed.
set -euo pipefail

stage=outer
case "${1:-}" in
  --user | --session)
    stage=${1#--}
    shift
    ;;
esac

if [ "$stage" = outer ]; then
  missing=()
  for tool in xvfb-run dbus-run-session ibus-daemon ibus xdotool xwininfo setpriv gsettings pgrep; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  [ -x /usr/lib/ibus-mozc/ibus-engine-mozc ] || missing+=("ibus-engine-mozc (ibus-mozc)")
  [ -x /usr/lib/mozc/mozc_server ] || missing+=("mozc_server (mozc-server)")
  compgen -G '/usr/lib/*/qt6/plugins/platforminputcontexts/libibusplatforminputcontextplugin.so' \
    >/dev/null || missing+=("Qt's ibus input context (libqt6gui6)")
  # Settings that ibus's processes share: the engines of its panel.
  compgen -G '/usr/lib/*/gio/modules/libdconfsettings.so' >/dev/null ||
    missing+=("dconf-gsettings-backend")
  [ -x /usr/libexec/dconf-service ] || missing+=("dconf-service")
  if [ ${#missing[@]} -ne 0 ]; then
    echo "missing for this test: ${missing[*]} (scripts/install-deps.sh installs them)" >&2
    exit 1
  fi

  private=$(mktemp -d /tmp/korvatmail-ime.XXXXXX)
  trap 'rm -rf "$private"' EXIT
  mkdir -p "$private/bin" "$private/home" "$private/run"
  cp "$1" "$private/bin/program"
  cp "$0" "$private/bin/ime_session.sh"
  shift
  chmod 0755 "$private/bin/program"
  chmod 0700 "$private/run"
  user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$private"
    user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  chmod 0700 "$private"
  # A clean environment: only what the session needs, nothing of the caller's
  # own desktop (its bus, its display, its input method). It starts in its
  # own home: the caller's folder may be one that nobody cannot enter, and a
  # test that steps into a folder of its own must be able to step back.
  cd "$private/home"
  set +e
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$private/home" \
    XDG_RUNTIME_DIR="$private/run" XDG_CONFIG_HOME="$private/home/.config" \
    XDG_CACHE_HOME="$private/home/.cache" TMPDIR="$private/run" LANG=C.UTF-8 \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
    "${user[@]}" bash "$private/bin/ime_session.sh" --user "$private/bin/program" "$@"
  status=$?
  set -e
  exit $status
fi

if [ "$stage" = user ]; then
  mkdir -p "$XDG_CONFIG_HOME/mozc"
  # Hiragana input from the start, not direct input.
  cat >"$XDG_CONFIG_HOME/mozc/ibus_config.textproto" <<'EOF'
engines {
  name : "mozc-jp"
  longname : "Mozc"
  layout : "default"
  layout_variant : ""
  layout_option : ""
  rank : 80
}
active_on_launch: True
EOF
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
    bash "$0" --session "$@"
fi

# The session: the input method's daemon with mozc as its engine, then the
# program, which reaches ibus through QT_IM_MODULE.
# ibus's panel (its candidate window) takes the engines of its settings:
# mozc alone.
gsettings set org.freedesktop.ibus.general preload-engines "['mozc-jp']"
gsettings set org.freedesktop.ibus.general engines-order "['mozc-jp']"
ibus-daemon --replace --daemonize 2>"$XDG_RUNTIME_DIR/ibus.log" ||
  { cat "$XDG_RUNTIME_DIR/ibus.log" >&2; exit 1; }
# The engine is taken once the daemon is up and has read its components.
engine=no
for _ in $(seq 1 100); do
  # Its exit status says nothing: it fails while setting the engine.
  ibus engine mozc-jp 2>"$XDG_RUNTIME_DIR/engine.log" || true
  if [ "$(ibus engine 2>/dev/null)" = mozc-jp ]; then
    engine=yes
    break
  fi
  sleep 0.1
done
if [ $engine != yes ]; then
  echo "ibus does not take the mozc engine:" >&2
  cat "$XDG_RUNTIME_DIR/engine.log" "$XDG_RUNTIME_DIR/ibus.log" >&2
  exit 1
fi
IBUS_ADDRESS=$(ibus address)
export IBUS_ADDRESS QT_IM_MODULE=ibus QT_QPA_PLATFORM=xcb
set +e
"$@"
status=$?
set -e
ibus exit >/dev/null 2>&1 || true
# mozc's server leaves the session behind: end this session's own.
for pid in $(pgrep -u "$(id -u)" -x mozc_server || true); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "HOME=$HOME"; then
    kill "$pid" 2>/dev/null || true
  fi
done
exit $status
