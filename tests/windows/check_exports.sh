#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_exports.sh TOOL_PREFIX ZarboLink.dll: the export table holds the 19
# names at their ordinals and nothing else, and each name leads to the
# library's own function of that name (not to a runtime function).
set -euo pipefail
tools=$1
dll=$2
expected="1 beep
2 connect
3 doAdd
4 ledOff
5 ledOn
6 motorCoast
7 motorOff
8 motorOn
9 motorRd
10 motorThatway
11 motorThisway
12 ping
13 sensor
14 sensorMax
15 sensorMin
16 setMotorPower
17 talk2Motor
18 version
19 close"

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
  echo "named exports differ from the table:"; diff <(echo "$expected") <(echo "$named") || true; status=1
fi
if [ "$(wc -l <<<"$addresses")" -ne 19 ]; then
  echo "the address table has other entries than the 19 named ones:"; echo "$addresses"; status=1
fi
symbols=$("$tools-nm" --defined-only "$dll")
# x86-64 symbols are plain names; 32-bit ones are __stdcall, _name@bytes.
case $tools in
  i686*) decorated='_%s@[0-9]+' ;;
  *) decorated='%s' ;;
esac
while read -r ordinal name; do
  rva=$(awk -v o="$ordinal" '$1 == o {print $2}' <<<"$addresses")
  address=$(printf '%x' $((0x$image + 0x${rva:-0})))
  # shellcheck disable=SC2059
  if ! grep -Eq "^0*$address [Tt] $(printf "$decorated" "$name")\$" <<<"$symbols"; then
    echo "export $ordinal $name does not lead to the library's $name (address $address)"; status=1
  fi
done <<<"$expected"
[ $status -eq 0 ] && echo "export table ok: $dll"
exit $status
