#!/usr/bin/env bash
# Benchmark of daselvideo, run by hand (never in CI).
#
# Builds the Release generator, makes a scratch copy of its workspace and times
# these commands side by side in rounds, each round in a new order:
#   floor    bench/write_floor.cpp: the least a program can do to put the
#            12646824 bytes of a finished clip into a file, writing them
#            from memory (the clip mapped from the page cache) with one write
#   floor-sync  write_floor --replace: the clip replacing a file with the
#            generator's own system calls: a new hidden file beside it
#            (O_EXCL|O_NOFOLLOW, the replaced file's mode), the same 131
#            writes and 92 size patches through an 8 KiB stream buffer,
#            fsync, the identity check (lstat) and the rename; each picture
#            from the one chunk of the source that holds it, as the generator
#            writes each from one buffer
#   floor-mem  write_floor --replace --materials: the same after filling as
#            much new memory as the generator's materials take (967278
#            bytes), for reference: what holding them costs on this machine
#   copy     cp of the clip, for reference only: cp has the kernel copy the
#            file's blocks, which no program that makes the bytes can do
#   plain    daselvideo without face or message, replacing its last clip
#   message  daselvideo with face.bmp and a 9-character message, likewise
#   ffmpeg   ffmpeg making the equivalent clip from the same picture and sound
#   before, before-message (with -o) the same two runs of another build of
#            the generator, such as the previous release's
# then, each run onto a name that does not exist yet (removed before each
# run), which the generator writes without a sync:
#   new-copy, new-floor, new-plain  cp, write_floor --replace (which, as the
#            generator, syncs only a file it replaces) and daselvideo
# and prints medians, ratios and the peak resident memory of each as a table,
# then the system calls onto the output of the generator and of the floor
# (strace -c), which must be the same.
# Then the export of the face + message clip, side by side in the same way:
#   mp4        daselexport to MP4 (H.264 + AAC)
#   ffmpeg-mp4 ffmpeg -i clip.avi -c:v libx264 -pix_fmt yuv420p -c:a aac
#              -movflags +faststart out.mp4, the command a user would type
#   webm       daselexport to WebM (VP9 + Opus)
#   ffmpeg-webm ffmpeg -i clip.avi -c:v libvpx-vp9 -deadline realtime
#              -cpu-used 8 -pix_fmt yuv420p -c:a libopus out.webm, libvpx's
#              fastest settings from the command line
# with the size of each file and its luma PSNR against the clip's frames;
# each export's time is given as a share of ffmpeg's for the same format.
# Only ratios measured in the same run mean anything; absolute times depend
# on the machine and on whatever else runs on it.
#
# Usage: bench/run.sh [options]
#   -b DIR     build directory (default: <repo>/build-bench)
#   -r N       rounds (default 8)
#   -n N       timed runs of each command in a round (default 5)
#   -w N       warm-up runs of each command in a round (default 1)
#   -m N       runs of each command under GNU time for peak memory (default 5)
#   -p         also profile: callgrind instruction counts per phase, and a
#              perf sample profile including the kernel where perf works
#   -s         skip the build (use the generator already in DIR/workspace)
#   -o PROGRAM another daselvideo (say, the previous release's) timed beside
#              this one, and its clips compared with this one's
#   -x         skip the export section
#   -e         only the export section (skip the generator's timings)
#   -f         also time the front end: builds korvatmail_latency (Qt 6) in
#              DIR-fe with -DDASEL_BENCH=ON and runs it offscreen, then its
#              start (-w) and memory (-r) comparisons under xvfb-run
# Exit status: 0 all goals met, 2 a goal missed, 1 an error.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build-bench"
rounds=8
runs=5
warmup=1
memruns=5
profile=0
skipbuild=0
frontend=0
exports=1
generator=1
before=""
while getopts "b:r:n:w:m:o:psfxe" opt; do
  case $opt in
    b) build=$(realpath -m "$OPTARG") ;;
    r) rounds=$OPTARG ;;
    n) runs=$OPTARG ;;
    w) warmup=$OPTARG ;;
    m) memruns=$OPTARG ;;
    o) before=$(realpath "$OPTARG") ;;
    p) profile=1 ;;
    s) skipbuild=1 ;;
    f) frontend=1 ;;
    x) exports=0 ;;
    e) generator=0 ;;
    *) sed -n '2,45p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 1 ;;
  esac
done

# --- tools -----------------------------------------------------------------
missing=()
need() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need cmake cmake
need hyperfine hyperfine
need ffmpeg ffmpeg
need jq jq
need iconv libc-bin
need c++ g++
if ! /usr/bin/time --version 2>&1 | grep -q GNU; then missing+=(time); fi
if ((profile)); then
  need valgrind valgrind
  need callgrind_annotate valgrind
fi
if ((${#missing[@]})); then
  echo "Missing tools. Install them with:" >&2
  echo "  apt-get install -y $(printf '%s\n' "${missing[@]}" | sort -u | tr '\n' ' ')" >&2
  exit 1
fi

# --- build and scratch workspace -----------------------------------------
if ((!skipbuild)); then
  echo "Building daselvideo and daselexport (Release) in $build ..."
  mkdir -p "$build"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDASEL_FRONTEND=OFF \
    >"$build/bench-configure.log" 2>&1 || { cat "$build/bench-configure.log" >&2; exit 1; }
  cmake --build "$build" --target daselvideo daselexport -j2 >"$build/bench-build.log" 2>&1 ||
    { cat "$build/bench-build.log" >&2; exit 1; }
fi
workspace="$build/workspace"
needed=(daselvideo dasel.bmp dasel.wav face.bmp msmincho.ttc)
((!exports)) || needed+=(daselexport)
for f in "${needed[@]}"; do
  if [[ ! -e "$workspace/$f" ]]; then
    echo "$workspace/$f is missing (msmincho.ttc needs fonts-ipafont-mincho at configure time)" >&2
    exit 1
  fi
done

# Everything is read and written in one directory on one disk.
run="$build/bench-run"
rm -rf "$run"
mkdir -p "$run"
for f in "${needed[@]}"; do cp "$workspace/$f" "$run"/; done
[[ -z "$before" ]] || cp "$before" "$run/daselvideo.before"
# Linked as the generator is: the C++ runtime inside, the C library shared.
c++ -O2 -static-libstdc++ -static-libgcc -o "$run/write_floor" "$repo/bench/write_floor.cpp"
cd "$run"

readonly clip_bytes=12646824
./daselvideo -o source.avi
if [[ $(stat -c %s source.avi) -ne $clip_bytes ]]; then
  echo "the generator wrote $(stat -c %s source.avi) bytes, not $clip_bytes" >&2
  exit 1
fi

# The message: 9 characters in Shift_JIS. Its bytes are not UTF-8, so the
# timed commands run through bash and pass it as a $'\xNN' word.
message_utf8='謹賀新年おめでとう'
message=$(printf '%s' "$message_utf8" | iconv -f UTF-8 -t CP932)
escaped=$(printf '%s' "$message" | od -An -tx1 -v | tr -d ' \n' | sed 's/\(..\)/\\x\1/g')

names=(floor floor-sync floor-mem copy plain message ffmpeg)
new_names=(new-copy new-floor new-plain)
declare -A cmd=(
  [floor]="./write_floor source.avi floor.avi"
  [floor-sync]="./write_floor --replace source.avi floor-sync.avi"
  [floor-mem]="./write_floor --replace --materials source.avi floor-mem.avi"
  [new-copy]="cp source.avi new-copy.avi"
  [new-floor]="./write_floor --replace source.avi new-floor.avi"
  [new-plain]="./daselvideo -o new-plain.avi"
  [copy]="cp source.avi copy.avi"
  [plain]="./daselvideo -o plain.avi"
  [message]="./daselvideo -o message.avi -f face.bmp -m \$'$escaped'"
  [ffmpeg]="ffmpeg -nostdin -y -v error -loop 1 -framerate 5 -i dasel.bmp -i dasel.wav -t 8 -c:v rawvideo -pix_fmt pal8 -c:a pcm_s16le -ar 22050 -ac 1 ffmpeg.avi"
)
# The same commands as argument vectors, for GNU time and the profiles.
argv_floor=(./write_floor source.avi floor.avi)
argv_floor_sync=(./write_floor --replace source.avi floor-sync.avi)
argv_floor_mem=(./write_floor --replace --materials source.avi floor-mem.avi)
argv_new_copy=(cp source.avi new-copy.avi)
argv_new_floor=(./write_floor --replace source.avi new-floor.avi)
argv_new_plain=(./daselvideo -o new-plain.avi)
argv_copy=(cp source.avi copy.avi)
argv_plain=(./daselvideo -o plain.avi)
argv_message=(./daselvideo -o message.avi -f face.bmp -m "$message")
argv_ffmpeg=(ffmpeg -nostdin -y -v error -loop 1 -framerate 5 -i dasel.bmp -i dasel.wav -t 8
  -c:v rawvideo -pix_fmt pal8 -c:a pcm_s16le -ar 22050 -ac 1 ffmpeg.avi)

if [[ -n "$before" ]]; then
  names+=(before before-message)
  cmd[before]="./daselvideo.before -o before.avi"
  cmd[before-message]="./daselvideo.before -o before-message.avi -f face.bmp -m \$'$escaped'"
  argv_before=(./daselvideo.before -o before.avi)
  argv_before_message=(./daselvideo.before -o before-message.avi -f face.bmp -m "$message")
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# --- timing: rounds of hyperfine, the order turned by one each round --------
# hyperfine runs the commands one after the other, so short rounds in a
# changing order spread any change in the machine's load over all of them.
# Usage: time_rounds TAG NAME...; a non-empty $prepare runs before each run.
prepare=""
time_rounds() {
  local tag=$1 r k name args
  shift
  local before_each=()
  [[ -z "$prepare" ]] || before_each=(--prepare "$prepare")
  local group=("$@")
  echo "Timing: $rounds rounds x ($warmup warm-up + $runs runs) of ${group[*]} ..."
  for ((r = 0; r < rounds; r++)); do
    args=()
    for ((k = 0; k < ${#group[@]}; k++)); do
      name=${group[$(((k + r) % ${#group[@]}))]}
      args+=(-n "$name" "${cmd[$name]}")
    done
    # Its warnings about outliers and cold first runs go to hyperfine.log.
    hyperfine --style none -S bash -w "$warmup" -r "$runs" --export-json "round-$tag-$r.json" \
      "${before_each[@]}" "${args[@]}" >/dev/null 2>>hyperfine.log || { cat hyperfine.log >&2; exit 1; }
  done
}
median_ms() {
  jq -s --arg name "$1" '[.[].results[] | select(.command == $name) | .times[]] | sort |
    (if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end)
    * 1000' round-*.json
}
# Mean CPU time (user + system) of a command's runs, in ms: less sensitive to
# the machine's load than the elapsed time.
cpu_ms() {
  jq -s --arg name "$1" '[.[].results[] | select(.command == $name)] |
    ([.[].user] | add / length) * 1000 + ([.[].system] | add / length) * 1000' round-*.json
}
count_runs() {
  jq -s --arg name "$1" '[.[].results[] | select(.command == $name) | .times[]] | length' round-*.json
}
peak_kib() {
  local -n argv="argv_$1"
  local best=0 kib
  for ((i = 0; i < memruns; i++)); do
    /usr/bin/time -f '%M' -o memory.txt "${argv[@]}" >/dev/null
    kib=$(tail -1 memory.txt)
    if ((kib > best)); then best=$kib; fi
  done
  echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
ge() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }

status=0
goal() {
  if "${@:2}"; then echo "  met     $1"; else echo "  MISSED  $1"; status=2; fi
}

echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores;" \
  "kernel $(uname -r); $(df -T . | awk 'NR == 2 { print $2 " on " $1 }')"
echo "Tools: $(hyperfine --version); ffmpeg $(dpkg-query -W -f '${Version}' ffmpeg 2>/dev/null || ffmpeg -version | head -1)"

declare -A med peak
if ((generator)); then
  time_rounds clip "${names[@]}"
  prepare="rm -f new-*.avi"
  time_rounds new "${new_names[@]}"
  prepare=""
  names+=("${new_names[@]}")
  echo "Peak memory: $memruns runs of each command under GNU time ..."
  for name in "${names[@]}"; do
    med[$name]=$(median_ms "$name")
    rm -f new-*.avi
    peak[$name]=$(peak_kib "${name//-/_}")
  done
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)

  echo
  echo "Load average: $load_before before, $load_after after"
  echo
  printf '%-15s %8s %8s %7s %10s %9s  %s\n' command "median" "CPU" "x floor" "ffmpeg/x" \
    "peak RSS" "runs"
  printf '%-15s %8s %8s %7s %10s %9s  %s\n' "" "ms" "ms" "" "" "KiB" ""
  declare -A cpu
  for name in "${names[@]}"; do
    cpu[$name]=$(cpu_ms "$name")
    printf '%-15s %8.2f %8.2f %7s %10s %9s  %s\n' "$name" "${med[$name]}" "${cpu[$name]}" \
      "$(ratio "${med[$name]}" "${med[floor]}")" "$(ratio "${med[ffmpeg]}" "${med[$name]}")" \
      "${peak[$name]}" "$(count_runs "$name")"
  done
  echo
  if [[ -n "$before" ]]; then
    same="the same bytes"
    cmp -s plain.avi before.avi && cmp -s message.avi before-message.avi ||
      { same="DIFFERENT bytes"; status=2; }
    echo "The other build's clips: $same (plain and face + message)."
    echo
  fi

  # The floor's files must be the clip it was given.
  for f in floor floor-sync floor-mem; do
    cmp -s "$f.avi" source.avi || { echo "write_floor's $f.avi differs from the clip" >&2; exit 1; }
  done
  if command -v strace >/dev/null; then
    echo "System calls onto the output, one run each (strace -c):"
    rm -f strace-*.txt
    strace -c -o strace-plain.txt "${argv_plain[@]}"
    strace -c -o strace-floor.txt "${argv_floor_sync[@]}"
    printf '  %-10s %8s %8s\n' call plain floor-sync
    for call in openat write pwrite64 lseek read fchmod fsync rename; do
      printf '  %-10s %8s %8s\n' "$call" \
        "$(awk -v c="$call" '$NF == c { print $4 }' strace-plain.txt)" \
        "$(awk -v c="$call" '$NF == c { print $4 }' strace-floor.txt)"
    done
    echo "  (openat and read: the generator also opens and reads its font, picture and sound)"
    echo
  fi

  echo "Goals:"
  plain_floor=$(ratio "${med[plain]}" "${med[floor-sync]}")
  message_floor=$(ratio "${med[message]}" "${med[floor-sync]}")
  new_copy=$(ratio "${med[new-plain]}" "${med[new-copy]}")
  ff_plain=$(ratio "${med[ffmpeg]}" "${med[plain]}")
  ff_message=$(ratio "${med[ffmpeg]}" "${med[message]}")
  goal "replacing, no message <= 1.1 x the floor with its sync (${plain_floor})" le "$plain_floor" 1.1
  goal "replacing, face + message <= 1.1 x the floor with its sync (${message_floor})" \
    le "$message_floor" 1.1
  echo "          (against floor-mem: no message $(ratio "${med[plain]}" "${med[floor-mem]}") x," \
    "face + message $(ratio "${med[message]}" "${med[floor-mem]}") x)"
  goal "a new name, no message <= 1.3 x cp (${new_copy}; $(ratio "${med[new-plain]}" "${med[new-floor]}") x new-floor)" \
    le "$new_copy" 1.3
  goal "ffmpeg >= 10 x no message (${ff_plain})" ge "$ff_plain" 10
  goal "ffmpeg >= 10 x face + message (${ff_message})" ge "$ff_message" 10
  goal "peak RSS <= 5765 KiB, no message (${peak[plain]})" le "${peak[plain]}" 5765
  goal "face + message peak RSS <= 5765 KiB (${peak[message]})" le "${peak[message]}" 5765
fi

# --- export ----------------------------------------------------------------
if ((exports)); then
  echo
  ./daselvideo -o export.avi -f face.bmp -m "$message"
  export_names=(mp4 ffmpeg-mp4 webm ffmpeg-webm)
  # Each export against ffmpeg's command for the same format.
  declare -A peer=([mp4]=ffmpeg-mp4 [ffmpeg-mp4]=ffmpeg-mp4 [webm]=ffmpeg-webm
    [ffmpeg-webm]=ffmpeg-webm)
  cmd[mp4]="./daselexport export.avi export.mp4"
  cmd[ffmpeg-mp4]="ffmpeg -nostdin -y -v error -i export.avi -c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart ffmpeg.mp4"
  cmd[webm]="./daselexport export.avi export.webm"
  argv_mp4=(./daselexport export.avi export.mp4)
  argv_ffmpeg_mp4=(ffmpeg -nostdin -y -v error -i export.avi -c:v libx264 -pix_fmt yuv420p -c:a aac
    -movflags +faststart ffmpeg.mp4)
  cmd[ffmpeg-webm]="ffmpeg -nostdin -y -v error -i export.avi -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt yuv420p -c:a libopus ffmpeg.webm"
  argv_webm=(./daselexport export.avi export.webm)
  argv_ffmpeg_webm=(ffmpeg -nostdin -y -v error -i export.avi -c:v libvpx-vp9 -deadline realtime
    -cpu-used 8 -pix_fmt yuv420p -c:a libopus ffmpeg.webm)
  declare -A output=([mp4]=export.mp4 [ffmpeg-mp4]=ffmpeg.mp4 [webm]=export.webm
    [ffmpeg-webm]=ffmpeg.webm)
  export_load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  time_rounds export "${export_names[@]}"
  echo "Peak memory: $memruns runs of each export under GNU time ..."
  declare -A size psnr
  for name in "${export_names[@]}"; do
    med[$name]=$(median_ms "$name")
    peak[$name]=$(peak_kib "${name//-/_}")
    size[$name]=$(stat -c %s "${output[$name]}")
    # Luma PSNR of the whole file against the clip's frames (the clip's
    # palette pictures turned into yuv420p the same way).
    psnr[$name]=$(ffmpeg -nostdin -v info -i "${output[$name]}" -i export.avi \
      -lavfi '[1]format=yuv420p[ref];[0][ref]psnr' -f null - 2>&1 |
      sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p' | tail -1)
  done
  export_load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  echo
  echo "Export of the face + message clip (load average $export_load_before before," \
    "$export_load_after after):"
  echo "(/ ffmpeg: against ffmpeg's command for the same format; CPU: user + system, mean)"
  printf '%-11s %8s %10s %8s %10s %9s %8s %9s  %s\n' command median "/ ffmpeg" CPU "/ ffmpeg" \
    "peak RSS" size "luma" runs
  printf '%-11s %8s %10s %8s %10s %9s %8s %9s  %s\n' "" ms "" ms "" KiB bytes "PSNR dB" ""
  declare -A cpu
  for name in "${export_names[@]}"; do cpu[$name]=$(cpu_ms "$name"); done
  for name in "${export_names[@]}"; do
    printf '%-11s %8.2f %10s %8.1f %10s %9s %8s %9s  %s\n' "$name" "${med[$name]}" \
      "$(ratio "${med[$name]}" "${med[${peer[$name]}]}")" "${cpu[$name]}" \
      "$(ratio "${cpu[$name]}" "${cpu[${peer[$name]}]}")" "${peak[$name]}" "${size[$name]}" \
      "${psnr[$name]}" "$(count_runs "$name")"
  done
  echo
  echo "Goals:"
  mp4_ff=$(ratio "${med[mp4]}" "${med[ffmpeg-mp4]}")
  webm_ff=$(ratio "${med[webm]}" "${med[ffmpeg-webm]}")
  goal "MP4 <= 100 kB (${size[mp4]} bytes)" le "${size[mp4]}" 100000
  goal "WebM <= 100 kB (${size[webm]} bytes)" le "${size[webm]}" 100000
  goal "MP4 luma PSNR >= 45 dB (${psnr[mp4]})" ge "${psnr[mp4]/inf/999}" 45
  goal "WebM luma PSNR >= 40 dB (${psnr[webm]})" ge "${psnr[webm]/inf/999}" 40
  goal "MP4 export <= 0.5 x ffmpeg's time (${mp4_ff})" le "$mp4_ff" 0.5
  goal "WebM export <= 0.5 x ffmpeg's realtime VP9 time (${webm_ff})" le "$webm_ff" 0.5
fi

# --- profile ---------------------------------------------------------------
if ((profile)); then
  echo
  echo "Instruction counts (callgrind, inclusive; user space only):"
  valgrind --tool=callgrind --callgrind-out-file=callgrind.plain ./daselvideo -o plain.avi 2>/dev/null
  valgrind --tool=callgrind --callgrind-out-file=callgrind.message \
    "${argv_message[@]}" 2>/dev/null
  callgrind_annotate --inclusive=yes --threshold=100 callgrind.plain >callgrind.plain.txt 2>/dev/null
  callgrind_annotate --inclusive=yes --threshold=100 callgrind.message >callgrind.message.txt 2>/dev/null
  # The first line that names the function, its inclusive count with commas removed.
  cost() {
    awk -v f="$2" '{ n = index($0, ":" f); if (n && (substr($0, n + 1 + length(f), 1) ~ /[ (]/)) {
      gsub(",", "", $1); print $1; exit } }' "$1"
  }
  total() { awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }' "$1"; }
  printf '  %-44s %12s %12s\n' phase plain message
  row() {
    local label=$1 fn=$2 a b
    a=$(cost callgrind.plain.txt "$fn")
    b=$(cost callgrind.message.txt "$fn")
    printf '  %-44s %12s %12s\n' "$label" "${a:--}" "${b:--}"
  }
  printf '  %-44s %12s %12s\n' "whole run" "$(total callgrind.plain.txt)" "$(total callgrind.message.txt)"
  row "dynamic loading and relocation (_dl_start)" _dl_start
  row "FreeType start (FT_Init_FreeType)" FT_Init_FreeType
  row "font open (FT_New_Face)" FT_New_Face
  row "sound file read (LoadSoundClip)" LoadSoundClip
  row "picture reads (LoadDib)" LoadDib
  row "glyph rendering (RenderMessage)" RenderMessage
  row "  of which FT_Load_Char" FT_Load_Char
  row "stamping face and message (StampWhitePixels)" StampWhitePixels
  row "clip writing, user side (WriteClip)" WriteClip
  row "font close (CloseFont)" CloseFont
  echo "  (full listings: $run/callgrind.*.txt)"

  if perf record -q -e cpu-clock -o /dev/null true >/dev/null 2>&1; then
    echo
    echo "Sampled time of 100 face + message runs (perf, cpu-clock, with the kernel):"
    perf record -q -e cpu-clock -F 10000 -o perf.data -- \
      bash -c 'for i in $(seq 100); do "$@"; done' loop "${argv_message[@]}" >/dev/null 2>&1
    perf report -i perf.data --comm daselvideo --no-children --sort dso,sym --stdio -g none \
      --percentage relative 2>/dev/null | grep '%' >perf.txt
    echo "  by object:"
    awk '{ sub("%", "", $1); share[$2] += $1 } END { for (d in share) printf "  %7.2f%%  %s\n", share[d], d }' \
      perf.txt | sort -rn | head -8
    echo "  by symbol:"
    head -20 perf.txt | sed 's/^/  /'
  else
    echo "(perf sampling is not available here; skipped the time profile)"
  fi
  if command -v strace >/dev/null; then
    echo
    echo "System calls of one face + message run (strace -c):"
    strace -c -o strace.txt "${argv_message[@]}"
    sed 's/^/  /' strace.txt | head -14
  fi
fi

# --- front end -------------------------------------------------------------
if ((frontend)); then
  echo
  echo "Front end: Create click to the picture painted, against the generator alone (korvatmail_latency, offscreen):"
  if ((!skipbuild)); then
    mkdir -p "$build-fe"
    cmake -S "$repo" -B "$build-fe" -DCMAKE_BUILD_TYPE=Release -DDASEL_BENCH=ON \
      >"$build-fe/bench-configure.log" 2>&1 || { cat "$build-fe/bench-configure.log" >&2; exit 1; }
    cmake --build "$build-fe" --target korvatmail_latency -j2 >"$build-fe/bench-build.log" 2>&1 ||
      { cat "$build-fe/bench-build.log" >&2; exit 1; }
  fi
  set +e
  QT_QPA_PLATFORM=offscreen "$build-fe/bench/korvatmail_latency" -n 11 "$build-fe/workspace" \
    2>/dev/null | sed 's/^/  /'
  fe_status=${PIPESTATUS[0]}
  set -e
  if ((fe_status == 2)); then status=2; elif ((fe_status != 0)); then exit 1; fi
  # The start and the memory, side by side with their peers, on an X server
  # when there is xvfb-run, with whatever sound output the session has.
  desktop=(env QT_QPA_PLATFORM=offscreen)
  if command -v xvfb-run >/dev/null 2>&1; then
    desktop=(env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24")
  fi
  for mode in "-w 11" "-r 3"; do
    echo
    echo "Front end: korvatmail_latency $mode"
    set +e
    # shellcheck disable=SC2086
    "${desktop[@]}" "$build-fe/bench/korvatmail_latency" $mode "$build-fe/workspace" \
      2>/dev/null | sed 's/^/  /'
    fe_status=${PIPESTATUS[0]}
    set -e
    if ((fe_status == 2)); then status=2; elif ((fe_status != 0)); then exit 1; fi
  done
fi
exit $status
