#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer included) and runs each one for a bounded time.
# Fails when any target reports a finding: a crash, a sanitizer report, a
# leak, a failed property check, a timeout or running out of memory. Fails
# too when a target executed fewer than MIN_INPUTS inputs in its time: a run
# that slow has tested next to nothing.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# seconds defaults to 20 (the export target runs three times as long); the
# targets default to all of them. Environment:
#   BUILD_DIR   build folder (default build/fuzz)
#   JOBS        parallel compile jobs (default: number of cores)
#   FUZZ_ARGS   extra libFuzzer options for every target, e.g. "-jobs=2"
#   MIN_INPUTS  the fewest inputs a target must execute (default 1000)
#
# The committed seeds in fuzz/corpus/<target>/ are only read; what the fuzzer
# learns goes to fuzz/corpus-run/<target>/ (not committed), and a finding is
# written to fuzz/corpus-run/findings/<target>-crash-<hash> (or leak-,
# timeout-, oom-). Reproduce one with: $BUILD_DIR/fuzz/<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
build=${BUILD_DIR:-build/fuzz}
jobs=${JOBS:-$(nproc)}
min_inputs=${MIN_INPUTS:-1000}
all_targets=(face_picture template_picture sound_file message_bytes arguments message_render
             load_dib clip_index export_clip)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

echo "== Building the fuzz targets in $build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDASEL_FUZZ=ON -DDASEL_FRONTEND=OFF -DDASEL_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_all

run_root=fuzz/corpus-run
mkdir -p "$run_root/findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for t in "${targets[@]}"; do
  corpus="$run_root/$t"
  mkdir -p "$corpus"
  time=$seconds
  options=(-timeout=60 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$run_root/findings/$t-")
  if [ "$t" = template_picture ]; then
    # A usable template is exactly as long as the stock one.
    cp -n data/dasel.bmp "$corpus/stock_template"
    options+=(-max_len=310000)
  fi
  if [ "$t" = export_clip ]; then
    # Each input that reads as a clip runs a whole export, encoders and all
    # (some 20 ms of a core under the sanitizers): room for a few tiny
    # pictures and their sound, no more, and three times the time, so that
    # it gets through as many inputs as the floor asks on a loaded machine.
    options+=(-max_len=8192)
    time=$((seconds * 3))
  fi
  options+=(-max_total_time="$time")
  echo "== Fuzzing $t for ${time}s"
  log="$run_root/$t.log"
  # shellcheck disable=SC2086  # FUZZ_ARGS is a list of options
  if "$build/fuzz/fuzz_$t" "${options[@]}" ${FUZZ_ARGS:-} "$corpus" "fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done ' "$log" || true
    executed=$(sed -n 's/^stat::number_of_executed_units: *\([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
    if [ -z "$executed" ] || [ "$executed" -lt "$min_inputs" ]; then
      echo "!! fuzz_$t executed ${executed:-an unknown number of} inputs in ${time}s," \
           "fewer than $min_inputs; the log is $log"
      failed+=("$t")
    fi
  else
    echo "!! fuzz_$t reported a finding; the log is $log:"
    tail -n 40 "$log"
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "Fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "Fuzzing found nothing."
