#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/release refuses, before it installs or deletes anything, every
# output folder that is or holds the source tree, the home folder or /,
# dist/ for a --worktree build, every existing folder that it did not make and
# a link even to one it made; and a commit build without git or with
# uncommitted changes. It runs from a scratch repository holding the script,
# with the commands that install, build or delete replaced by stubs that only
# log their call. Then the last step alone: an output folder replaced during
# the build is left as it is.
#   tests/release/release-guard.sh SOURCE
set -euo pipefail
source=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarbolink-guard.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

tree="$scratch/projects/tree"
mkdir -p "$tree/scripts/lib" "$scratch/home" "$scratch/stubs" "$scratch/mine" "$scratch/made"
cp "$source/scripts/release" "$tree/scripts/"
cp "$source/scripts/lib/packages.sh" "$source/scripts/lib/output.sh" "$tree/scripts/lib/"
cp "$source/VERSION" "$tree/"
git -C "$tree" init -q
git -C "$tree" add -A
git -C "$tree" -c user.name=test -c user.email=test@localhost commit -q -m fixture
ln -s "$tree" "$scratch/link-to-tree"
plain="$scratch/plain"
cp -r "$tree" "$plain"
rm -rf "$plain/.git"
touch "$scratch/home/keep" "$scratch/mine/keep" "$scratch/a-file" "$scratch/made/.zarbolink-release" "$scratch/made/keep"
ln -s "$scratch/made" "$scratch/link-to-made"
for command in apt-get sudo dpkg-query dpkg cmake dpkg-buildpackage rm mv mktemp tar zip; do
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
  "$scratch|$tree|--worktree $scratch/link-to-made|was not made by scripts/release"
  "$tree|$tree|--worktree dist|never written to dist/"
  "$scratch|$tree|--worktree $tree/scripts/../dist/|never written to dist/"
  "$scratch|$tree|dist-link|was not made by scripts/release"
  "$scratch|$plain||not a git checkout"
  "$scratch|$tree|dirty|uncommitted changes"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r folder project arguments expected <<<"$entry"
  [ "$arguments" = dirty ] && { touch "$project/untracked"; arguments=""; }
  [ "$arguments" = dist-link ] && { ln -s "$scratch/made" "$project/dist"; arguments=""; }
  rm -f "$scratch/calls"
  # shellcheck disable=SC2086
  if output=$(cd "$folder" && HOME="$scratch/home" PATH="$scratch/stubs:$PATH" "$project/scripts/release" $arguments 2>&1); then
    fail "scripts/release $arguments (in $folder) succeeded"
  fi
  rm -f "$project/untracked" "$project/dist"
  grep -qF -- "$expected" <<<"$output" || fail "scripts/release $arguments: expected '$expected' in: $output"
  [ ! -e "$scratch/calls" ] || fail "scripts/release $arguments went on before refusing: $(cat "$scratch/calls")"
  for kept in "$tree/VERSION" "$tree/.git" "$scratch/home/keep" "$scratch/mine/keep" "$scratch/a-file" "$scratch/made/keep"; do
    [ -e "$kept" ] || fail "scripts/release $arguments deleted $kept"
  done
done
echo "ok: scripts/release refused all ${#cases[@]} dangerous runs before installing or deleting anything"

# The last step, once the files are built: what the output folder has become
# meanwhile, and whether the new files take its place.
source "$source/scripts/lib/output.sh"
replacements=(
  "an earlier release|yes"
  "a folder without the marker|no"
  "a link to an earlier release|no"
  "a file|no"
)
for entry in "${replacements[@]}"; do
  IFS='|' read -r became replaced <<<"$entry"
  output="$scratch/out" stage="$scratch/stage"
  rm -rf "$output" "$stage" "$scratch/elsewhere"
  mkdir -p "$stage" "$scratch/elsewhere"
  touch "$stage/new" "$scratch/elsewhere/old" "$scratch/elsewhere/.zarbolink-release"
  case $became in
    "an earlier release") mkdir "$output"; touch "$output/old" "$output/.zarbolink-release" ;;
    "a folder without the marker") mkdir "$output"; touch "$output/old" ;;
    "a link to an earlier release") ln -s "$scratch/elsewhere" "$output" ;;
    "a file") touch "$output" ;;
  esac
  if [ $replaced = yes ]; then
    replace_output "$stage" "$output" >/dev/null || fail "the output, $became, was not replaced"
    [ -f "$output/new" ] && [ ! -e "$output/old" ] || fail "the output, $became, holds: $(ls -A "$output")"
  else
    if said=$(replace_output "$stage" "$output"); then fail "the output, $became by the end of the build, was replaced"; fi
    grep -qF "was replaced during the build; left as it is" <<<"$said" || fail "the output, $became: said $said"
    [ -e "$stage/new" ] || fail "the output, $became: the new files are gone"
    [ -e "$output" ] || [ -L "$output" ] || fail "the output, $became by the end of the build, was deleted"
  fi
  [ -f "$scratch/elsewhere/old" ] || fail "the output, $became: the folder a link led to lost its files"
done
echo "ok: the new files replaced only an earlier release, none of $((${#replacements[@]} - 1)) folders put in its place during the build"
