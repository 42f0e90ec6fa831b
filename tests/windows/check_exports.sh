#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_exports.sh TOOL_PREFIX ZarboLink.dll EXPORTS_TXT: the export table
# holds the names of EXPORTS_TXT ("ordinal name bytes" a line, made from
# interface/exports.list) at their ordinals and nothing else, and each name
# leads to the library's own function of that name (not to a runtime
# function), on 32-bit Windows its __stdcall symbol of that many bytes.
set -euo pipefail
tools=$1
dll=$2
expected=$(awk '{print $1, $2}' "$3")
count=$(wc -l <<<"$expected")

headers=$("$tools-objdump" -p "$dll")
base=$(awk '/Export Address Table -- Ordinal Base/ {print $NF}' <<<"$headers")
image=$(awk '$1 == "ImageBase" {print $2}' <<<"$headers")
# "[   0] beep" under the name table, "[   0] +base[   1] 14b0 Export RVA" under the address table.
named=$(awk -v base="$base" '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
  on && /^\t\[/ {gsub(/[][]/, " "); print $1 + base, $2} on && /^$/ {exit}' <<<"$headers" | sort -n)
addresses=$(awk '/^Export Address Table -- Ordinal Base/ {on = 1; next}
  on && /Export RVA/ {gsub(/[][]/, " "); print $3, $4} on && /^$/ {exit}' <<<"$headers")

status=0
if [ "$named" != "$expected" ]; then
  echo "named exports differ from the list (<: listed, >: in the DLL):"; diff <(echo "$expected") <(echo "$named") || true; status=1
fi
if [ "$(wc -l <<<"$addresses")" -ne "$count" ]; then
  echo "the address table has other entries than the $count named ones:"; echo "$addresses"; status=1
fi
symbols=$("$tools-nm" --defined-only "$dll")
# x86-64 symbols are plain names; 32-bit ones are __stdcall, _name@bytes.
while read -r ordinal name bytes; do
  case $tools in
    i686*) symbol="_$name@$bytes" ;;
    *) symbol=$name ;;
  esac
  rva=$(awk -v o="$ordinal" '$1 == o {print $2}' <<<"$addresses")
  address=$(printf '%x' $((0x$image + 0x${rva:-0})))
  if ! grep -q "^0*$address [Tt] $symbol\$" <<<"$symbols"; then
    echo "export $ordinal $name does not lead to the library's $symbol (address $address)"; status=1
  fi
done <"$3"
[ $status -eq 0 ] && echo "export table ok: $dll"
exit $status
