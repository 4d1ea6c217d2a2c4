#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the whole suite in a
# Release build, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# Compiler results are kept between runs (ccache, under the user's cache
# folder); paths inside the checkout count relative to it, so another clone
# of the same sources reuses them.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

echo "== Release build and tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"

# The Debian package is built, installed, run and removed only as root (CI):
# it changes the machine's packages.
if [ "$(id -u)" -eq 0 ]; then
  echo "== Debian package"
  bash scripts/package_test.sh build/release
else
  echo "== Debian package skipped: installing it needs root"
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DDASEL_SANITIZE=ON "${launcher[@]}"
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

# ---- Fuzzing -----------------------------------------------------------------
# Each libFuzzer target for a bounded 20 s (clang build with AddressSanitizer
# and UndefinedBehaviorSanitizer); any finding fails the run.
echo "== Fuzzing each target for 20 s"
bash scripts/fuzz.sh 20

echo "All tests passed."
