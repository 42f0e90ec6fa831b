#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_exports.sh LIBRARY EXPORTS_TXT: the dynamic symbol table holds the
# exports of EXPORTS_TXT ("ordinal name bytes" a line, made from
# interface/exports.list), each in the version node ZARBOLINK_1, the node
# itself, and nothing else.
set -euo pipefail
expected=$( (echo ZARBOLINK_1; awk '{print $2 "@@ZARBOLINK_1"}' "$2") | sort)
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "dynamic symbols of $1 differ from the list (<: listed only, >: in the library only):"
  diff <(echo "$expected") <(echo "$actual") | grep '^[<>]'
  exit 1
fi
echo "exports ok: $(wc -l <"$2") in ZARBOLINK_1"
