#!/usr/bin/env bash
# Runs a test program in a GNOME session as a user has it, without a screen:
# the program starts headless gnome-shell itself (its outputs differ from
# case to case) in a session that has what the shell needs around it: a
# system bus of its own, a session bus, PipeWire with wireplumber (the
# shell's screen cast), ibus's settings with mozc, and the ja_JP.UTF-8
# locale. Usage: gnome_shell_session.sh PROGRAM [ARGS...]
#
# It runs as root and takes a namespace of its own for mounts, processes and
# the network: tmpfs on /tmp and /run (the system bus's socket, XWayland's
# sockets and lock files), so that nothing of it is left behind however it
# ends: when it is killed, the kernel ends every process of the namespace
# and drops its mounts. The session itself runs as the unprivileged user
# nobody (mozc's server refuses root). Fails, naming what is missing, when a
# part of it is not installed.
set -euo pipefail

stage=outer
case "${1:-}" in
  --namespace | --user)
    stage=${1#--}
    shift
    ;;
esac

if [ "$stage" = outer ]; then
  missing=()
  for tool in gnome-shell Xwayland dbus-daemon pipewire wireplumber gst-launch-1.0 gst-inspect-1.0 \
    setpriv unshare ip gsettings ibus; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  compgen -G '/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so' >/dev/null ||
    missing+=("Qt's Wayland platform (qt6-wayland)")
  compgen -G '/usr/lib/*/gstreamer-1.0/libgstpipewire.so' >/dev/null ||
    missing+=("GStreamer's PipeWire source (gstreamer1.0-pipewire)")
  [ -x /usr/lib/ibus-mozc/ibus-engine-mozc ] || missing+=("ibus-engine-mozc (ibus-mozc)")
  [ -x /usr/lib/mozc/mozc_server ] || missing+=("mozc_server (mozc-server)")
  compgen -G '/usr/lib/*/gio/modules/libdconfsettings.so' >/dev/null ||
    missing+=("dconf-gsettings-backend")
  locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' || missing+=("the ja_JP.UTF-8 locale")
  if [ ${#missing[@]} -ne 0 ]; then
    echo "missing for this test: ${missing[*]} (scripts/install-deps.sh installs them)" >&2
    exit 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "this test runs as root: it needs a mount namespace and a system bus of its own" >&2
    exit 1
  fi
  program=$(realpath "$1")
  shift
  exec unshare --mount --propagation private --pid --fork --kill-child --mount-proc --net \
    bash "$(realpath "$0")" --namespace "$program" "$@"
fi

if [ "$stage" = namespace ]; then
  # Process 1 of the namespace: when it ends, so does every process in it.
  # The program and this script are kept open: the new /tmp hides their
  # folders when they lie there.
  exec 3<"$1" 4<"$0"
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  mount -t tmpfs -o mode=0755 tmpfs /run
  mkdir -p /run/dbus /run/lock /tmp/.X11-unix
  chmod 1777 /tmp/.X11-unix /run/lock
  ip link set lo up
  dbus-daemon --system --fork --nopidfile >/dev/null
  private=/tmp/session
  mkdir -p "$private/bin" "$private/home" "$private/run"
  cat <&3 >"$private/bin/program"
  cat <&4 >"$private/bin/gnome_shell_session.sh"
  exec 3<&- 4<&-
  chmod 0755 "$private/bin/program"
  shift
  chown -R 65534:65534 "$private"
  chmod 0700 "$private" "$private/run"
  cd "$private/home"
  set +e
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$private/home" USER=nobody LOGNAME=nobody \
    XDG_RUNTIME_DIR="$private/run" XDG_CONFIG_HOME="$private/home/.config" \
    XDG_DATA_HOME="$private/home/.local/share" XDG_CACHE_HOME="$private/home/.cache" \
    XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg \
    XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome \
    TMPDIR="$private/run" LANG=ja_JP.UTF-8 \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
    setpriv --reuid=65534 --regid=65534 --clear-groups \
    bash "$private/bin/gnome_shell_session.sh" --user "$private/bin/program" "$@"
  status=$?
  set -e
  exit $status
fi

# The user's session: its bus, PipeWire, and the settings a Japanese user
# has chosen (mozc in hiragana from the start, the shell's first-start
# greeting already seen).
dbus-daemon --session --fork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" >/dev/null
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
pipewire >"$XDG_RUNTIME_DIR/pipewire.log" 2>&1 &
for _ in $(seq 100); do
  [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break
  sleep 0.05
done
# No logind here (its folders in /run would make the shell take systemd's
# session for its own): wireplumber's Bluetooth monitor does without it.
mkdir -p "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d" "$XDG_CONFIG_HOME/wireplumber/wireplumber.conf.d"
echo 'bluez_monitor.properties["with-logind"] = false' \
  >"$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/80-no-logind.lua"
echo 'wireplumber.profiles = { main = { monitor.bluez.seat-monitoring = disabled } }' \
  >"$XDG_CONFIG_HOME/wireplumber/wireplumber.conf.d/80-no-logind.conf"
wireplumber >"$XDG_RUNTIME_DIR/wireplumber.log" 2>&1 &
mkdir -p "$XDG_CONFIG_HOME/mozc"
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
gsettings set org.gnome.desktop.input-sources sources "[('ibus', 'mozc-jp'), ('xkb', 'us')]"
gsettings set org.gnome.shell welcome-dialog-last-shown-version "'999'"
# The test program itself draws nothing on the screen.
QT_QPA_PLATFORM=offscreen exec "$@"
