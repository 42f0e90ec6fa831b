#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages in DIST as Debian's own tools judge them, before any is
# installed: lintian --pedantic over the source and every binary package (no
# error, no warning, each remaining tag explained below), the symbols file
# against interface/exports.list, the dependencies that dh_shlibdeps gives,
# the hardening of every ELF file, the maintainer scripts' modes, and where
# each part lies (the dashboard only inside zarbolink-serve, the reference
# with jQuery from libjs-jquery).
#   tests/release/debian-packages.sh DIST VERSION CHECKOUT
set -euo pipefail
dist=$(realpath "$1")
version=$2
top=$(realpath "$3")
fail() { echo "FAIL: $*" >&2; exit 1; }
deb() { echo "$dist/$1_${version}_$([ "$1" = python3-zarbolink ] && echo all || echo amd64).deb"; }
packages=(libzarbolink1 libzarbolink-dev zarbolink python3-zarbolink libzarbolink1-dbgsym zarbolink-dbgsym)
for package in "${packages[@]}"; do
  [ -f "$(deb "$package")" ] || fail "no $(basename "$(deb "$package")") in $dist"
  [ "$(dpkg-deb -f "$(deb "$package")" Version)" = "$version" ] || fail "$package's Version is not $version"
done
for name in "zarbolink_$version.dsc" "zarbolink_$version.tar.xz" "zarbolink_${version}_amd64.changes"; do
  [ -f "$dist/$name" ] || fail "no $name in $dist"
done
echo "ok: the source package and ${#packages[@]} binary packages at $version"

# The tags lintian may still give, each with why it stays; any other fails.
explained=(
  "I|zarbolink source|unused-license-paragraph-in-dep5-copyright|the header paragraph's License names Apache-2.0 and BSL-1.0 (Blockly, Boost: compiled in, not in the source tree), which lintian does not count"
  "I|zarbolink|spelling-error-in-binary|the compiler merges the ends of strings (\"lon\" of \"then log\", \"ment\"), and Boost's own text (\"occurances\", \"wtH\"): no word of our messages"
  "P|zarbolink source|package-does-not-install-examples|examples/ are hosts in C, C#, LabVIEW, Python and VBA, most of them for Windows: the Windows zip ships them, the checkout has them for Linux"
)
lint=$(lintian --pedantic --display-info --allow-root --fail-on error,warning "$dist/zarbolink_${version}_amd64.changes" 2>&1) ||
  fail "lintian --pedantic finds an error or a warning: $lint"
unexplained=""
while IFS= read -r line; do
  [ -n "$line" ] || continue
  known=""
  for entry in "${explained[@]}"; do
    IFS='|' read -r severity package tag _ <<<"$entry"
    case $line in "$severity: $package: $tag "* | "$severity: $package: $tag") known=yes ;; esac
  done
  [ -n "$known" ] || unexplained+="$line"$'\n'
done <<<"$lint"
[ -z "$unexplained" ] || fail "lintian tags that the release check does not explain (tests/release/debian-packages.sh):"$'\n'"$unexplained"
echo "ok: lintian --pedantic: no error or warning; what it still says is explained:"
for entry in "${explained[@]}"; do
  IFS='|' read -r severity package tag why <<<"$entry"
  printf '  %s: %s: %s: %s\n' "$severity" "$package" "$tag" "$why"
done

# The symbols file: each export of the table and the version node, no more.
expected=$( (echo ZARBOLINK_1; grep -E '^[0-9]+ ' "$top/interface/exports.list" | awk '{print $2}') | sed 's/$/@ZARBOLINK_1/' | sort)
symbols=$(dpkg-deb --info "$(deb libzarbolink1)" symbols) || fail "libzarbolink1 has no symbols file"
[ "$(head -n1 <<<"$symbols")" = "libZarboLink.so.1 libzarbolink1 #MINVER#" ] || fail "the symbols file's soname line: $symbols"
listed=$(grep '^ ' <<<"$symbols" | awk '{print $1}' | sort)
[ "$listed" = "$expected" ] || fail "the symbols file differs from interface/exports.list: $(diff <(echo "$expected") <(echo "$listed") || true)"
echo "ok: the symbols file lists the $(($(wc -l <<<"$expected") - 1)) exports of interface/exports.list and ZARBOLINK_1"

# What dh_shlibdeps gives: a package that runs the system's libc and
# libstdc++ says so, or it installs where it cannot run.
for package in libzarbolink1 zarbolink; do
  depends=$(dpkg-deb -f "$(deb "$package")" Depends)
  names=$(sed 's/ *([^)]*)//g; s/ *| */\n/g; s/, */\n/g' <<<"$depends")
  for library in libc6 libstdc++6; do
    grep -qxF "$library" <<<"$names" || fail "$package does not depend on $library: Depends: $depends"
  done
done
echo "ok: libzarbolink1 and zarbolink depend on libc6 and libstdc++6"

# Every ELF file built with the stack protector, _FORTIFY_SOURCE, PIE, RELRO
# and BIND_NOW, as hardening=+all gives them (Debian 12's dpkg-buildflags has
# no branch protection to give).
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
for package in libzarbolink1 zarbolink; do dpkg-deb -x "$(deb "$package")" "$unpacked"; done
elves=$(find "$unpacked" -type f -exec sh -c 'file -b "$1" | grep -q ^ELF' _ {} \; -print | sort)
[ "$(wc -l <<<"$elves")" = 4 ] || fail "expected 4 ELF files (the library, zarbolink, zarbolink-serve, zarbo-sim): $elves"
# shellcheck disable=SC2086
report=$(hardening-check --nocfprotection $elves 2>&1) || fail "hardening-check: $report"
echo "ok: hardening-check: the library, zarbolink, zarbolink-serve and zarbo-sim are hardened"

# Maintainer scripts are dpkg's 0755, whatever mode the tree gave them; the
# other control files 0644.
for package in "${packages[@]}"; do
  while read -r mode owner _ _ _ name; do
    case ${name#./} in
      "") continue ;;
      preinst | postinst | prerm | postrm | config) want=-rwxr-xr-x ;;
      *) want=-rw-r--r-- ;;
    esac
    [ "$mode $owner" = "$want root/root" ] || fail "$package's control file ${name#./} is $mode $owner, not $want root/root"
  done < <(dpkg-deb --ctrl-tarfile "$(deb "$package")" | tar -tv | grep -v '^d')
done
echo "ok: the maintainer scripts are -rwxr-xr-x root/root, the other control files -rw-r--r--"

# Where the parts lie.
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./|/|'; }
for entry in "zarbolink|/usr/bin/zarbolink-serve" "zarbolink|/usr/share/man/man1/zarbolink-serve.1.gz" \
             "zarbolink|/usr/share/doc/zarbolink/README.md" "libzarbolink-dev|/usr/include/zarbolink.h" \
             "libzarbolink-dev|/usr/share/doc/libzarbolink-dev/reference/index.html" \
             "python3-zarbolink|/usr/lib/python3/dist-packages/zarbolink/__init__.py"; do
  IFS='|' read -r package file <<<"$entry"
  grep -qx "$file" <<<"$(contents "$package")" || fail "$package holds no $file"
done
! grep -q '^/usr/share/zarbolink' <<<"$(contents zarbolink)" || fail "zarbolink ships the dashboard twice: under /usr/share/zarbolink too"
# Architecture: all, so nothing in it may name this machine's multiarch folder.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
! dpkg-deb --fsys-tarfile "$(deb python3-zarbolink)" | tar -xO | grep -aq "$multiarch" ||
  fail "python3-zarbolink (Architecture: all) names $multiarch in its files"
link=$(dpkg-deb -c "$(deb libzarbolink-dev)" | grep -F ' ./usr/share/doc/libzarbolink-dev/reference/jquery.js -> ') ||
  fail "the reference's jquery.js is no link to libjs-jquery's"
[ "${link##* -> }" = "../../../javascript/jquery/jquery.js" ] || fail "the reference's jquery.js: $link"
echo "ok: the dashboard only inside zarbolink-serve; the reference's jQuery from libjs-jquery; each part in its package"

# Each package's copyright names every licence shipped: the tree's MIT, with
# LICENSE's text, Blockly's Apache-2.0 and Boost's BSL-1.0.
licence_text=$(tail -n +5 "$top/LICENSE" | sed 's/^$/./; s/^/ /')
for package in libzarbolink1 libzarbolink-dev zarbolink python3-zarbolink; do
  copyright=$(dpkg-deb --fsys-tarfile "$(deb "$package")" | tar -xO "./usr/share/doc/$package/copyright") ||
    fail "$package has no /usr/share/doc/$package/copyright"
  for licence in "MIT and Apache-2.0 and BSL-1.0" MIT Apache-2.0 BSL-1.0; do
    grep -qx "License: $licence" <<<"$copyright" || fail "$package's copyright has no 'License: $licence'"
  done
  [[ $copyright == *"License: MIT"$'\n'"$licence_text"$'\n'* ]] || fail "$package's copyright does not hold LICENSE's text as its MIT licence"
done
echo "ok: each package's copyright names MIT (LICENSE's text), Apache-2.0 (Blockly) and BSL-1.0 (Boost)"
