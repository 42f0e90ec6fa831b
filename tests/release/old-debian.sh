#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Linux wheel where its tag says it loads: pip installs it into a
# virtual environment of a Debian 11 root's own Python (glibc 2.31), whose
# package then pings zarbo-sim on COM1 (/dev/ttyS0 of the root). The root is
# debootstrap's minbase with python3-venv, made once and kept as a tar file
# (scripts/lib/roots.sh): the first run takes about a minute, later ones
# seconds. It is unpacked onto a tmpfs in a private mount namespace, with a
# /dev of its own, so that nothing outside changes. Needs root.
#   tests/release/old-debian.sh WHEEL VERSION ZARBO_SIM
set -euo pipefail
wheel=$(realpath "$1")
version=$2
simulator=$(realpath "$3")
top=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" = 0 ] || { echo "FAIL: a Debian 11 root needs root" >&2; exit 1; }
source "$top/scripts/lib/packages.sh"
source "$top/scripts/lib/roots.sh"
tar=$(debian_root_tar bullseye python3-venv)
unshare --mount --propagation unchanged bash -s "$tar" "$wheel" "$version" "$simulator" "$top" <<'INSIDE'
set -euo pipefail
tar=$1 wheel=$2 version=$3 simulator=$4
source "$5/scripts/lib/roots.sh"
private_scratch
tar -C "$root" -xf "$tar"
rm -rf "${root:?}/dev"/*
root_devices "$root"
mount -t proc proc "$root/proc"
mkdir -p "$root/release"
cp "$wheel" "$root/release/"
# The simulator runs out here (it is built for this system). The root's COM1
# names its pseudo-terminal by the /dev/pts path, which the root shares: the
# simulator's own link goes through /proc, whose fd links read as paths of
# the machine's root, beyond reach of this root when this runs in a chroot.
"$simulator" --quiet --link "$scratch/board" >"$scratch/sim.log" 2>&1 &
trap 'kill $! 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -L "$scratch/board" ] && break; sleep 0.1; done
ln -s "$(readlink -f "$scratch/board")" "$root/dev/ttyS0"
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 bash -s "/release/$(basename "$wheel")" "$version" <<'ROOT'
set -euo pipefail
wheel=$1 version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
# sed reads all of it: head would end ldd with SIGPIPE, failing the pipeline.
glibc=$(ldd --version | sed -n 1p | grep -oE '[0-9.]+$')
python3 -m venv /tmp/venv
/tmp/venv/bin/pip install -q --no-index "$wheel" || fail "pip install of $(basename "$wheel") on Debian 11 (glibc $glibc)"
output=$(/tmp/venv/bin/python -c '
import zarbolink
with zarbolink.Board(port=1) as board:
    board.ping()
print(zarbolink.__version__, zarbolink.library.load()._name)' 2>&1) || fail "the wheel's package on Debian 11 (glibc $glibc): $output"
case "$output" in "$version /tmp/venv/lib/python3."*/site-packages/zarbolink/libZarboLink.so) ;;
  *) fail "the wheel's package on Debian 11 said: $output" ;; esac
echo "ok: on Debian 11 (glibc $glibc, $(python3 --version)), pip installs $(basename "$wheel") and its package pings COM1"
ROOT
INSIDE
