#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A new user's first hour with the installed packages zarbolink and
# python3-zarbolink (and the library they depend on): a user made here (no
# sudo, no dialout), in a login's environment and nothing more, starts
# zarbo-sim --com 3, pings it from the CLI and from the system's Python,
# finds it in `zarbolink ports`, stops it, and meets the diagnosis of a
# stopped and of a killed simulator, and the man pages. Times each step. Run
# as root, where the packages are installed and USER does not exist yet.
#   tests/release/first-hour.sh USER
set -euo pipefail
user=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_in() { grep -qF -- "$1" <<<"$2" || fail "$3: expected '$1' in: $2"; }
[ "$(id -u)" = 0 ] || fail "first-hour.sh makes a user: run it as root"
version=$(dpkg-query -W -f='${Version}' zarbolink) || fail "the zarbolink package is not installed"
dpkg-query -W python3-zarbolink >/dev/null 2>&1 || fail "the python3-zarbolink package is not installed"
library=$(dpkg -L libzarbolink1 | grep -x ".*/libZarboLink\.so\.$version") || fail "libzarbolink1 installs no libZarboLink.so.$version"

timings=()
now() { date +%s%N; }
started=0
begin() { started=$(now); }
# ok SENTENCE: prints it with the time since begin, and keeps the time for the summary.
ok() {
  local ms=$((($(now) - started) / 1000000))
  echo "ok: $1 ($ms ms)"
  timings+=("$(printf '%6d ms  %s' "$ms" "$1")")
}

# A login's environment only (HOME, USER, LOGNAME, SHELL, PATH from the
# login shell's profile), in the user's home: nothing of this script's.
as_user() { runuser -l "$user" -c "$1"; }

begin
useradd -m "$user"
home=$(getent passwd "$user" | cut -d: -f6)
groups=" $(id -nG "$user") "
case $groups in *" sudo "* | *" dialout "* | *" root "*) fail "$user is in a privileged group:$groups" ;; esac
if command -v sudo >/dev/null && as_user 'sudo -n true' >/dev/null 2>&1; then fail "$user can use sudo"; fi
environment=$(as_user 'env | cut -d= -f1 | sort | paste -sd " "')
case $environment in *ZARBOLINK* | *XDG_CONFIG_HOME* | *LD_LIBRARY_PATH* | *PYTHONPATH*)
  fail "the login sets more than a login does: $environment" ;; esac
ok "useradd -m $user: not root, no sudo, no dialout; its login sets only: $environment"

link="$home/.config/zarbolink/COM3"
simulator=""
# Whether the process runs; an exited one may stay a zombie where nothing
# reaps the orphans of the user's shell.
running() { [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat"; }
# Stops the simulator whatever the outcome; its PID is the user's shell's $!.
stop_simulator() {
  [ -n "$simulator" ] || return 0
  kill "-${1:-TERM}" "$simulator" 2>/dev/null || true
  for _ in $(seq 50); do running "$simulator" || break; sleep 0.1; done
  ! running "$simulator" || fail "zarbo-sim (PID $simulator) did not stop within 5 s of SIG${1:-TERM}"
  simulator=""
}
trap 'stop_simulator KILL' EXIT
# Starts `zarbo-sim --com 3 &` as the user does, and waits for its line.
start_simulator() {
  rm -f "$home/sim.log"
  simulator=$(as_user 'zarbo-sim --com 3 >sim.log 2>&1 & echo $!')
  for _ in $(seq 50); do grep -q "use COM3" "$home/sim.log" 2>/dev/null && break; sleep 0.1; done
  line=$(head -n1 "$home/sim.log" 2>/dev/null) || true
  grep -q "use COM3" "$home/sim.log" || fail "zarbo-sim --com 3 printed no line within 5 s: $(cat "$home/sim.log" 2>&1)"
  pts=${line#board on }
  pts=${pts%%,*}
  [ "$line" = "board on $pts, linked as $link: use COM3" ] || fail "zarbo-sim --com 3 said: $line"
  [ "$(readlink -f "$link")" = "$pts" ] || fail "$link does not lead to $pts: $(ls -l "$link" 2>&1)"
}

begin
start_simulator
ok "zarbo-sim --com 3 & says: $line"

begin
output=$(as_user 'zarbolink -p 3 ping' 2>&1) || fail "zarbolink -p 3 ping: $output"
[ "$output" = "COM3: board answered" ] || fail "zarbolink -p 3 ping said: $output"
ok "zarbolink -p 3 ping: $output"

# The system's python3, python3-zarbolink's package and libzarbolink1's library.
begin
output=$(as_user "python3 -c '
import zarbolink
zarbolink.Board(port=3).ping()
loaded = {line.split()[-1] for line in open(\"/proc/self/maps\") if \"ZarboLink\" in line}
print(zarbolink.__version__, zarbolink.__file__, *sorted(loaded))'" 2>&1) || fail "a Python Board(port=3) ping: $output"
expected="$version /usr/lib/python3/dist-packages/zarbolink/__init__.py $library"
[ "$output" = "$expected" ] || fail "a Python Board(port=3) ping: expected '$expected', got '$output'"
ok "python3: zarbolink.Board(port=3).ping(), python3-zarbolink $version with $library"

begin
output=$(as_user 'zarbolink ports' 2>&1) || fail "zarbolink ports: $output"
grep -qxF "$pts: COM3 (assigned, for this user)" <<<"$output" || fail "zarbolink ports does not show $pts as COM3: $output"
from_python=$(as_user 'python3 -m zarbolink ports' 2>&1) || fail "python3 -m zarbolink ports: $from_python"
[ "$from_python" = "$output" ] || fail "python3 -m zarbolink ports differs from zarbolink ports: $from_python --- against: $output"
ok "zarbolink ports and python3 -m zarbolink ports: $pts: COM3 (assigned, for this user)"

begin
stop_simulator TERM
[ ! -e "$link" ] && [ ! -L "$link" ] || fail "zarbo-sim left $link behind at exit: $(ls -l "$link")"
ok "zarbo-sim stopped and removed $link"

# Nothing is assigned now: COM3 is the device /dev/ttyS2 of the machine.
begin
if output=$(as_user 'zarbolink -p 3 ping' 2>&1); then fail "zarbolink -p 3 ping with no simulator: $output"; fi
if [ -e /dev/ttyS2 ]; then
  expect_in "/dev/ttyS2" "$output" "zarbolink -p 3 ping with no simulator names the device it tried"
else
  expect_in "COM3: no such device: neither $link, /dev/zarbolink/COM3 nor /dev/ttyS2 exists" "$output" \
    "zarbolink -p 3 ping with no simulator"
fi
ok "with no simulator, zarbolink -p 3 ping fails: $output"

# A killed simulator leaves its link, which names its own descriptor of the
# terminal (/proc/PID/fd/N): an assignment that leads nowhere, which is an
# error in words and never another program's terminal.
begin
start_simulator
dangling=$(readlink "$link")
stop_simulator KILL
[ -L "$link" ] || fail "a killed zarbo-sim left no link at $link"
[ ! -e "$link" ] || fail "a killed zarbo-sim's link still leads somewhere: $(ls -lL "$link" 2>&1)"
if output=$(as_user 'zarbolink -p 3 ping' 2>&1); then fail "zarbolink -p 3 ping through a dangling link: $output"; fi
expect_in "COM3 is assigned to $dangling, which is not present ($link)" "$output" \
  "zarbolink -p 3 ping through a dangling link"
if output=$(as_user "python3 -c 'import zarbolink; zarbolink.Board(port=3)'" 2>&1); then
  fail "Python Board(port=3) through a dangling link: $output"
fi
expect_in "COM3 is assigned to $dangling, which is not present" "$output" "Python Board(port=3) through a dangling link"
ok "with a killed simulator's link left, zarbolink -p 3 ping and Python fail: COM3 is assigned to $dangling, which is not present"

begin
start_simulator
expect_in "(it replaces a dangling link to $dangling)" "$(cat "$home/sim.log")" "zarbo-sim --com 3 after a killed one"
output=$(as_user 'zarbolink -p 3 ping' 2>&1) || fail "zarbolink -p 3 ping after the dangling link was replaced: $output"
stop_simulator TERM
ok "zarbo-sim --com 3 replaces the dangling link, and COM3 answers again"

# Man pages, written from the programs' --help; `man zarbolink serve` is
# man-db's way to zarbolink-serve(1).
begin
for program in zarbolink zarbo-sim zarbolink-serve "zarbolink serve"; do
  page=$(as_user "man $program" 2>&1) || fail "man $program: $page"
  expect_in "${program/ /-} $version" "$page" "man $program"
done
expect_in "find" "$(as_user 'man zarbolink')" "man zarbolink lists the commands"
expect_in "--http-port" "$(as_user 'man zarbolink serve')" "man zarbolink serve lists the bridge's options"
ok "man zarbolink, zarbo-sim, zarbolink-serve and zarbolink serve open for $user"

echo "first hour, step by step:"
printf '  %s\n' "${timings[@]}"
