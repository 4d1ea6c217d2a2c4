#!/usr/bin/env bash
# Runs a test program with a filter that selects none of its tests: it must
# fail, saying so, instead of reporting success with nothing tested.
# Usage: no_test_selected.sh PROGRAM
set -uo pipefail
filter=NoSuchSuite.NoSuchTest
output=$("$1" --gtest_filter="$filter" 2>&1)
status=$?
if [ "$status" -ne 1 ]; then
  echo "a filter that selects no test ended with status $status, not 1:" >&2
  echo "$output" >&2
  exit 1
fi
if [[ "$output" != *"no test matches the filter \"$filter\""* ]]; then
  echo "a filter that selects no test failed without saying why:" >&2
  echo "$output" >&2
  exit 1
fi
echo "a filter that selects no test fails: $(grep 'no test matches' <<<"$output")"
