#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed programs
# from an empty folder, with HOME and the XDG folders in a scratch place: the
# layout of the tree, the generator's clips and long options, the dialog's
# start in its per-user folder. Usage: installed_test.sh BUILD SOURCE FRONTEND
# With DASEL_INSTALLED_PREFIX set, the programs already installed there (by
# the Debian package, in /usr) are checked instead.
set -euo pipefail
build=$1
source=$2
frontend=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [ -n "${DASEL_INSTALLED_PREFIX:-}" ]; then
  prefix=$DASEL_INSTALLED_PREFIX
else
  # A prefix with a space in it: nothing may depend on where the tree lands.
  prefix="$scratch/any prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi
export HOME="$scratch/home"
export XDG_DATA_HOME="$HOME/data" XDG_CONFIG_HOME="$HOME/config" XDG_CACHE_HOME="$HOME/cache"
export XDG_STATE_HOME="$HOME/state" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

app=io.github.daselvideo.korvatmail
expected=(bin/daselvideo bin/daselexport share/daselvideo/dasel.bmp share/daselvideo/dasel.wav
  share/daselvideo/face.bmp share/man/man1/daselvideo.1.gz share/man/man1/daselexport.1.gz
  share/doc/daselvideo/copyright share/doc/daselvideo/changelog.Debian.gz)
if [ "$frontend" = 1 ]; then
  expected+=(bin/korvatmail "share/applications/$app.desktop" "share/metainfo/$app.metainfo.xml"
    share/man/man1/korvatmail.1.gz)
fi
for size in 16 32 48 64 128 256; do
  icon=icons/hicolor/${size}x${size}/apps/$app.png
  if [ -f "$source/packaging/$icon" ]; then expected+=("share/$icon"); fi
done
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
if [ "$frontend" = 1 ]; then
  # The dialog loads the export, with FFmpeg, from its module at the first
  # export; it starts without them.
  module=$(find "$prefix/lib" -path '*/daselvideo/libdaselexport_module.so' | head -1)
  [ -n "$module" ] || fail "the export module is not installed under lib/"
  ! readelf -d "$prefix/bin/korvatmail" | grep -E 'NEEDED.*(libav|libsw)' ||
    fail "korvatmail links FFmpeg itself"
fi
echo "layout: ${#expected[@]} files in place"

# The workspace's clips, made in a copy of it, are what the installed
# generator must make byte for byte.
ws="$scratch/workspace"
mkdir "$ws"
cp "$build/workspace/"{daselvideo,dasel.bmp,dasel.wav,face.bmp,msmincho.ttc} "$ws/"
hello_sjis=$'\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd'
(cd "$ws" && ./daselvideo && ./daselvideo -o hello.avi -y 10 -m "$hello_sjis" &&
  ./daselvideo -o face.avi -f face.bmp)

empty="$scratch/start here"
mkdir "$empty"
cd "$empty"
assert_empty() {
  [ -z "$(ls -A "$empty")" ] || fail "$1 wrote into the start folder: $(ls -A "$empty")"
}

"$prefix/bin/daselvideo" || fail "the stock clip failed"
cmp a.avi "$ws/a.avi" || fail "the stock clip differs from the workspace's"
"$prefix/bin/daselvideo" -o hello.avi -y 10 --text こんにちは || fail "--text failed"
cmp hello.avi "$ws/hello.avi" || fail "--text differs from -m in the workspace"
"$prefix/bin/daselvideo" -o face.avi -f "$prefix/share/daselvideo/face.bmp"
cmp face.avi "$ws/face.avi" || fail "the stock face clip differs from the workspace's"
rm -f a.avi hello.avi face.avi
echo "generator: stock, --text and face clips equal the workspace's"

out=$("$prefix/bin/daselvideo" --help) || fail "--help exited with $?"
[[ $out == Usage:* ]] || fail "--help printed: $out"
out=$("$prefix/bin/daselvideo" --version) || fail "--version exited with $?"
[ "$out" = "daselvideo $(sed -n 's/^project(daselvideo VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")" ] ||
  fail "--version printed: $out"
status=0
out=$("$prefix/bin/daselvideo" -o refused.avi --text 'café') || status=$?
[ "$status" = 1 ] || fail "a character outside CP932 exited with $status"
[ "$out" = "Error:Text has a character that CP932 cannot hold" ] || fail "refusal printed: $out"
assert_empty daselvideo
echo "generator: --help, --version and the refused character"

out=$("$prefix/bin/daselexport" --help) || fail "daselexport --help exited with $?"
[[ $out == "Usage: daselexport "*--version* ]] || fail "daselexport --help printed: $out"
out=$("$prefix/bin/daselexport" --version) || fail "daselexport --version exited with $?"
[ "$out" = "daselexport $("$prefix/bin/daselvideo" --version | sed 's/^daselvideo //')" ] ||
  fail "daselexport --version printed: $out"
assert_empty daselexport
echo "export: --help and --version"

[ "$frontend" = 1 ] || exit 0

# --help and --version need no display.
# Under the sanitizers the toolkit's threads leave leaks that are not the
# program's: the dialog runs without the leak check (the generator keeps it).
korvatmail=(env ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 "$prefix/bin/korvatmail")
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
out=$("${nodisplay[@]}" "${korvatmail[@]}" --help) || fail "korvatmail --help exited with $?"
[[ $out == "Usage: korvatmail "*--version* ]] || fail "korvatmail --help printed: $out"
out=$("${nodisplay[@]}" "${korvatmail[@]}" --version) ||
  fail "korvatmail --version exited with $?"
[[ $out == "korvatmail "[0-9]* ]] || fail "korvatmail --version printed: $out"
assert_empty "korvatmail --help"

export QT_QPA_PLATFORM=offscreen

# Started in an empty folder, the dialog fills its per-user folder and
# writes nothing where it was started. It runs until it is closed: stop it
# once the folder is ready.
work="$XDG_DATA_HOME/korvatmail"
"${korvatmail[@]}" &
pid=$!
for _ in $(seq 1 200); do
  if [ -f "$work/dasel.bmp" ] && [ -f "$work/dasel.wav" ] && [ -f "$work/face.bmp" ] &&
    [ -f "$work/msmincho.ttc" ]; then break; fi
  kill -0 "$pid" 2>/dev/null || fail "korvatmail ended at start"
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null || fail "korvatmail ended at start"
kill "$pid"
wait "$pid" 2>/dev/null || true
for stock in dasel.bmp dasel.wav face.bmp; do
  cmp "$work/$stock" "$prefix/share/daselvideo/$stock" || fail "$stock in the per-user folder"
done
assert_empty korvatmail
echo "dialog: works in $work, the start folder is untouched"

# From a fresh home, the installed dialog's Save, answered with Enter, puts
# the clip in the user's videos folder, where people look for it.
command -v xvfb-run >/dev/null || fail "xvfb-run is not installed (Debian: scripts/install-deps.sh)"
[ ! -e "$HOME/Videos" ] || fail "the scratch home already has a Videos folder"
# The generator comes from the dialog's own folder. Programs called
# daselvideo planted in the work folder, where the generator runs, and in a
# folder early on PATH would each leave a mark and a clip of their own.
planted="$scratch/planted"
mkdir -p "$planted/path"
for place in "$work" "$planted/path"; do
  printf '#!/bin/sh\necho "$0" >>"%s"\nprintf planted >temp.avi\n' "$planted/ran" >"$place/daselvideo"
  chmod 755 "$place/daselvideo"
done
save_status=0
PATH="$planted/path:$PATH" env ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  bash "$source/packaging/tests/installed_save.sh" "$prefix/bin/korvatmail" "$work" || save_status=$?
[ ! -e "$planted/ran" ] || fail "Create ran a planted generator: $(cat "$planted/ran")"
[ "$save_status" = 0 ] || fail "the installed dialog's Create and Save failed ($save_status)"
# The dialog's first mode makes the stock clip, or the one with the stock face.
cmp -s "$work/temp.avi" "$ws/a.avi" || cmp -s "$work/temp.avi" "$ws/face.avi" ||
  fail "Create's temp.avi is not the installed generator's clip"
rm "$work/daselvideo"
assert_empty "korvatmail's Save"
echo "dialog: Create runs the installed generator, never one planted in the work folder or on PATH;" \
  "Save then Enter puts sample.avi in ~/Videos"
