#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs COMMAND as the user would who has a simulated board of their own on
# every COM number: HOME (and XDG_CONFIG_HOME, its .config) is a scratch
# folder whose zarbolink/COM1 to COM9 lead to live simulators started with
# `zarbo-sim --com 1` to `--com 9` there. The real home folder is never
# touched. Afterwards every simulator must still run with its link in place
# and have been sent no command: nothing that COMMAND ran reached the user's
# boards. Exits with COMMAND's status, or 1 when a board was reached.
#   tests/release/foreign-links.sh ZARBO_SIM COMMAND [ARGUMENT...]
set -uo pipefail
simulator=$(realpath "$1")
shift
fail() { echo "foreign-links: FAIL: $*" >&2; exit 1; }
home=$(mktemp -d "${TMPDIR:-/tmp}/zarbolink-foreign-home.XXXXXX")
links="$home/.config/zarbolink"
boards=()
cleanup() {
  for board in "${boards[@]}"; do kill "$board" 2>/dev/null; done
  for board in "${boards[@]}"; do wait "$board" 2>/dev/null; done
  rm -rf "$home"
}
trap cleanup EXIT
for number in 1 2 3 4 5 6 7 8 9; do
  HOME=$home XDG_CONFIG_HOME=$home/.config "$simulator" --com "$number" >"$home/COM$number.log" 2>&1 &
  boards+=($!)
done
for number in 1 2 3 4 5 6 7 8 9; do
  for _ in $(seq 50); do grep -q "use COM$number" "$home/COM$number.log" && break; sleep 0.1; done
  grep -q "use COM$number" "$home/COM$number.log" || fail "zarbo-sim --com $number did not start: $(cat "$home/COM$number.log")"
done
echo "foreign-links: COM1 to COM9 of HOME=$home lead to live simulators" >&2

HOME=$home XDG_CONFIG_HOME=$home/.config "$@"
status=$?

reached=""
for number in 1 2 3 4 5 6 7 8 9; do
  board=${boards[number - 1]}
  kill -0 "$board" 2>/dev/null || reached+=" COM$number's simulator has exited: $(cat "$home/COM$number.log");"
  [ -e "$links/COM$number" ] || reached+=" $links/COM$number is gone;"
  commands=$(tail -n +2 "$home/COM$number.log" | wc -l)
  [ "$commands" = 0 ] || reached+=" COM$number's simulator was sent $commands commands ($(sed -n 2p "$home/COM$number.log"), ...);"
done
[ -z "$reached" ] || fail "the run reached the user's own boards:$reached"
echo "foreign-links: no command reached the user's boards on COM1 to COM9" >&2
exit "$status"
