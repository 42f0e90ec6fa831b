#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/test's last line names the step it stopped in, also when an
# install or the configure fails, and every case that skipped with its
# reason. It runs from a scratch tree holding the script, with its build
# scripts and the commands that install or configure replaced by stubs, each
# case making one of them fail; the last runs the real ctest on the suites of
# tests/release/skips, which skip in each way.
#   tests/release/test-summary.sh SOURCE
# Exits 77 (a skip) where the 32-bit Wine that scripts/test checks before its
# ctest step cannot run.
set -euo pipefail
source=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarbolink-summary.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/tree"
mkdir -p "$tree/scripts/lib" "$scratch/stubs"
cp "$source/scripts/test" "$tree/scripts/"
cp "$source/scripts/lib/packages.sh" "$source/scripts/lib/skipped.py" "$tree/scripts/lib/"
# Every npm folder that scripts/test installs, with a lock of its own.
npm_folders=$(sed -n 's/^ *need_npm_packages \([^ ]*\).*/\1/p' "$tree/scripts/test")
[ -n "$npm_folders" ] || fail "scripts/test installs no npm folder; this test no longer fits it"
for folder in $npm_folders; do
  mkdir -p "$tree/$folder/node_modules"
  echo '{}' >"$tree/$folder/package-lock.json"
done
# stub NAME BODY: a command of the scratch tree or of PATH.
stub() { printf '#!/bin/sh\n%s\n' "$2" >"$1"; chmod +x "$1"; }
stub "$tree/scripts/build-windows" 'exit 0'
stub "$tree/scripts/build-web" 'exit 0'
stub "$scratch/stubs/apt-get" 'exit 100'
stub "$scratch/stubs/npm" 'exit 1'
stub "$scratch/stubs/cmake" 'exit 1'

# What is installed already (every package, or none; the npm packages or
# not), and the step the last line must name.
cases=(
  "none|no|packages installed"
  "all|no|packages installed"
  "all|yes|configure"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r packages npm expected <<<"$entry"
  if [ "$packages" = all ]; then
    stub "$scratch/stubs/dpkg-query" 'printf "install ok installed"'
  else
    stub "$scratch/stubs/dpkg-query" 'exit 1'
  fi
  for folder in $npm_folders; do
    rm -f "$tree/$folder/node_modules/.installed-from-lock"
    [ "$npm" = no ] || cp "$tree/$folder/package-lock.json" "$tree/$folder/node_modules/.installed-from-lock"
  done
  if output=$(PATH="$scratch/stubs:$PATH" "$tree/scripts/test" 2>&1); then
    fail "scripts/test succeeded (packages installed: $packages, npm's: $npm)"
  fi
  last=$(tail -n 1 <<<"$output")
  case $last in
    "scripts/test: FAILED in $expected (exit "*) ;;
    *) fail "packages installed: $packages, npm's: $npm: the last line should name '$expected': $last" ;;
  esac
done
echo "ok: scripts/test's last line named the step in all ${#cases[@]} failures"

# Past the configure to ctest, which runs the skipping suites as the tree's
# build; the release step after it fails.
if ! reason=$(/usr/lib/wine/wine --version 2>&1); then
  echo "skipped: scripts/test stops before ctest where 32-bit Wine cannot run: $reason"
  exit 77
fi
cmake -S "$source/tests/release/skips" -B "$tree/build" -G Ninja >/dev/null
cmake --build "$tree/build" >/dev/null
stub "$scratch/stubs/cmake" 'exit 0'
mkdir -p "$tree/tests/release"
stub "$tree/tests/release/plain-build.sh" 'exit 0'
stub "$tree/tests/release/foreign-links.sh" 'shift; exec "$@"'
stub "$tree/scripts/release" 'exit 1'
if output=$(PATH="$scratch/stubs:$PATH" "$tree/scripts/test" 2>&1); then
  fail "scripts/test succeeded with a failing release step"
fi
last=$(tail -n 1 <<<"$output")
expected=(
  "scripts/test: FAILED in release built (exit 1); passed before it: "
  ", ctest (5 tests); 6 skipped: "
  "ctest: whole: the whole test: SKIP_RETURN_CODE=77 (no board on this machine)"
  "ctest: unittest_suite: test_skips (skipping.Cases.test_skips): nobody cannot reach it here"
  "ctest: unittest_suite: test_skips_one_subtest (skipping.Cases.test_skips_one_subtest) (case='skipped'): no websockets module"
  "ctest: unittest_suite: test_with_a_docstring_skips (skipping.Cases.test_with_a_docstring_skips): no private mount namespace"
  "ctest: quiet_suite: 3 more cases: skipped, but unnamed in the output"
  "ctest: gtest_suite: Cases.Skips: needs root to run a process as nobody"
)
for part in "${expected[@]}"; do
  [[ $last == *"$part"* ]] || fail "the last line should hold '$part': $last"
done
echo "ok: scripts/test's last line named each of the 6 skips"
