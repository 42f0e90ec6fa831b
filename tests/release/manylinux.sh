#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Holds a Linux wheel's library to its manylinux_2_X tag, as auditwheel
# would (it is not reachable here): reads the ELF's needed libraries and the
# symbol versions it needs of each. Only glibc's own libraries, the loader
# and libgcc_s may be needed (no libstdc++: the library carries its own); no
# GLIBC_ version newer than 2.X, no GCC_ version newer than 4.8.0 (every
# libgcc_s since GCC 4.8 has them). Prints what it found; fails naming what
# breaks the tag.
#   tests/release/manylinux.sh LIBRARY TAG      (TAG: manylinux_2_28_x86_64)
set -euo pipefail
library=$1 tag=$2
fail() { echo "FAIL: $library under $tag: $*" >&2; exit 1; }
[[ $tag =~ ^manylinux_2_([0-9]+)_x86_64$ ]] || fail "not a manylinux_2_X_x86_64 tag"
glibc_minor=${BASH_REMATCH[1]}
readelf -h "$library" | grep -q "Machine: *Advanced Micro Devices X86-64" || fail "not an x86-64 ELF"

allowed="libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1 ld-linux-x86-64.so.2 libgcc_s.so.1"
needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED) *Shared library: \[\(.*\)\]$/\1/p')
for name in $needed; do
  grep -qw -- "$name" <<<"$allowed" || fail "needs $name, which a manylinux system need not have"
done

# Version needs: "Name: GLIBC_2.28 ..." lines of readelf -V, under each library's "File:".
versions=$(readelf -V --wide "$library" | sed -n 's/.*Name: \([A-Z_]*_[0-9.]*\) .*/\1/p' | sort -uV)
newer_than() {  # VERSION LIMIT: true when VERSION is newer
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n1)" = "$1" ]
}
for version in $versions; do
  case $version in
    GLIBC_PRIVATE) fail "needs glibc's private symbols" ;;
    GLIBC_*) ! newer_than "${version#GLIBC_}" "2.$glibc_minor" || fail "needs $version" ;;
    GCC_*) ! newer_than "${version#GCC_}" 4.8.0 || fail "needs libgcc_s's $version" ;;
    *) fail "needs $version (libstdc++'s GLIBCXX_ and CXXABI_ among them)" ;;
  esac
done
echo "ok: $(basename "$library") fits $tag: needs $(tr '\n' ' ' <<<"$needed")with $(tail -n1 <<<"$(grep '^GLIBC_' <<<"$versions")") at most"
