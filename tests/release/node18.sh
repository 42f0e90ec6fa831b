#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The npm package's client on Debian 12's own Node (18; this machine's node
# may be another): tests/serve/test_node.py runs the package's zarbolink.js
# with ws's WebSocket, and without one, against the bridge of the build and
# zarbo-sim. Node runs in a Debian 12 root (debootstrap minbase with nodejs,
# made once and kept as a tar file: scripts/lib/roots.sh), unpacked onto a
# tmpfs in a private mount namespace, where the checkout and the package lie
# at their own paths; the bridge and the simulator run outside it, on
# loopback. Needs root and a build in the checkout's build/ (scripts/test's).
#   tests/release/node18.sh TARBALL ZARBO_SIM
set -euo pipefail
tarball=$(realpath "$1")
simulator=$(realpath "$2")
top=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "a Debian 12 root needs root"
build="$top/build"
[ -x "$build/tools/zarbolink/zarbolink-serve" ] || fail "no bridge in $build: build it first (scripts/test does)"
source "$top/scripts/lib/packages.sh"
source "$top/scripts/lib/roots.sh"
root_tar=$(debian_root_tar bookworm nodejs)
unshare --mount --propagation unchanged bash -s "$root_tar" "$tarball" "$simulator" "$top" "$build" <<'INSIDE'
set -euo pipefail
root_tar=$1 tarball=$2 simulator=$3 top=$4 build=$5
source "$top/scripts/lib/roots.sh"
private_scratch
tar -C "$root" -xf "$root_tar"
mount -t proc proc "$root/proc"
mkdir "$scratch/package"
tar -C "$scratch/package" -xzf "$tarball"
for folder in "$top" "$scratch/package"; do
  mkdir -p "$root$folder"
  mount --bind "$folder" "$root$folder"
done
cd "$top/tests/serve"
ZARBOLINK_NODE="chroot $root /usr/bin/env -u NODE_EXTRA_CA_CERTS /usr/bin/node" ZARBOLINK_JS_CLIENT="$scratch/package/package/zarbolink.js" \
  ZARBOLINK_SERVE="$build/tools/zarbolink/zarbolink-serve" ZARBO_SIM="$simulator" ZARBOLINK_CLI="$build/tools/zarbolink/zarbolink" \
  ZARBOLINK_TEST_LIBRARY="$build/serve-under-test/libZarboLink.so" ZARBOLINK_TEST_DEVICE_PREFIX="$build/serve-devices/ttyS" \
  ZARBOLINK_NODE_MODULES="$top/tests/serve/npm/node_modules" \
  PYTHONPATH="$top/bindings/python:$top/tests/tools:$top/tests/serve" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m unittest -q test_node 2>&1 | grep -v '^$' | sed '/^Ran \|^OK$\|^-*$/d'
exit "${PIPESTATUS[0]}"
INSIDE
