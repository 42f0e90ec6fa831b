#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the release files in DIST as a user meets them: installs the .deb
# and the Python packages into a throw-away copy of this machine (an overlay
# chroot in a private mount namespace, so the machine itself is not touched)
# and drives them against zarbo-sim there; runs the Windows zip's examples
# under Wine for both DLLs; and checks that every place shows VERSION.
#   tests/release/check.sh DIST VERSION ZARBO_SIM
set -euo pipefail
dist=$(realpath "$1")
version=$2
simulator=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$top/scripts/lib/packages.sh"
need_packages python3-venv pkgconf unzip binutils cmake ninja-build gcc g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64
need_wine32

# Every file's name carries the version; SHA256SUMS covers them all.
for name in "zarbolink_${version}_amd64.deb" "ZarboLink-$version-windows.zip" \
            "zarbolink-$version-py3-none-linux_x86_64.whl" "zarbolink-$version.tar.gz"; do
  [ -f "$dist/$name" ] || fail "no $name in $dist: $(ls "$dist" | tr '\n' ' ')"
done
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(sed 's/^.\{66\}//' "$dist/SHA256SUMS" | sort | tr '\n' ' ')" = "$(cd "$dist" && ls | grep -v '^SHA256SUMS$' | sort | tr '\n' ' ')" ] ||
  fail "SHA256SUMS does not list exactly the release files"
[ "$(dpkg-deb -f "$dist/zarbolink_${version}_amd64.deb" Version)" = "$version" ] || fail "the .deb's Version is not $version"
echo "ok: file names, SHA256SUMS and the .deb's Version carry $version"

"$here/in-copy-of-machine.sh" "$dist" "$version" "$here" "$top"
"$here/windows.sh" "$dist/ZarboLink-$version-windows.zip" "$version" "$top/README.md" "$here" "$simulator"
