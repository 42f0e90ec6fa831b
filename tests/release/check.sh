#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the release files in DIST as a user meets them: judges the Debian
# packages with Debian's tools (debian-packages.sh), installs them and the
# Python packages into a throw-away copy of this machine (an overlay
# chroot in a private mount namespace, so the machine itself is not touched)
# and drives them against zarbo-sim there; the Linux wheel also on a Debian 11
# root and the npm package's client on Debian 12's Node (roots made once,
# then cached); runs the Windows zip's examples under Wine for both DLLs; and
# checks that every place shows VERSION.
#   tests/release/check.sh DIST VERSION ZARBO_SIM
set -euo pipefail
dist=$(realpath "$1")
version=$2
simulator=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
# The release's programs also run here (web_zip.py, windows.sh): with a HOME
# and XDG_CONFIG_HOME of their own, so that no COM link of the user's reaches them.
isolated=$(mktemp -d "${TMPDIR:-/tmp}/zarbolink-check.XXXXXX")
trap 'rm -rf "$isolated"' EXIT
mkdir "$isolated/home" "$isolated/config"
export HOME="$isolated/home" XDG_CONFIG_HOME="$isolated/config"
source "$top/scripts/lib/packages.sh"
need_packages python3-venv pkgconf unzip file man-db binutils lintian devscripts twine mypy cmake ninja-build gcc g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 \
  chromium chromium-driver python3-selenium python3-websockets
need_wine32

# Every file's name carries the version; SHA256SUMS covers them all. The
# Linux wheel's tag names the oldest glibc it loads with (checked below).
linux_tag=$(cd "$dist" && ls | sed -n "s/^zarbolink-$version-py3-none-\(manylinux_2_[0-9]*_x86_64\)\.whl$/\1/p")
[ "$(wc -w <<<"$linux_tag")" = 1 ] || fail "not one manylinux_2_X_x86_64 wheel in $dist: $(ls "$dist" | tr '\n' ' ')"
for name in "zarbolink_${version}_amd64.deb" "zarbolink_$version.dsc" "ZarboLink-$version-windows.zip" "zarbolink-$version.tar.gz" \
            "zarbolink-$version-py3-none-$linux_tag.whl" "zarbolink-$version-py3-none-win_amd64.whl" \
            "zarbolink-$version-py3-none-win32.whl" "zarbolink-web-$version.zip" "zarbolink-$version.tgz"; do
  [ -f "$dist/$name" ] || fail "no $name in $dist: $(ls "$dist" | tr '\n' ' ')"
done
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(sed 's/^.\{66\}//' "$dist/SHA256SUMS" | sort | tr '\n' ' ')" = "$(cd "$dist" && ls | grep -v '^SHA256SUMS$' | sort | tr '\n' ' ')" ] ||
  fail "SHA256SUMS does not list exactly the release files"
echo "ok: file names and SHA256SUMS carry $version"
"$here/debian-packages.sh" "$dist" "$version" "$top"
# The header's reference, made by Doxygen, in libzarbolink-dev (above) and in the Windows zip.
grep -qx "reference/index.html" <<<"$(unzip -Z1 "$dist/ZarboLink-$version-windows.zip")" ||
  fail "the Windows zip has no reference/index.html"
echo "ok: the reference of zarbolink.h is in the Windows zip"
[ -f "$dist/.zarbolink-release" ] || fail "no .zarbolink-release mark in $dist: a later release would not replace it"

# Each wheel: tagged for its platform (not pure), with its one library inside;
# the Windows wheels carry the zip's DLL of their bitness.
zip="$dist/ZarboLink-$version-windows.zip"
for entry in "$linux_tag|libZarboLink.so|ELF 64-bit LSB shared object, x86-64|" \
             "win_amd64|ZarboLink.dll|PE32+ executable (DLL)|win64/ZarboLink.dll" \
             "win32|ZarboLink.dll|PE32 executable (DLL)|win32/ZarboLink.dll"; do
  IFS='|' read -r platform library kind in_zip <<<"$entry"
  wheel="$dist/zarbolink-$version-py3-none-$platform.whl"
  metadata=$(unzip -p "$wheel" "zarbolink-$version.dist-info/WHEEL")
  grep -qx "Root-Is-Purelib: false" <<<"$metadata" || fail "$platform wheel: not marked as platform-specific: $metadata"
  [ "$(grep '^Tag:' <<<"$metadata")" = "Tag: py3-none-$platform" ] || fail "$platform wheel: tags: $metadata"
  libraries=$(unzip -Z1 "$wheel" | grep -E '\.(so|dll)$' | tr '\n' ' ')
  [ "$libraries" = "zarbolink/$library " ] || fail "$platform wheel: libraries inside: $libraries"
  unzip -p "$wheel" "zarbolink/$library" | file - | grep -qF "$kind" || fail "$platform wheel: $library is not $kind"
  if [ -n "$in_zip" ]; then
    cmp -s <(unzip -p "$wheel" "zarbolink/$library") <(unzip -p "$zip" "$in_zip") || fail "$platform wheel: not the zip's $in_zip"
  fi
done
echo "ok: the wheels are tagged $linux_tag, win_amd64 and win32, each with its own library inside"

# The Linux wheel loads where pip installs it: its library needs no more than
# its tag says, and it pings the simulator from a Debian 11 root's Python.
linux_wheel="$dist/zarbolink-$version-py3-none-$linux_tag.whl"
unzip -p "$linux_wheel" zarbolink/libZarboLink.so >"$isolated/libZarboLink.so"
"$here/manylinux.sh" "$isolated/libZarboLink.so" "$linux_tag"
"$here/old-debian.sh" "$linux_wheel" "$version" "$simulator"
# The guides name the wheels that the release holds, and its Linux tag.
for guide in README.md docs/python.md bindings/python/README.md; do
  for name in $(grep -oE "zarbolink-[0-9.]+-py3-none-[a-z0-9_]+\.whl" "$top/$guide" | sort -u); do
    [ -f "$dist/${name/-[0-9.]*-py3/-$version-py3}" ] || fail "$guide names $name, which the release lacks"
  done
  for tag in $(grep -oE "manylinux_[0-9]+_[0-9]+_x86_64" "$top/$guide" | sort -u); do
    [ "$tag" = "$linux_tag" ] || fail "$guide names $tag, the Linux wheel is $linux_tag"
  done
done
echo "ok: README.md, docs/python.md and the package index's page name the wheels of the release"

# As the package index takes them: twine's strict check of every wheel and
# the sdist (a readme in the metadata), and the README's Python example and
# its __version__ under mypy --strict with the Linux wheel installed.
twine_output=$(twine check --strict "$dist"/*.whl "$dist/zarbolink-$version.tar.gz" 2>&1) || fail "twine check --strict: $twine_output"
echo "ok: twine check --strict passes on the wheels and the sdist"
/usr/bin/python3 -m venv "$isolated/typed"
"$isolated/typed/bin/pip" install -q --no-index --no-cache-dir "$linux_wheel"
/usr/bin/python3 "$here/readme_example.py" "$top/README.md" python 'zarbolink.Board(port=1)' >"$isolated/example.py"
grep -o "import zarbolink; print(zarbolink.__version__)" "$top/README.md" | head -n1 | tr ';' '\n' | sed 's/^ //' >"$isolated/version.py"
[ -s "$isolated/version.py" ] || fail "README.md no longer prints zarbolink.__version__"
typed=$(mypy --strict --cache-dir=/dev/null --python-executable "$isolated/typed/bin/python" \
  "$isolated/example.py" "$isolated/version.py" 2>&1) || fail "mypy --strict on the README's Python example: $typed"
echo "ok: mypy --strict accepts the README's Python example and zarbolink.__version__"

web=$(mktemp -d)
unzip -q "$dist/zarbolink-web-$version.zip" -d "$web"
/usr/bin/python3 "$here/web_zip.py" "$web" "$simulator" || fail "the web zip does not work as static files"
rm -rf "$web"

# The npm package as a web developer takes it: npm, esbuild, tsc --strict, a browser.
need_npm_packages "$top/tests/release/npm"
/usr/bin/python3 "$here/npm_package.py" "$dist/zarbolink-$version.tgz" "$simulator" "$top/tests/release/npm/node_modules/.bin" ||
  fail "the npm package does not work as a web developer uses it"
# And as a Node program uses it, on Debian 12's Node 18.
"$here/node18.sh" "$dist/zarbolink-$version.tgz" "$simulator"

"$here/in-copy-of-machine.sh" "$dist" "$version" "$here" "$top"
"$here/windows.sh" "$dist/ZarboLink-$version-windows.zip" "$version" "$top/README.md" "$top/docs/hosts.md" "$here" "$simulator"
