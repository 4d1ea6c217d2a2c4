#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds and runs every test
# in a Release build, then builds, checks, installs and removes the Debian
# package. On the newest supported Debian release (13) it then runs the
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer and
# fuzzes each target for a short while; on an older one (12) it runs all of
# that in a Debian 13 system of its own instead (scripts/debian13.sh), so
# that both releases are tested and the sanitizers and fuzzing run once, with
# the newer compiler.
#
# Building the package and the Debian 13 system need root. Anything that
# did not run is named on the last line, and the exit status is then 2.
# Environment:
#   DASEL_DEBIAN13=skip   leaves out the Debian 13 system on an older release
#
# Each part's time is printed at the end and kept in build/test-times.tsv.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
newest=$(bash scripts/debian13.sh --release)
release=$(. /etc/os-release && echo "${VERSION_ID:-}")
label="Debian ${release:-(no version)}"

mkdir -p build
# One run at a time in a checkout: two would build and test in the same
# folders. The lock ends with the run (and every process it started).
exec {lock}>build/test.lock
if ! flock -n "$lock"; then
  echo "test.sh: another run of the test command is using this checkout (it holds" \
    "build/test.lock); wait for it to end" >&2
  exit 1
fi
times=build/test-times.tsv
: >"$times"
not_run=()
part_name=
part_start=0
start_part() {
  part_name="$label: $1"
  part_start=$SECONDS
  echo "== $part_name"
}
end_part() {
  printf '%s\t%s\n' "$part_name" $((SECONDS - part_start)) >>"$times"
  part_name=
}
debian13_pid=
print_summary() {
  [ -z "$part_name" ] || printf '%s (FAILED)\t%s\n' "$part_name" $((SECONDS - part_start)) >>"$times"
  part_name=
  [ ! -f build/debian13/test-times.tsv ] || cat build/debian13/test-times.tsv >>"$times"
  echo
  echo "== Time of each part (seconds)"
  awk -F'\t' '{ printf "  %-50s %6d\n", $1, $2 }' "$times"
  printf '  %-50s %6d\n' "Whole run" "$SECONDS"
}
finish() {
  local status=$?
  # A Debian 13 system still being made ends with this run.
  [ -z "$debian13_pid" ] || kill -- "-$debian13_pid" 2>/dev/null || true
  print_summary
  exit "$status"
}
trap finish EXIT

# On an older release the Debian 13 system is made and its packages are
# installed meanwhile, from the start when debootstrap is there already, else
# once it is: that waits mostly on the network. Its tests run after the ones
# here, so that the two runs do not share the cores.
debian13=
sanitizers_here=1
if [ -n "$release" ] && [ "${release%%.*}" -lt "$newest" ] 2>/dev/null; then
  sanitizers_here=
  if [ "${DASEL_DEBIAN13:-}" = skip ]; then
    not_run+=("Debian $newest (DASEL_DEBIAN13=skip)")
  elif [ "$(id -u)" -ne 0 ]; then
    not_run+=("Debian $newest with the sanitizers and fuzzing (making its system needs root)")
  else
    debian13=1
  fi
fi
start_debian13() {
  [ -n "$debian13" ] && [ -z "$debian13_pid" ] && command -v debootstrap >/dev/null || return 0
  mkdir -p build/debian13
  rm -f build/debian13/test-times.tsv
  echo "== Debian $newest: making its system meanwhile (build/debian13/prepare.log)"
  setsid bash scripts/debian13.sh --prepare build/debian13 >build/debian13/prepare.log 2>&1 &
  debian13_pid=$!
}
start_debian13

start_part "packages"
bash scripts/install-deps.sh
end_part
start_debian13

# Compiler results are kept between runs (ccache, under the user's cache
# folder); paths inside the checkout count relative to it, so another clone
# of the same sources reuses them.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

start_part "Release build"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
cmake --build build/release -j"$jobs"
end_part

# The tests run in an environment of their own, not the caller's desktop:
# no display, no session bus (not even one libdbus would start for a
# display), a fresh home and private runtime folder in the build folder, one
# locale. A test that wants a desktop part starts its own.
test_env=$PWD/build/test-env
rm -rf --one-file-system "$test_env"
mkdir -p -m 700 "$test_env" "$test_env/home" "$test_env/runtime"
user=$(id -un 2>/dev/null || id -u)
run_tests() {
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME="$test_env/home" XDG_RUNTIME_DIR="$test_env/runtime" USER="$user" \
    LOGNAME="$user" LANG=C.UTF-8 TERM="${TERM:-dumb}" QT_QPA_PLATFORM=offscreen \
    DBUS_SESSION_BUS_ADDRESS=disabled: ${CI:+CI="$CI"} "$@"
}
# The tests that need root (another user taken through setpriv) are labelled
# so; without root they are left out and named.
ctest_args=()
if [ "$(id -u)" -ne 0 ]; then
  ctest_args=(-LE root)
  mapfile -t need_root < <(ctest --test-dir build/release -N -L root | sed -n 's/^ *Test *#[0-9]*: //p')
  if [ ${#need_root[@]} -ne 0 ]; then
    printf -v list '%s, ' "${need_root[@]}"
    not_run+=("${list%, } (a second user, taken through setpriv, needs root)")
  fi
fi

start_part "Release tests"
run_tests "$(command -v ctest)" --test-dir build/release --output-on-failure -j"$jobs" \
  "${ctest_args[@]}"
end_part

# The Debian package is built, installed, run and removed only as root (CI):
# it changes the machine's packages.
if [ "$(id -u)" -eq 0 ]; then
  start_part "Debian package"
  bash scripts/package_test.sh build/release
  end_part
else
  not_run+=("the $label package test (installing a package needs root)")
fi

if [ -n "$sanitizers_here" ]; then
  start_part "ASan + UBSan build"
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DDASEL_SANITIZE=ON "${launcher[@]}"
  cmake --build build/asan -j"$jobs"
  end_part

  start_part "ASan + UBSan tests"
  run_tests ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$(command -v ctest)" --test-dir build/asan --output-on-failure -j"$jobs" "${ctest_args[@]}"
  end_part

  # Each libFuzzer target for a bounded 20 s (clang build with
  # AddressSanitizer and UndefinedBehaviorSanitizer); any finding fails.
  start_part "fuzzing"
  bash scripts/fuzz.sh 20
  end_part
fi

if [ -n "$debian13" ]; then
  start_part "waiting for the Debian $newest system"
  [ -n "$debian13_pid" ] || { echo "debootstrap is missing (scripts/install-deps.sh)"; exit 1; }
  status=0
  wait "$debian13_pid" || status=$?
  debian13_pid=
  end_part
  if [ "$status" -ne 0 ]; then
    tail -n 40 build/debian13/prepare.log
    echo "Making the Debian $newest system failed (exit status $status): build/debian13/prepare.log"
    exit "$status"
  fi
  echo "== Debian $newest: the whole suite in its own system"
  bash scripts/debian13.sh build/debian13
fi

if [ ${#not_run[@]} -ne 0 ]; then
  trap - EXIT
  print_summary
  printf -v list '%s; ' "${not_run[@]}"
  echo "Passed what ran, but NOT RUN: ${list%; }."
  exit 2
fi
echo "All tests passed."
