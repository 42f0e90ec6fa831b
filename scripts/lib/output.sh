# SPDX-License-Identifier: MIT
# Sourced by scripts/release: its output folder is deleted and made anew, so
# it is never one that holds what matters or that something else made. Paths
# are absolute, with symlinks left as named.
release_marker=.zarbolink-release

# made_by_release FOLDER: whether FOLDER is a folder, not a link to one, that
# an earlier run made (it holds the marker).
made_by_release() { [ -d "$1" ] && [ ! -L "$1" ] && [ -f "$1/$release_marker" ]; }

# output_refusal OUTPUT PRECIOUS...: prints why OUTPUT may not be replaced,
# or nothing when it may: it must not be or hold one of the PRECIOUS folders
# (wherever a link leads), nor exist unless made_by_release says so.
output_refusal() {
  local output=$1 resolved precious
  shift
  resolved=$(realpath -m "$output")
  for precious in "$@"; do
    [ -n "$precious" ] || continue
    precious=$(realpath -m "$precious")
    case "${precious%/}/" in
      "${resolved%/}/"*) echo "will not write to $output: it is or holds $precious"; return ;;
    esac
  done
  if [ -e "$output" ] || [ -L "$output" ]; then
    made_by_release "$output" ||
      echo "$output exists and was not made by scripts/release (no $release_marker in it): remove it or name another folder"
  fi
}

# replace_output STAGE OUTPUT: puts the folder STAGE in OUTPUT's place. OUTPUT
# is looked at again first, since it may have been replaced during the build;
# then it is left as it is and replace_output fails.
replace_output() {
  local stage=$1 output=$2
  if [ -e "$output" ] || [ -L "$output" ]; then
    made_by_release "$output" || { echo "$output was replaced during the build; left as it is"; return 1; }
    rm -rf "$output"
  fi
  mv "$stage" "$output"
}
