#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build into a scratch prefix, then builds a host against it with
# find_package and with pkg-config, and has both, and the installed CLI, ping
# the installed simulator.
set -euo pipefail
source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work/devices"

cmake -S "$source_dir" -B "$work/build" -G Ninja -DZARBOLINK_TESTS=OFF \
  -DZARBOLINK_DEVICE_PREFIX="$work/devices/ttyS" >/dev/null
cmake --build "$work/build" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
# What is installed must work without the tree it was built in.
rm -rf "$work/build"

cmake -S "$source_dir/tests/tools/host" -B "$work/host" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/host" >/dev/null

libdir=$(dirname "$(find "$work/prefix" -name libZarboLink.so)")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -Wall -Werror $(pkg-config --cflags zarbolink) -o "$work/host-pc" "$source_dir/tests/tools/host/host.c" \
  $(pkg-config --libs zarbolink)

"$work/prefix/bin/zarbo-sim" --quiet --link "$work/devices/ttyS0" >"$work/sim.log" 2>&1 &
simulator=$!
trap 'kill $simulator; wait $simulator || true' EXIT
for _ in $(seq 50); do [ -e "$work/devices/ttyS0" ] && break; sleep 0.1; done

expect() {
  local want=$1; shift
  local got
  got=$("$@")
  [ "$got" = "$want" ] || { echo "FAIL: $* printed '$got', expected '$want'"; exit 1; }
  echo "ok: $*"
}
expect "ping: 1" "$work/host/host"
expect "ping: 1" "$work/host-pc" "$(pkg-config --variable=library zarbolink)"
expect "COM1: board answered" "$work/prefix/bin/zarbolink" ping
[ -f "$work/prefix/include/zarbolink.h" ] || { echo "FAIL: no installed header"; exit 1; }
