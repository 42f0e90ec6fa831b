#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip as a user meets it: each DLL's version resource, and, built
# with mingw against the zip's files and run under Wine for win32 and win64,
# the LoadLibrary example of docs/hosts.md and the README's zarbolink.h
# example against zarbo-sim on COM1, and a host linked through each import
# library; the zip's own zarbolink.exe of each folder against zarbo-sim on COM3.
#   tests/release/windows.sh ZIP VERSION README HOSTS_PAGE CHECKS_FOLDER ZARBO_SIM
set -euo pipefail
zip=$1 version=$2 readme=$3 hosts=$4 checks=$5 simulator=$6
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zarbolink-zip.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
cleanup() {
  [ -n "${board:-}" ] && kill "$board" 2>/dev/null
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
unzip -q "$zip" -d "$work/zip"
for file in win32/ZarboLink.dll win32/ZarboLink.lib win32/libZarboLink.dll.a win32/zarbolink.exe win64/ZarboLink.dll \
            win64/ZarboLink.lib win64/libZarboLink.dll.a win64/zarbolink.exe include/zarbolink.h LICENSE CHANGELOG.md README-Windows.txt \
            examples/vba/ZarboLink.bas examples/c/zarbolink_example.c; do
  [ -f "$work/zip/$file" ] || fail "the zip has no $file"
done

for folder in win32 win64; do
  resources=$(strings -el "$work/zip/$folder/ZarboLink.dll" | tr '\n' '|')
  for pair in "FileVersion|$version" "ProductVersion|$version" "ProductName|ZarboLink" \
              "FileDescription|ZarboLink" "LegalCopyright|Copyright (c) The ZarboLink authors"; do
    grep -qF "$pair" <<<"$resources" || fail "$folder/ZarboLink.dll: no VERSIONINFO $pair"
  done
done
echo "ok: both DLLs carry VERSIONINFO $version"

python3 "$checks/zip_guides.py" "$work/zip" || fail "the zip's guides name what the zip does not hold"
echo "ok: the zip's guides name only the zip's own files"

python3 "$checks/readme_example.py" "$hosts" c 'LoadLibraryA("ZarboLink.dll")' >"$work/loadlibrary.c"
python3 "$checks/readme_example.py" "$readme" c 'zarbolink_open(NULL)' >"$work/header.c"
for folder in win32 win64; do
  compiler=$([ $folder = win32 ] && echo i686 || echo x86_64)-w64-mingw32-gcc
  bin="$work/$folder"
  mkdir -p "$bin"
  cp "$work/zip/$folder/ZarboLink.dll" "$bin/"
  $compiler -Wall -O1 -o "$bin/loadlibrary.exe" "$work/loadlibrary.c"
  $compiler -Wall -Werror -std=c99 -I "$work/zip/include" -o "$bin/header.exe" "$work/header.c"
  $compiler -Wall -Werror -o "$bin/linked-msvc.exe" "$checks/linked.c" "$work/zip/$folder/ZarboLink.lib"
  $compiler -Wall -Werror -o "$bin/linked-mingw.exe" "$checks/linked.c" -L "$work/zip/$folder" -lZarboLink
done

# COM1 is a link that zarbo-sim points at its pseudo-terminal.
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$work/com1" /f >/dev/null 2>&1 || fail "cannot map COM1 in Wine"
# COM3 too, for zarbolink.exe, as the README-Windows.txt example has it.
wine reg add 'HKLM\Software\Wine\Ports' /v COM3 /d "$work/com1" /f >/dev/null 2>&1 || fail "cannot map COM3 in Wine"
wineserver -k >/dev/null 2>&1 || true
"$simulator" --quiet --sensor 3=321 --link "$work/com1" >"$work/sim.log" 2>&1 &
board=$!
for _ in $(seq 50); do [ -e "$work/com1" ] && break; sleep 0.1; done
for folder in win32 win64; do
  # Wine's own messages (and the server's dump when it stops) go to a log.
  output=$(cd "$work/$folder" && wine loadlibrary.exe 2>>"$work/wine.log" | tr -d '\r')
  [ "$output" = $'ping 1\nsensor 3 reads 321' ] || fail "$folder: the LoadLibrary example of docs/hosts.md printed: $output"
  (cd "$work/$folder" && wine header.exe 2>>"$work/wine.log") || fail "$folder: the README's zarbolink.h example"
  for linked in linked-msvc linked-mingw; do
    output=$(cd "$work/$folder" && wine $linked.exe 2>>"$work/wine.log" | tr -d '\r')
    [ "$output" = "version 1, doAdd 42" ] || fail "$folder: $linked.exe printed: $output"
  done
  echo "ok: $folder: the documents' examples and hosts linked through both import libraries run under Wine"
  # The zip's own folder: the program loads the DLL beside it. Its output
  # goes through a file, which Wine's background services may keep open.
  for command in "-p 3 ping|COM3: board answered" "ports|^COM3: "; do
    (cd "$work/zip/$folder" && wine zarbolink.exe ${command%%|*} >"$work/cli.out" 2>"$work/cli.err") ||
      fail "$folder: zarbolink.exe ${command%%|*} failed: $(cat "$work/cli.out" "$work/cli.err")"
    tr -d '\r' <"$work/cli.out" | grep -q "${command#*|}" ||
      fail "$folder: zarbolink.exe ${command%%|*} printed: $(cat "$work/cli.out")"
  done
  echo "ok: $folder: the zip's zarbolink.exe pings the board on COM3 and lists COM3"
done
