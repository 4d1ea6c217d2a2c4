#!/usr/bin/env bash
# Run under an X server (xvfb-run) by installed_test.sh: the installed dialog,
# started in the current folder with the home of the caller's environment,
# driven from the keyboard as a user would: Space on the focused 作成
# (Create), then Tab to 保存 (Save), Space, and Enter in the file dialog.
# The clip must land as sample.avi in the user's videos folder.
# Usage: installed_save.sh KORVATMAIL WORK_FOLDER
set -euo pipefail
korvatmail=$1
work=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (Debian: scripts/install-deps.sh)"
done

QT_QPA_PLATFORM=xcb "$korvatmail" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

window=$(timeout 30 xdotool search --sync --onlyvisible --name "Dasel Video Maker" | head -1) ||
  fail "the dialog's window did not appear"
xdotool windowfocus --sync "$window"
sleep 0.5

# Create: the first control that takes the focus. Done once the generator,
# the dialog's child, has ended.
xdotool key space
for _ in $(seq 1 300); do
  [ -f "$work/temp.avi" ] && [ -z "$(pgrep -P "$pid" || true)" ] && break
  sleep 0.1
done
[ -f "$work/temp.avi" ] || fail "Create made no temp.avi in $work"
sleep 0.5

# Save: past 再生 (Play) and 閉じる (Close) in the tab order, which is the
# template's; then Enter takes the offered name where the file dialog opened.
xdotool key Tab Tab Tab space
for _ in $(seq 1 100); do
  [ "$(xdotool getwindowfocus)" != "$window" ] && break
  sleep 0.1
done
[ "$(xdotool getwindowfocus)" != "$window" ] || fail "Save opened no file dialog"
sleep 0.5
xdotool key Return

saved="$HOME/Videos/sample.avi"
for _ in $(seq 1 100); do
  [ -f "$saved" ] && cmp -s "$saved" "$work/temp.avi" && break
  sleep 0.1
done
cmp "$saved" "$work/temp.avi" || fail "Save then Enter did not put the clip in $saved"
kill -0 "$pid" 2>/dev/null || fail "korvatmail ended while saving"
