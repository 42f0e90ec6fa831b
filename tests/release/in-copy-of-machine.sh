#!/usr/bin/env bash
# Runs in-root.sh in a throw-away copy of this machine: an overlay of / in a
# private mount namespace, with a /dev of its own (the pseudo-terminals
# shared, nothing else), so that installing the .deb and linking /dev/ttyS0
# to zarbo-sim change nothing outside. Needs root.
#   tests/release/in-copy-of-machine.sh DIST VERSION CHECKS_FOLDER HOST_PROJECT
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "FAIL: installing the .deb into a copy of the machine needs root" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarbolink-root.XXXXXX")
trap 'rm -rf --one-file-system "$scratch"' EXIT
unshare --mount --propagation private bash -s "$scratch" "$@" <<'INSIDE'
set -euo pipefail
scratch=$1 dist=$2 version=$3 checks=$4 host=$5
mount -t tmpfs tmpfs "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
root="$scratch/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$root"
mount -t tmpfs tmpfs "$root/dev"
mkdir "$root/dev/pts"
mount --bind /dev/pts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
for node in null zero random urandom; do
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
mount -t proc proc "$root/proc"
mount -t tmpfs tmpfs "$root/tmp"
for part in dist checks host; do
  mkdir -p "$root/release/$part"
  mount --bind "${!part}" "$root/release/$part"
done
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 bash /release/checks/in-root.sh "$version"
INSIDE
