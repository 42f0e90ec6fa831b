#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The check of cmake/testIsolation.cmake, in the project tests/release/isolation:
# a test added around zarbolink_add_test and zarbolink_discover_tests must stop
# the configure, named; without one, the tests of both run in their own
# HOME and XDG_CONFIG_HOME.
#   tests/release/configure-test-isolation.sh SOURCE SCRATCH
set -euo pipefail
source=$(realpath "$1") scratch=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
trap 'rm -rf "$scratch"' EXIT

# What is planted, and what configure must say; an empty expectation means
# it must pass.
cases=(
  "none|"
  "add_test|planted ($source/tests/release/isolation)"
  "gtest_discover_tests|the cases of $scratch/build/cases[1]_include.cmake"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r plant expected <<<"$entry"
  rm -rf "$scratch/build"
  if output=$(cmake -S "$source/tests/release/isolation" -B "$scratch/build" -G Ninja -DZARBOLINK_SOURCE="$source" \
      -DPLANT="$plant" 2>&1); then
    [ -z "$expected" ] || fail "$plant: configure accepted it: $output"
  else
    [ -n "$expected" ] || fail "$plant: configure refused it: $output"
    grep -qF -- "$expected" <<<"$output" || fail "$plant: expected '$expected' in: $output"
  fi
done
echo "ok: configure names a test added with add_test or gtest_discover_tests"

# The tree as it stands: the tests must run, each in the folders of its own.
cmake -S "$source/tests/release/isolation" -B "$scratch/build" -G Ninja -DZARBOLINK_SOURCE="$source" -DPLANT=none >/dev/null
cmake --build "$scratch/build" >/dev/null
tests=$(ctest --test-dir "$scratch/build" -N)
for name in isolated found.Isolation.HomeAndConfigAreTheirOwn test_isolation; do
  grep -q ": $name\$" <<<"$tests" || fail "no test $name: $tests"
done
env HOME=/nonexistent XDG_CONFIG_HOME=/nonexistent ctest --test-dir "$scratch/build" --output-on-failure >/dev/null ||
  fail "a test ran outside its own folders"
echo "ok: both tests ran in folders of their own"
