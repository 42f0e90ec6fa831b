#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs in-root.sh in a throw-away copy of this machine: /usr, /etc, /var and
# /opt as overlays whose writes go to a tmpfs, empty /tmp, /root and /home,
# and a /dev of its own with only the pseudo-terminals and null devices
# shared, so that installing the packages and linking /dev/ttyS0 to zarbo-sim
# change nothing outside. Needs root.
#   tests/release/in-copy-of-machine.sh DIST VERSION CHECKS_FOLDER CHECKOUT
# CHECKOUT is the source tree, built in its build/.
#
# Everything is mounted in a private mount namespace, under /dev/shm made
# private there. Not under "/": inside a chroot "/" is no mount point, so its
# propagation cannot be made private, and mounts under it would show up on
# the machine.
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "FAIL: installing the packages into a copy of the machine needs root" >&2; exit 1; }
[ -d /dev/shm ] || { echo "FAIL: no /dev/shm to mount the copy of the machine on" >&2; exit 1; }
unshare --mount --propagation unchanged bash -s "$@" <<'INSIDE'
set -euo pipefail
dist=$1 version=$2 checks=$3 checkout=$4
mount --make-rprivate /dev
mount --make-rprivate /proc
scratch=/dev/shm
mount -t tmpfs tmpfs "$scratch"
root="$scratch/root"
mkdir "$root"
for entry in /*; do
  name=${entry#/}
  if [ -L "$entry" ]; then
    ln -s "$(readlink "$entry")" "$root/$name"
  elif [ -d "$entry" ]; then
    mkdir "$root/$name"
    case $name in usr | etc | var | opt)
      mkdir -p "$scratch/upper/$name" "$scratch/work/$name"
      mount -t overlay overlay -o "lowerdir=/$name,upperdir=$scratch/upper/$name,workdir=$scratch/work/$name" "$root/$name" ;;
    esac
  fi
done
mkdir "$root/dev/pts"
mount --bind /dev/pts "$root/dev/pts"
ln -s /proc/self/fd "$root/dev/fd"
# A ptmx node of the copy's own, beside its pts/ and open to every user
# (devpts' own pts/ptmx may be mode 000), so that a user made for the test
# can start zarbo-sim.
mknod -m 666 "$root/dev/ptmx" c 5 2
for node in null zero random urandom; do
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
mount --rbind /proc "$root/proc"
for part in dist checks checkout; do
  mkdir -p "$root/release/$part"
  mount --bind "${!part}" "$root/release/$part"
done
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 bash /release/checks/in-root.sh "$version"
INSIDE
