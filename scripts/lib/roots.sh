# SPDX-License-Identifier: MIT
# Sourced by the checks: a minimal Debian root of an older release, made once
# with debootstrap and kept as a tar file, so that a second run only unpacks
# it. Needs root.

# debian_root_tar SUITE PACKAGE...: prints the path of the cached tar of a
# debootstrap minbase root of SUITE (bullseye) with PACKAGE... installed,
# making it first when it is missing. The name holds a digest of the list, so
# that another list makes another root. Fails, saying why, when debootstrap
# cannot reach the mirror; no half-made tar is ever kept.
debian_root_tar() {
  local suite=$1
  shift
  local packages
  packages=$(printf '%s\n' "$@" | sort | paste -sd, -)
  local cache=/var/cache/zarbolink
  local tar="$cache/$suite-minbase-$(sha256sum <<<"$packages" | cut -c1-12).tar"
  if [ ! -s "$tar" ]; then
    need_packages debootstrap
    local mirror=${ZARBOLINK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
    mkdir -p "$cache"
    local stage
    stage=$(mktemp -d "$cache/stage.XXXXXX")
    echo "making a Debian $suite root once, with $packages (debootstrap, a few minutes)" >&2
    # Bounded: a mirror that stalls fails the run instead of holding it.
    if ! timeout 900 debootstrap --variant=minbase --include="$packages" "$suite" "$stage" "$mirror" >"$stage.log" 2>&1; then
      tail -n 5 "$stage.log" >&2
      rm -rf --one-file-system "$stage" "$stage.log"
      echo "debootstrap of $suite from $mirror failed" >&2
      return 1
    fi
    tar -C "$stage" -cf "$tar.part" . && mv "$tar.part" "$tar"
    rm -rf --one-file-system "$stage" "$stage.log"
  fi
  echo "$tar"
}
