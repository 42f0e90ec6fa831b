#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A plain configure, with the tests on, where GoogleTest is found and Boost
# is not: it must succeed and leave the bridge and its tests out.
#   tests/release/configure-without-boost.sh SOURCE SCRATCH_BUILD
set -euo pipefail
source=$1 build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$build"
trap 'rm -rf "$build"' EXIT
cmake -S "$source" -B "$build" -G Ninja -DZARBOLINK_TESTS=ON -DZARBOLINK_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON >"$build.log" 2>&1 || { cat "$build.log"; rm -f "$build.log"; fail "configure without Boost"; }
grep -q "ZARBOLINK_SERVE: skipped, Boost not found" "$build.log" || { cat "$build.log"; rm -f "$build.log"; fail "no word that the bridge was skipped"; }
rm -f "$build.log"
tests=$(ctest --test-dir "$build" -N)
grep -q "Test *#" <<<"$tests" || fail "no tests were added: $tests"
! grep -i "serve" <<<"$tests" || fail "serve tests were added without the bridge"
echo "ok: configure without Boost skips the bridge and its tests"

# A plain configure (AUTO) where GoogleTest is found and Doxygen, which the
# tests need, is not: it must succeed and say that the tests were left out.
rm -rf "$build"
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_Doxygen=ON >"$build.log" 2>&1 ||
  { cat "$build.log"; rm -f "$build.log"; fail "a plain configure without Doxygen"; }
grep -q "ZARBOLINK_TESTS: skipped, Doxygen not found" "$build.log" || { cat "$build.log"; rm -f "$build.log"; fail "no word that the tests were skipped"; }
rm -f "$build.log"
echo "ok: a plain configure without Doxygen builds without the tests"
