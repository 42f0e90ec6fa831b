#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A zarbolink program outside its build tree must not load the build tree's
# library, which anyone could later replace; the build tree's own program does.
set -euo pipefail
program=$1
built_library=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
cp "$program" "$work/zarbolink"

copied=$("$work/zarbolink" -p 9 ping 2>&1 || true)
case "$copied" in
  *"cannot load libZarboLink.so.1: "*) echo "ok: copied program, the soname by the system search: $copied" ;;
  *) echo "FAIL: the copied program did not stop at the system search: $copied"; exit 1 ;;
esac
own=$("$program" -p 9 ping 2>&1 || true)
case "$own" in
  *"cannot load"*) echo "FAIL: the build tree's program did not load $built_library: $own"; exit 1 ;;
  *) echo "ok: build tree's program: $own" ;;
esac
