#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The configure checks of interface/exports.list, each fed a table with its
# one mistake: cmake/exports.cmake, in a scratch project of its own, must
# stop and name the row. The list as it is must pass.
#   tests/release/configure-export-list.sh SOURCE SCRATCH
set -euo pipefail
source=$(realpath "$1") scratch=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/cmake" "$scratch/interface"
cp "$source/cmake/exports.cmake" "$scratch/cmake/"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(ExportList NONE)\ninclude(cmake/exports.cmake)\n' >"$scratch/CMakeLists.txt"

# The mistake, as a sed script on the list, and what configure must say; an
# empty expectation means it must pass.
cases=(
  "the list as it is||"
  "a gap in the ordinals|/^5 /d|exports.list: motorCoast has ordinal 6; the next one is 5"
  "a name listed twice|s/^4   ledOff /4   beep   /|exports.list: beep is listed twice"
  "a wrong __stdcall size|s/^3   doAdd          first,second  8 /3   doAdd          first,second  4 /|exports.list: doAdd takes 2 arguments: its __stdcall size is 8, not 4"
  "a size for no arguments|s/^1   beep           -             0 /1   beep           -             4 /|exports.list: beep takes 0 arguments: its __stdcall size is 0, not 4"
  "a row without its meaning|s/^7   motorOff       -             0 .*/7   motorOff       -             0/|exports.list: not ordinal, name, arguments, bytes, meaning: 7 motorOff - 0"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r mistake edit expected <<<"$entry"
  sed "$edit" "$source/interface/exports.list" >"$scratch/interface/exports.list"
  if [ -z "$expected" ]; then
    cmp -s "$source/interface/exports.list" "$scratch/interface/exports.list" || fail "$mistake: the edit changed the list"
  else
    ! cmp -s "$source/interface/exports.list" "$scratch/interface/exports.list" || fail "$mistake: the edit matched no row"
  fi
  rm -rf "$scratch/build"
  if output=$(cmake -S "$scratch" -B "$scratch/build" 2>&1); then
    [ -z "$expected" ] || fail "$mistake: configure accepted the list"
  else
    [ -n "$expected" ] || fail "$mistake: configure refused it: $output"
    grep -qF -- "$expected" <<<"$output" || fail "$mistake: expected '$expected' in: $output"
  fi
done
echo "ok: configure refused all $((${#cases[@]} - 1)) broken export lists, each naming its row, and took the real one"
