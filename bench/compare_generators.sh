#!/usr/bin/env bash
# Compares two builds of daselvideo run for run: the same arguments in fresh
# copies of one workspace must give the same exit status, the same output
# line and the same clip byte for byte (cmp), into a file, through a pipe, a
# named pipe, /dev/stdout and /dev/null, and the same files left behind.
# Run by hand (not part of the tests), for example before and after a change
# to the writer:
#
#   git stash; cmake --build build/release --target daselvideo
#   cp build/release/workspace/daselvideo /tmp/daselvideo.before; git stash pop
#   cmake --build build/release --target daselvideo
#   bench/compare_generators.sh /tmp/daselvideo.before \
#     build/release/workspace/daselvideo build/release/workspace
#
# Usage: bench/compare_generators.sh OLD NEW WORKSPACE
#   OLD, NEW   the two programs (copied into a folder of their own, so neither
#              takes the stock files from an installed tree)
#   WORKSPACE  a folder with dasel.bmp, dasel.wav, face.bmp and msmincho.ttc
# Exit status: 0 every case the same, 1 a case differs or cannot run.
set -euo pipefail

if (($# != 3)); then
  sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit 1
fi
for tool in cmp iconv python3 mkfifo; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/compare.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/old" "$scratch/new"
cp "$1" "$scratch/old/daselvideo"
cp "$2" "$scratch/new/daselvideo"
workspace=$(realpath "$3")
for f in dasel.bmp dasel.wav face.bmp msmincho.ttc; do
  [[ -f "$workspace/$f" ]] || { echo "$workspace/$f is missing" >&2; exit 1; }
done

# Faces of every depth the generator reads, and sizes at and past its
# limits, written by hand: a white diagonal, a near-white border and a
# coloured ground.
mkdir "$scratch/faces"
python3 - "$scratch/faces" <<'EOF'
import struct, sys
folder = sys.argv[1]

def colour(x, y, w, h):
    if x == y or x == w - 1 - y:
        return (255, 255, 255)
    if x == 0 or y == 0:
        return (254, 255, 255)
    return ((x * 7) % 256, (y * 5) % 256, 90)

def bmp(name, w, h, depth, top_down=False, masks=None):
    palette = []
    if depth == 1:
        palette = [(255, 255, 255), (0, 0, 0)]
    elif depth <= 8:
        palette = [(255, 255, 255), (254, 255, 255)] + [
            (i * 37 % 256, i * 11 % 256, 90) for i in range((1 << depth) - 2)]
    stride = ((w * depth + 31) // 32) * 4
    rows = []
    for y in range(h):
        bits = []
        for x in range(w):
            c = colour(x, y, w, h)
            if depth <= 8:
                if c in palette:
                    bits.append(palette.index(c))
                else:
                    bits.append(1 if depth == 1 else 2 + (x + y) % ((1 << depth) - 2))
            else:
                bits.append(c)
        row = bytearray()
        if depth == 24:
            for r, g, b in bits: row += bytes((b, g, r))
        elif depth == 32:
            for r, g, b in bits: row += bytes((b, g, r, 0))
        else:
            acc, n = 0, 0
            for v in bits:
                acc = (acc << depth) | v; n += depth
                if n == 8: row.append(acc); acc, n = 0, 0
            if n: row.append(acc << (8 - n))
        row += bytes(stride - len(row))
        rows.append(bytes(row))
    if not top_down:
        rows.reverse()
    table = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    if masks:
        table = b''.join(struct.pack('<I', m) for m in masks)
    off = 54 + len(table)
    data = b''.join(rows)
    head = b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off)
    head += struct.pack('<IiiHHIIiiII', 40, w, -h if top_down else h, 1, depth,
                        3 if masks else 0, len(data), 0, 0, len(palette), 0)
    open(f'{folder}/{name}', 'wb').write(head + table + data)

bmp('one.bmp', 33, 17, 1)
bmp('four.bmp', 101, 51, 4)
bmp('eight.bmp', 640, 480, 8)
bmp('rgb.bmp', 320, 200, 24)
bmp('rgbx.bmp', 64, 64, 32)
bmp('masked.bmp', 64, 64, 32, masks=[0xFF0000, 0xFF00, 0xFF])
bmp('tiny.bmp', 1, 1, 24)
bmp('wide.bmp', 641, 10, 24)
bmp('tall.bmp', 10, 481, 24)
bmp('topdown.bmp', 50, 50, 24, top_down=True)
EOF
printf 'not a picture' >"$scratch/faces/text.bmp"

sjis() { printf '%s' "$1" | iconv -f UTF-8 -t CP932; }
nine=$(sjis '謹賀新年おめでとう')
one=$(sjis '祝')
ten=$(sjis 'あいうえおかきくけこ')
long_path=$(printf 'x%.0s' $(seq 1100))

# Each case: a name, then the arguments. Runs write into their own folder; a
# case whose name starts with "pipe", "fifo", "stdout" or "null" is routed
# below.
cases=()
args=()
add() {
  cases+=("$1")
  shift
  local joined=""
  for a in "$@"; do joined+="$(printf '%s' "$a" | od -An -tx1 -v | tr -d ' \n')|"; done
  args+=("$joined")
}
add plain -o out.avi
add no-arguments
add face -o out.avi -f face.bmp
add template-as-face -o out.avi -f dasel.bmp
add one-character -o out.avi -m "$one"
add nine-characters -o out.avi -m "$nine"
add face-and-nine -o out.avi -f face.bmp -m "$nine"
add ascii -o out.avi -m 'Dasel'
add ascii-two-words -o out.avi -m 'abc def'
add text-utf8 -o out.avi --text 'こんにちは'
add text-face -o out.avi -f face.bmp --text 'ありがとう'
for margin in 0 20 -7 49 150 -10 abc 12abc 0x10; do
  add "margin$margin" -o out.avi -m "$nine" -y "$margin"
done
add margin-upper -o out.avi -m "$nine" -Y 10
add x-ignored -o out.avi -m "$nine" -x 30
add x-upper -o out.avi -f face.bmp -X 77 -m "$one"
add upper-options -O out.avi -F face.bmp -M "$one"
add output-then-face -o -f face.bmp
add face-then-output -f -o out.avi
add lone-o -o
add message-cleared -o out.avi -m "$nine" -m ''
for face in one four eight rgb rgbx masked tiny wide tall topdown text; do
  add "face-$face" -o out.avi -f "faces/$face.bmp" -m "$one"
done
add face-missing -o out.avi -f nowhere.bmp
add help --help
add version --version
add error-ten-characters -o out.avi -m "$ten"
add error-unencodable -o out.avi --text '😀'
add error-folder-missing -o none/out.avi
add error-path-too-long -o "$long_path"
add error-no-font -o out.avi
add error-no-sound -o out.avi -f face.bmp -m "$one"
add error-no-template -o out.avi
add error-file-size-limit -o out.avi -m "$nine"
add error-dev-full -o /dev/full
add pipe-plain -o /dev/stdout
add pipe-face-and-nine -o /dev/stdout -f face.bmp -m "$nine"
add fifo-plain -o fifo
add stdout-file -o /dev/stdout -m "$one"
add null-plain -o /dev/null
add null-face -o /dev/null -f face.bmp -m "$nine"

decode() {
  local -n out=$1
  out=()
  local IFS='|' hex
  for hex in $2; do
    local value
    printf -v value '%b' "$(printf '%s' "$hex" | sed 's/\(..\)/\\x\1/g')"
    out+=("$value")
  done
}

# Runs one case with one program in a fresh folder; leaves there status,
# output (the program's standard output, the clip excepted) and listing.
run_case() {
  local which=$1 name=$2 dir=$3
  shift 3
  mkdir -p "$dir"
  # Hard links where the folders share a disk: the font is 8 MB.
  cp -l "$workspace"/{dasel.bmp,dasel.wav,face.bmp,msmincho.ttc} "$dir"/ 2>/dev/null ||
    cp "$workspace"/{dasel.bmp,dasel.wav,face.bmp,msmincho.ttc} "$dir"/
  cp -r "$scratch/faces" "$dir"/
  case $name in
    error-no-font) rm "$dir/msmincho.ttc" ;;
    error-no-sound) rm "$dir/dasel.wav" ;;
    error-no-template) rm "$dir/dasel.bmp" ;;
  esac
  local program="$scratch/$which/daselvideo" status=0
  (
    cd "$dir"
    case $name in
      pipe-*) set +e; "$program" "$@" | cat >piped.avi; echo "${PIPESTATUS[0]}" >status ;;
      stdout-*) set +e; "$program" "$@" >stdout.avi; echo $? >status ;;
      fifo-*)
        mkfifo fifo
        cat fifo >piped.avi &
        reader=$!
        set +e; "$program" "$@" >output; echo $? >status
        wait $reader ;;
      error-file-size-limit)
        # A full disk: writes past 1 MiB fail (the signal is ignored, so the
        # write returns an error instead).
        set +e; (trap '' XFSZ; ulimit -f 1024; exec "$program" "$@") >output; echo $? >status ;;
      *) set +e; "$program" "$@" >output; echo $? >status ;;
    esac
    [[ -f output ]] || : >output
    # The files of the folder with their sizes, the stock files and faces aside.
    find . -path ./faces -prune -o -type f -printf '%p %s\n' | grep -v -E '^\./(status|output|listing|dasel\.(bmp|wav)|face\.bmp|msmincho\.ttc) ' |
      sort >listing || true
  )
}

failures=0
for i in "${!cases[@]}"; do
  name=${cases[$i]}
  decode argv "${args[$i]}"
  run_case old "$name" "$scratch/run-old/$name" "${argv[@]}"
  run_case new "$name" "$scratch/run-new/$name" "${argv[@]}"
  a="$scratch/run-old/$name" b="$scratch/run-new/$name"
  problems=()
  cmp -s "$a/status" "$b/status" || problems+=("exit status $(cat "$a/status") / $(cat "$b/status")")
  cmp -s "$a/output" "$b/output" || problems+=("output differs")
  cmp -s "$a/listing" "$b/listing" || problems+=("files left differ: $(tr '\n' ' ' <"$a/listing")/ $(tr '\n' ' ' <"$b/listing")")
  for f in out.avi a.avi piped.avi stdout.avi; do
    if [[ -f "$a/$f" || -f "$b/$f" ]]; then
      cmp -s "$a/$f" "$b/$f" || problems+=("$f differs")
    fi
  done
  clip=""
  for f in out.avi a.avi piped.avi stdout.avi; do
    [[ -f "$b/$f" ]] && clip+=" $f $(stat -c %s "$b/$f")"
  done
  if ((${#problems[@]})); then
    printf 'DIFFERS %-24s %s\n' "$name" "$(IFS=';'; echo "${problems[*]}")"
    failures=$((failures + 1))
  else
    printf 'same    %-24s exit %s%s %s\n' "$name" "$(cat "$b/status")" "$clip" \
      "$(head -c 60 "$b/output" | tr '\n' ' ')"
  fi
done
echo
if ((failures)); then
  echo "$failures of ${#cases[@]} cases differ"
  exit 1
fi
echo "all ${#cases[@]} cases the same"
