# SPDX-License-Identifier: MIT
# Sourced by the checks: a minimal Debian root of an older release, made once
# with debootstrap and kept as a tar file, so that a second run only unpacks
# it; and the private mounts the checks run such roots in. Needs root.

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
    # Its words go to stderr: the caller takes the path from stdout.
    need_packages debootstrap >&2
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

# private_scratch: run inside a private mount namespace (unshare --mount).
# Makes the mounts under /dev and /proc private, puts a tmpfs on /dev/shm and
# sets scratch to it and root to an empty folder in it. Not under "/": inside
# a chroot "/" is no mount point, so its propagation cannot be made private,
# and mounts under it would show up on the machine.
private_scratch() {
  mount --make-rprivate /dev
  mount --make-rprivate /proc
  scratch=/dev/shm
  mount -t tmpfs tmpfs "$scratch"
  root="$scratch/root"
  mkdir "$root"
}

# root_devices ROOT: a /dev of ROOT's own, with the machine's pseudo-terminals
# and null, zero, random and urandom bound in. Its ptmx node is its own, open
# to every user (devpts' own pts/ptmx may be mode 000), so that a user made
# for a test can start zarbo-sim.
root_devices() {
  local root=$1 node
  mkdir -p "$root/dev/pts"
  mount --bind /dev/pts "$root/dev/pts"
  mknod -m 666 "$root/dev/ptmx" c 5 2
  for node in null zero random urandom; do
    touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
  done
}
