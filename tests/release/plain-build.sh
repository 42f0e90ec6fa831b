#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The plain build of docs/building.md with Debian's default generator, Unix
# Makefiles (every other build here uses Ninja, which makes an output's
# folder by itself), and an install into a scratch folder: a rule that only
# Ninja gets right fails here. The tests and benchmarks, which the Ninja
# build builds, are left out to keep it short.
#   tests/release/plain-build.sh SOURCE BUILD [CMAKE_ARGUMENT...]
set -euo pipefail
source=$1 build=$2
shift 2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$build"
cmake -S "$source" -B "$build" -G "Unix Makefiles" -DZARBOLINK_TESTS=OFF -DZARBOLINK_BENCH=OFF "$@" >"$build.log" 2>&1 ||
  { cat "$build.log"; fail "configure with Unix Makefiles"; }
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >>"$build.log" 2>&1 ||
  { tail -n 40 "$build.log"; fail "build with Unix Makefiles"; }
DESTDIR="$build/staged" cmake --install "$build" --prefix /usr >>"$build.log" 2>&1 ||
  { tail -n 40 "$build.log"; fail "install of the Unix Makefiles build"; }
installed=$(cd "$build/staged" && find . -type f | sort)
expected=(./usr/bin/zarbolink ./usr/bin/zarbo-sim ./usr/include/zarbolink.h)
# The man pages are built wherever help2man is found.
if grep -q "^ZARBOLINK_MAN:STRING=\(AUTO\|ON\)$" "$build/CMakeCache.txt" && command -v help2man >/dev/null; then
  expected+=(./usr/share/man/man1/zarbolink.1.gz ./usr/share/man/man1/zarbo-sim.1.gz)
fi
for file in "${expected[@]}"; do
  grep -qxF "$file" <<<"$installed" || fail "the Unix Makefiles build installed no $file"
done
rm -f "$build.log"
echo "ok: a plain build with Unix Makefiles builds and installs ${expected[*]#./}"
