#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/test's last line names the step it stopped in, also when an
# install or the configure fails. It runs from a scratch tree holding the
# script, with its build scripts and the commands that install or configure
# replaced by stubs, each case making one of them fail.
#   tests/release/test-summary.sh SOURCE
set -euo pipefail
source=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarbolink-summary.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/tree"
mkdir -p "$tree/scripts/lib" "$scratch/stubs"
cp "$source/scripts/test" "$tree/scripts/"
cp "$source/scripts/lib/packages.sh" "$tree/scripts/lib/"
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
