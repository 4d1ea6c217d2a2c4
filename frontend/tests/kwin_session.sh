#!/usr/bin/env bash
# Runs a test program in a KDE Plasma session on Wayland of its own: headless
# KWin with one virtual output and XWayland, and plasmashell with its panel,
# on a session bus of its own, in ja_JP.UTF-8, with a fresh home and runtime
# folder. Usage:
#   kwin_session.sh [--output WIDTHxHEIGHT] [--scale N] [--input-method]
#                   PROGRAM [ARGS...]
# --input-method makes Fcitx 5 KWin's input method, as Plasma's Virtual
# Keyboard setting does. The program learns the session from WAYLAND_DISPLAY,
# DISPLAY (XWayland), DBUS_SESSION_BUS_ADDRESS, KORVAT_KWIN_LOG (KWin's
# output, where its scripts print) and KORVAT_KWIN_OUTPUT (WIDTHxHEIGHT@SCALE).
# Fails, naming what is missing, when a part of it is not installed. As root
# it runs in namespaces of its own (processes, mounts, a private /tmp), so
# that nothing is left behind even when it is killed; otherwise everything it
# started ends, and what it made goes, when it ends.
set -euo pipefail

output=1280x720 scale=1 input_method=
while [ $# -gt 0 ]; do
  case $1 in
    --output) output=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --input-method) input_method=1; shift ;;
    --inside) inside=1; shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: kwin_session.sh [options] PROGRAM [ARGS...]" >&2; exit 2; }

# Plasma 5 and 6 name their tools by their Qt.
sycoca=$(command -v kbuildsycoca6 || command -v kbuildsycoca5 || true)
missing=()
for tool in kwin_wayland plasmashell Xwayland dbus-daemon dbus-send setpriv; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -n "$sycoca" ] || missing+=("kbuildsycoca5 or kbuildsycoca6 (kf5/kf6 service)")
compgen -G '/usr/share/plasma/shells/org.kde.plasma.desktop' >/dev/null ||
  missing+=("Plasma's desktop shell (plasma-desktop)")
compgen -G '/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so' >/dev/null ||
  missing+=("Qt 6's Wayland platform (qt6-wayland)")
if command -v plasmashell >/dev/null && ldd "$(command -v plasmashell)" | grep -q libQt5Core; then
  compgen -G '/usr/lib/*/qt5/plugins/platforms/libqwayland-generic.so' >/dev/null ||
    missing+=("Qt 5's Wayland platform for Plasma 5 (qtwayland5)")
fi
if [ "$scale" != 1 ]; then
  command -v kscreen-doctor >/dev/null || missing+=("kscreen-doctor (libkscreen-bin, in Plasma 5 libkf5screen-bin)")
fi
if [ -n "$input_method" ]; then
  [ -f /usr/share/applications/org.fcitx.Fcitx5.desktop ] || missing+=("Fcitx 5 (fcitx5)")
  compgen -G '/usr/lib/*/fcitx5/*mozc.so' >/dev/null || missing+=("Mozc for Fcitx 5 (fcitx5-mozc)")
  locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8' || missing+=("the ja_JP.UTF-8 locale")
fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "missing for this test: ${missing[*]} (scripts/install-deps.sh installs them)" >&2
  exit 1
fi

# As root: its own process and mount namespaces, where every process ends
# with the first and a private /tmp takes XWayland's sockets and locks.
if [ -z "${inside:-}" ] && [ "$(id -u)" -eq 0 ] &&
   unshare --mount --pid --fork --kill-child --mount-proc true 2>/dev/null; then
  for path in "$0" "$@"; do
    case $(realpath -m -- "$path") in
      /tmp/*) echo "kwin_session.sh: $path is under /tmp, which the session hides" >&2; exit 2 ;;
    esac
  done
  args=(--output "$output" --scale "$scale")
  [ -n "$input_method" ] && args+=(--input-method)
  exec unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
    bash -c 'mount -t tmpfs -o mode=1777 tmpfs /tmp && mkdir -m 1777 /tmp/.X11-unix && exec bash "$@"' inside \
    "$0" --inside "${args[@]}" "$@"
fi

private=$(mktemp -d /tmp/korvatmail-kwin.XXXXXX)
chmod 700 "$private"
pids=()
display=
kwin_pid=
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # What the session's programs started in turn (KIO's workers, the daemons
  # the bus started) carries its runtime folder.
  local environ
  for environ in /proc/[0-9]*/environ; do
    if grep -qaz -x "XDG_RUNTIME_DIR=$private/runtime" "$environ" 2>/dev/null; then
      pid=${environ#/proc/}
      kill -KILL "${pid%/environ}" 2>/dev/null || true
    fi
  done
  # XWayland's socket and lock, where KWin could not take them away.
  if [ -n "$display" ] && [ -f "/tmp/.X$display-lock" ] &&
     [ "$(tr -d ' \n' <"/tmp/.X$display-lock")" = "$kwin_pid" ]; then
    rm -f "/tmp/.X11-unix/X$display" "/tmp/.X$display-lock"
  fi
  rm -rf --one-file-system "$private"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

home=$private/home
mkdir -p "$home/.config" "$home/.local/share/applications" "$home/.cache"
mkdir -m 700 "$private/runtime"
# The session's environment, nothing of the caller's, as Plasma's startup
# sets it; QT_IM_MODULE stays unset, as a Plasma session has it.
env_keep=(PATH TERM ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS)
for name in $(compgen -e); do
  keep=
  for k in "${env_keep[@]}"; do [ "$name" = "$k" ] && keep=1; done
  [ -n "$keep" ] || unset "$name" 2>/dev/null || true
done
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$private/runtime LANG=ja_JP.UTF-8 \
  XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=KDE \
  KDE_FULL_SESSION=true USER=$(id -un) LOGNAME=$(id -un)
export KDE_SESSION_VERSION=$([ "${sycoca##*kbuildsycoca}" = 6 ] && echo 6 || echo 5)
export KORVAT_KWIN_LOG=$private/kwin.log KORVAT_KWIN_OUTPUT=$output@$scale

# Started so that it ends with this script, even when the script is killed.
start() {
  local log=$1
  shift
  setpriv --pdeathsig KILL -- "$@" >>"$log" 2>&1 &
  pids+=($!)
}

start "$private/bus.log" dbus-daemon --session --nofork --address="unix:path=$private/bus"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$private/bus
"$sycoca" --noincremental >"$private/sycoca.log" 2>&1 || {
  echo "kwin_session.sh: $sycoca failed:" >&2
  cat "$private/sycoca.log" >&2
  exit 1
}

{
  echo "[Wayland]"
  [ -n "$input_method" ] && echo "InputMethod=/usr/share/applications/org.fcitx.Fcitx5.desktop"
  # No animations to wait for.
  echo "[Plugins]"
  echo "slideEnabled=false"
  echo "[Compositing]"
  echo "AnimationSpeed=0"
} >"$XDG_CONFIG_HOME/kwinrc"
printf '[KDE]\nAnimationDurationFactor=0\n' >"$XDG_CONFIG_HOME/kdeglobals"

# A plain copy of KWin: the packaged binary carries a file capability that a
# container's bounding set may lack, and then does not start.
cp "$(command -v kwin_wayland)" "$private/kwin_wayland"
width=${output%x*} height=${output#*x}
# KWin starts the command given after its options once XWayland is up, in
# its own environment: it tells where XWayland is.
QT_LOGGING_RULES='kwin_scripting.debug=true' start "$KORVAT_KWIN_LOG" \
  "$private/kwin_wayland" --virtual --width "$width" --height "$height" \
  --xwayland --socket wayland-kwin --no-lockscreen --no-global-shortcuts \
  --exit-with-session "bash -c 'echo \$DISPLAY >$private/display; exec sleep infinity'"
kwin_pid=${pids[-1]}
for _ in $(seq 300); do
  [ -s "$private/display" ] && break
  kill -0 "$kwin_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$private/display" ]; then
  echo "KWin did not start, with XWayland:" >&2
  cat "$KORVAT_KWIN_LOG" >&2
  exit 1
fi
export DISPLAY=$(cat "$private/display") WAYLAND_DISPLAY=wayland-kwin
display=${DISPLAY#:}
# What the bus starts on demand (the activity manager that plasmashell
# needs) runs in the session, as Plasma's startup arranges.
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.UpdateActivationEnvironment \
  "dict:string:string:WAYLAND_DISPLAY,$WAYLAND_DISPLAY,DISPLAY,$DISPLAY,QT_QPA_PLATFORM,wayland" \
  >/dev/null

# The output's scale, as the display settings set it (KWin 5's --scale does
# not reach the output's own).
if [ "$scale" != 1 ]; then
  name=$(QT_QPA_PLATFORM=wayland kscreen-doctor -j |
         /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["outputs"][0]["name"])')
  QT_QPA_PLATFORM=wayland kscreen-doctor "output.$name.scale.$scale" >"$private/kscreen.log" 2>&1 || {
    echo "kscreen-doctor could not scale the output:" >&2
    cat "$private/kscreen.log" >&2
    exit 1
  }
fi

QT_QPA_PLATFORM=wayland start "$private/plasmashell.log" plasmashell --no-respawn
# The panel is there once KWin's usable area leaves it out.
script=$private/area.js
echo 'print("korvatmail-area " + workspace.clientArea(KWin.MaximizeArea, workspace.activeScreen, workspace.currentDesktop).height)' >"$script"
area=
for _ in $(seq 200); do
  dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
    org.kde.kwin.Scripting.unloadScript string:korvatmail-area >/dev/null 2>&1 || true
  dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
    org.kde.kwin.Scripting.loadScript string:"$script" string:korvatmail-area >/dev/null 2>&1 &&
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
      org.kde.kwin.Scripting.start >/dev/null 2>&1 || true
  sleep 0.1
  area=$(sed -n 's/.*korvatmail-area \([0-9]*\).*/\1/p' "$KORVAT_KWIN_LOG" | tail -n 1)
  [ -n "$area" ] && [ "$area" -lt $((height / scale)) ] && break
done
dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
  org.kde.kwin.Scripting.unloadScript string:korvatmail-area >/dev/null 2>&1 || true
if [ -z "$area" ] || [ "$area" -ge $((height / scale)) ]; then
  echo "plasmashell showed no panel (KWin's usable area: ${area:-unknown} high):" >&2
  tail -n 40 "$private/plasmashell.log" >&2
  exit 1
fi
echo "kwin_session.sh: KWin at ${output}@${scale}, DISPLAY=$DISPLAY, usable height $area" >&2
status=0
QT_QPA_PLATFORM=offscreen "$@" || status=$?
exit "$status"
