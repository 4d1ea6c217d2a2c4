#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the whole suite in a
# Release build, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== Release build and tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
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
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DDASEL_SANITIZE=ON
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

# ---- Fuzzing -----------------------------------------------------------------
# Each libFuzzer target for a bounded 20 s (clang build with AddressSanitizer
# and UndefinedBehaviorSanitizer); any finding fails the run.
echo "== Fuzzing each target for 20 s"
bash scripts/fuzz.sh 20

echo "All tests passed."
