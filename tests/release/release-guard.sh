#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/release refuses, before it installs or deletes anything, every
# output folder that is or holds the source tree, the home folder or /, and
# every existing folder that it did not make; and a commit build without git
# or with uncommitted changes. It runs from a scratch repository holding the
# script, with the commands that install, build or delete replaced by stubs
# that only log their call.
#   tests/release/release-guard.sh SOURCE
set -euo pipefail
source=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarbolink-guard.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

tree="$scratch/projects/tree"
mkdir -p "$tree/scripts/lib" "$scratch/home" "$scratch/stubs" "$scratch/mine"
cp "$source/scripts/release" "$tree/scripts/"
cp "$source/scripts/lib/packages.sh" "$tree/scripts/lib/"
cp "$source/VERSION" "$tree/"
git -C "$tree" init -q
git -C "$tree" add -A
git -C "$tree" -c user.name=test -c user.email=test@localhost commit -q -m fixture
ln -s "$tree" "$scratch/link-to-tree"
plain="$scratch/plain"
cp -r "$tree" "$plain"
rm -rf "$plain/.git"
touch "$scratch/home/keep" "$scratch/mine/keep" "$scratch/a-file"
for command in apt-get sudo dpkg-query dpkg cmake cpack rm mv mktemp tar zip; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$command" "$scratch/calls" >"$scratch/stubs/$command"
  chmod +x "$scratch/stubs/$command"
done

# What is run (folder to run in, script, arguments) and what it must say.
cases=(
  "$tree|$tree|--worktree .|is or holds $tree"
  "$scratch|$tree|--worktree $tree|is or holds $tree"
  "$scratch|$tree|--worktree $scratch/projects|is or holds $tree"
  "$scratch|$tree|--worktree $scratch/link-to-tree|is or holds $tree"
  "$tree|$tree|--worktree ../..|is or holds $tree"
  "$scratch|$tree|--worktree $scratch/home|is or holds $scratch/home"
  "$scratch|$tree|--worktree $scratch|is or holds"
  "$scratch|$tree|--worktree /|is or holds"
  "$scratch|$tree|--worktree $scratch/mine|was not made by scripts/release"
  "$scratch|$tree|--worktree $scratch/a-file|was not made by scripts/release"
  "$scratch|$plain||not a git checkout"
  "$scratch|$tree|dirty|uncommitted changes"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r folder project arguments expected <<<"$entry"
  [ "$arguments" = dirty ] && { touch "$project/untracked"; arguments=""; }
  rm -f "$scratch/calls"
  # shellcheck disable=SC2086
  if output=$(cd "$folder" && HOME="$scratch/home" PATH="$scratch/stubs:$PATH" "$project/scripts/release" $arguments 2>&1); then
    fail "scripts/release $arguments (in $folder) succeeded"
  fi
  rm -f "$project/untracked"
  grep -qF -- "$expected" <<<"$output" || fail "scripts/release $arguments: expected '$expected' in: $output"
  [ ! -e "$scratch/calls" ] || fail "scripts/release $arguments went on before refusing: $(cat "$scratch/calls")"
  for kept in "$tree/VERSION" "$tree/.git" "$scratch/home/keep" "$scratch/mine/keep" "$scratch/a-file"; do
    [ -e "$kept" ] || fail "scripts/release $arguments deleted $kept"
  done
done
echo "ok: scripts/release refused all ${#cases[@]} dangerous runs before installing or deleting anything"
