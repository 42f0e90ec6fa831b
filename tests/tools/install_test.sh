#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build into a scratch prefix, then builds a host against it with
# find_package and with pkg-config, and has both, the installed CLI and the
# installed Python package ping the installed simulator. The prefix is a
# virtual environment, whose python3 must find the package there by itself,
# also once the prefix is moved; a staged install for /usr/local puts the
# package where Debian's python3 looks.
set -euo pipefail
source_dir=$1
work=$(realpath -m "$2")
rm -rf "$work"
mkdir -p "$work/devices"

/usr/bin/python3 -m venv --without-pip "$work/prefix"
cmake -S "$source_dir" -B "$work/build" -G Ninja -DZARBOLINK_TESTS=OFF \
  -DZARBOLINK_DEVICE_PREFIX="$work/devices/ttyS" >/dev/null
cmake --build "$work/build" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null

# Debian's python3 looks in /usr/local/lib/python3.X/dist-packages, not in /usr's lib/python3/dist-packages;
# /usr/local has no python3 of its own, so the configured one is asked.
cmake -S "$source_dir" -B "$work/build" -DZARBOLINK_PYTHON=/usr/bin/python3 >/dev/null
DESTDIR="$work/staged" cmake --install "$work/build" --prefix /usr/local >/dev/null
staged=$(cd "$work/staged" && find . -path '*/zarbolink/__init__.py')
folder=$(dirname "$(dirname "${staged#.}")")
/usr/bin/python3 -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' "$folder" ||
  { echo "FAIL: --prefix /usr/local put the Python package in $folder, where /usr/bin/python3 does not look"; exit 1; }
echo "ok: --prefix /usr/local puts the Python package in $folder, on /usr/bin/python3's path"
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

# The venv's python3 finds the package by itself, and the package its prefix's library, also moved.
python_ping='import zarbolink
with zarbolink.Board(port=1) as board:
    board.ping()
print(zarbolink.library.load()._name)'
for prefix in prefix moved; do
  [ $prefix = prefix ] || mv "$work/prefix" "$work/moved"
  expect "$work/$prefix/lib/libZarboLink.so.1" env -u PYTHONPATH "$work/$prefix/bin/python3" -c "$python_ping"
done
