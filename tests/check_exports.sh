#!/bin/sh
# SPDX-License-Identifier: MIT
# The dynamic symbol table holds the 19 exports and the version node, nothing else.
set -eu
expected="ZARBOLINK_1 beep close connect doAdd ledOff ledOn motorCoast motorOff motorOn motorRd motorThatway motorThisway ping sensor sensorMax sensorMin setMotorPower talk2Motor version"
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sed 's/@@ZARBOLINK_1$//' | sort | tr '\n' ' ' | sed 's/ $//')
sorted=$(echo "$expected" | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$sorted" ]; then
  echo "unexpected dynamic symbols:"; nm -D --defined-only "$1"; exit 1
fi
versions=$(nm -D --defined-only "$1" | grep -c '@@ZARBOLINK_1$')
[ "$versions" -eq 19 ] || { echo "exports not all in version node ZARBOLINK_1"; exit 1; }
echo "exports ok"
