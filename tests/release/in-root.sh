#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release as a user installs it, inside the copy of the machine that
# in-copy-of-machine.sh sets up (/release/dist holds the files).
set -euo pipefail
version=$1
dist=/release/dist
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_in() { grep -qF -- "$1" <<<"$2" || fail "$3: expected '$1' in: $2"; }
cd /tmp

# Before any library is installed, the package says where it looked.
/usr/bin/python3 -m venv --system-site-packages /tmp/venv-sdist
/tmp/venv-sdist/bin/pip install -q --no-index --no-build-isolation "$dist/zarbolink-$version.tar.gz"
if output=$(/tmp/venv-sdist/bin/python -c 'import zarbolink; zarbolink.Board(port=1)' 2>&1); then
  fail "the sdist's package opened a board with no library installed"
fi
expect_in "LibraryNotFoundError: the ZarboLink library was not found. Looked in:" "$output" "sdist, no library"
expect_in "/tmp/venv-sdist/lib/python3" "$output" "sdist, no library: the package's own folder"
expect_in "libZarboLink.so.1 on the system's library path" "$output" "sdist, no library: the soname"
echo "ok: with no library, the Python package lists where it looked"

read -r checkout_version loaded < <(PYTHONPATH=/release/checkout/bindings/python PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -c 'import zarbolink; print(zarbolink.__version__, zarbolink.library.load()._name)')
[ "$checkout_version" = "$version" ] || fail "zarbolink.__version__ in the checkout is $checkout_version"
[ "$loaded" = /release/checkout/build/libZarboLink.so ] || fail "the checkout's package loaded $loaded, not its build tree's"
echo "ok: from the source checkout, the package loads the build tree's library; __version__ $version"

# What a student installs: the tools and the Python package, with the library
# they depend on; no development files.
student=("./libzarbolink1_${version}_amd64.deb" "./zarbolink_${version}_amd64.deb" "./python3-zarbolink_${version}_all.deb")
(cd "$dist" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${student[@]}") >/tmp/apt.log 2>&1 ||
  { cat /tmp/apt.log; fail "apt-get install of ${student[*]}"; }
echo "ok: apt-get install ${student[*]}"
! ls /usr/lib/*/libZarboLink.so /usr/include/zarbolink.h >/dev/null 2>&1 || fail "the development files came without libzarbolink-dev"
# Hosts that ask the loader's cache (ctypes.util.find_library) find the library.
ldconfig -p | grep -q "libZarboLink\.so\.1 .*=> .*/libZarboLink\.so\.1$" || fail "ldconfig -p does not list libZarboLink.so.1: $(ldconfig -p | grep -i zarbo)"
echo "ok: ldconfig -p lists $(ldconfig -p | grep -o 'libZarboLink\.so\.1 .*' | head -n1)"

[ "$(zarbo-sim --version)" = "zarbo-sim $version" ] || fail "zarbo-sim --version: $(zarbo-sim --version 2>&1)"
expect_in "$version" "$(zarbolink --version)" "zarbolink --version"
zarbolink serve --help >/dev/null || fail "zarbolink serve --help: the browser bridge is not installed"
echo "ok: zarbo-sim and zarbolink say $version; zarbolink serve runs"

# /dev is this copy's own: the library's COM1 is /dev/ttyS0.
zarbo-sim --quiet --link /dev/ttyS0 >/tmp/sim.log 2>&1 &
simulator=$!
trap 'kill $simulator 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e /dev/ttyS0 ] && break; sleep 0.1; done
[ "$(zarbolink -p 1 ping)" = "COM1: board answered" ] || fail "zarbolink -p 1 ping"
echo "ok: zarbolink -p 1 ping, against zarbo-sim --link /dev/ttyS0"

loaded=$(/tmp/venv-sdist/bin/python -c 'import zarbolink; zarbolink.Board(port=1).ping(); print(zarbolink.library.load()._name)')
[ "$loaded" = libZarboLink.so.1 ] || fail "the sdist's package loaded $loaded, not the installed library by its soname"
echo "ok: the sdist's package finds libzarbolink1's library by its soname"

# A new user's first hour: zarbo-sim --com 3, the CLI, python3-zarbolink with
# the library libzarbolink1 installed, the diagnosis, the man pages.
bash /release/checks/first-hour.sh student

# A host's developer adds the development files.
(cd "$dist" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./libzarbolink-dev_${version}_amd64.deb") >/tmp/apt.log 2>&1 ||
  { cat /tmp/apt.log; fail "apt-get install of libzarbolink-dev"; }
grep -qF "#define ZARBOLINK_VERSION_STRING \"$version\"" /usr/include/zarbolink.h || fail "installed header's version"
[ "$(pkg-config --modversion zarbolink)" = "$version" ] || fail "pkg-config --modversion zarbolink"
echo "ok: libzarbolink-dev installed; zarbolink.h and pkg-config say $version"
# Every public macro of the installed header, used by a host built against it.
macros=$(grep -oE '^#define ZARBOLINK_[A-Z0-9_]*[A-Z0-9]\b' /usr/include/zarbolink.h | cut -d' ' -f2 | grep -vx ZARBOLINK_H | sort -u)
for macro in $macros; do
  grep -qw "$macro" /release/checks/macros.c || fail "tests/release/macros.c does not use $macro"
done
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags zarbolink) -o /tmp/macros /release/checks/macros.c \
  $(pkg-config --libs zarbolink) || fail "a host using every macro of the installed zarbolink.h does not build"
/tmp/macros "$version" || fail "the installed zarbolink.h's macros disagree with $version"
echo "ok: a host uses all $(wc -w <<<"$macros") public macros of the installed zarbolink.h"

python3 /release/checks/readme_example.py /usr/share/doc/zarbolink/README.md c 'zarbolink_open(NULL)' >/tmp/example.c
# shellcheck disable=SC2046
cc -Wall -Werror $(pkg-config --cflags zarbolink) -o /tmp/example /tmp/example.c $(pkg-config --libs zarbolink)
env -u LD_LIBRARY_PATH /tmp/example || fail "the README's zarbolink.h example, built with pkg-config"
echo "ok: the README's C example loads the library with zarbolink_open(NULL)"

cmake -S /release/checkout/tests/tools/host -B /tmp/host -G Ninja >/tmp/host.log 2>&1 && cmake --build /tmp/host >>/tmp/host.log 2>&1 ||
  { cat /tmp/host.log; fail "a CMake host with find_package(ZarboLink)"; }
[ "$(/tmp/host/host)" = "ping: 1" ] || fail "the CMake host with ZarboLink_MODULE_PATH"
echo "ok: a CMake host loads ZarboLink_MODULE_PATH"

# The package is byte-compiled at install; root's import may add more. Removing
# python3-zarbolink leaves nothing of the Python package behind.
ls /usr/lib/python3/dist-packages/zarbolink/__pycache__/*.pyc >/dev/null 2>&1 || fail "python3-zarbolink was not byte-compiled"
(cd / && python3 -c 'import zarbolink.board')
dpkg -r python3-zarbolink >/tmp/remove.log 2>&1 || { cat /tmp/remove.log; fail "dpkg -r python3-zarbolink"; }
[ ! -e /usr/lib/python3/dist-packages/zarbolink ] || fail "dpkg -r left $(find /usr/lib/python3/dist-packages/zarbolink | head -3)"
(cd "$dist" && apt-get install -y -qq "./python3-zarbolink_${version}_all.deb") >/tmp/apt.log 2>&1 ||
  { cat /tmp/apt.log; fail "reinstalling python3-zarbolink"; }
echo "ok: python3-zarbolink is byte-compiled at install and leaves nothing when removed"

/usr/bin/python3 -m venv /tmp/venv-wheel
/tmp/venv-wheel/bin/pip install -q --no-index "$dist/zarbolink-$version-py3-none-manylinux_2_"*"_x86_64.whl"
python3 /release/checks/readme_example.py /usr/share/doc/zarbolink/README.md python 'zarbolink.Board(port=1)' >/tmp/example.py
output=$(/tmp/venv-wheel/bin/python /tmp/example.py) || fail "the README's Python example with the wheel"
expect_in "-101" "$output" "the README's Python example"
read -r wheel_version loaded < <(/tmp/venv-wheel/bin/python -c \
  'import zarbolink; print(zarbolink.__version__, zarbolink.library.load()._name)')
[ "$wheel_version" = "$version" ] || fail "zarbolink.__version__ is $wheel_version"
case "$loaded" in /tmp/venv-wheel/lib/python3*/site-packages/zarbolink/libZarboLink.so) ;;
  *) fail "the wheel's package loaded $loaded, not its own library" ;; esac
echo "ok: the README's Python example runs with the wheel, which loads its own library; __version__ $version"

# A system COM assignment is a udev rule that dpkg does not know of: removing
# the package keeps it, as it keeps settings; purging it takes the rule away,
# and only a rule with assign's first line (taken from its source) under a
# name assign gives (99-zarbolink-COMd, d from 1 to 9): a file whose name
# only starts or ends alike stays, whatever it holds. The rules are written
# here: this copy of the machine has no serial port that assign would take.
header=$(sed -n 's/^constexpr const char\* ruleHeader = "\(.*\)";$/\1/p' /release/checkout/tools/zarbolink/posix/assign.cpp)
[ -n "$header" ] || fail "no ruleHeader in tools/zarbolink/posix/assign.cpp"
ours=/etc/udev/rules.d/99-zarbolink-COM4.rules
foreign=/etc/udev/rules.d/99-zarbolink-COM5.rules
mkdir -p /etc/udev/rules.d
printf '%s\n# device: /dev/ttyUSB0\n' "$header" >"$ours"
printf '# an administrator'"'"'s own rule for COM5\n' >"$foreign"
alike=(/etc/udev/rules.d/99-zarbolink-COM45.rules /etc/udev/rules.d/99-zarbolink-COM4.rules.saved
       /etc/udev/rules.d/99-zarbolink-COM0.rules /etc/udev/rules.d/99-zarbolink-mine.rules)
for file in "${alike[@]}"; do printf '%s\n# device: /dev/ttyUSB0\n' "$header" >"$file"; done
dpkg -r zarbolink >/tmp/remove.log 2>&1 || { cat /tmp/remove.log; fail "dpkg -r zarbolink"; }
[ -f "$ours" ] || fail "dpkg -r took the assignment's rule away"
dpkg --purge zarbolink >/tmp/purge.log 2>&1 || { cat /tmp/purge.log; fail "dpkg --purge zarbolink"; }
[ ! -e "$ours" ] || fail "dpkg --purge left $ours"
[ -f "$foreign" ] || fail "dpkg --purge removed $foreign, which zarbolink assign did not write"
for file in "${alike[@]}"; do [ -f "$file" ] || fail "dpkg --purge removed $file, a name zarbolink assign never gives"; done
echo "ok: dpkg --purge removes the udev rules of zarbolink assign and no other, not even of a name alike; dpkg -r keeps them"
