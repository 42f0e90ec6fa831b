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
# private there (private_scratch of scripts/lib/roots.sh).
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "FAIL: installing the packages into a copy of the machine needs root" >&2; exit 1; }
[ -d /dev/shm ] || { echo "FAIL: no /dev/shm to mount the copy of the machine on" >&2; exit 1; }
unshare --mount --propagation unchanged bash -s "$@" <<'INSIDE'
set -euo pipefail
dist=$1 version=$2 checks=$3 checkout=$4
source "$checkout/scripts/lib/roots.sh"
private_scratch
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
root_devices "$root"
ln -s /proc/self/fd "$root/dev/fd"
mount --rbind /proc "$root/proc"
for part in dist checks checkout; do
  mkdir -p "$root/release/$part"
  mount --bind "${!part}" "$root/release/$part"
done
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 bash /release/checks/in-root.sh "$version"
INSIDE
