#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole route on a machine that has nothing yet, as root there: makes
# the copy a git checkout (as a clone is), builds the release with
# scripts/release, installs zarbolink and python3-zarbolink with apt-get
# from its files (with libzarbolink1, which they depend on, and man-db,
# which a minimal Debian lacks), then runs first-hour.sh as a new user. Times each
# stage. Meant for a brand-new Debian root, from the project's top:
#   ../shared/tools/fresh-debian 'CMAKE_BUILD_PARALLEL_LEVEL=4 tests/release/fresh-root.sh'
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
stages=()
timed() {
  local name=$1 started
  shift
  started=$(date +%s%N)
  "$@"
  stages+=("$(printf '%8.1f s  %s' "$((($(date +%s%N) - started) / 1000000))e-3" "$name")")
}

clone_like() {
  need_packages git
  [ -d .git ] && return 0
  git init -q && git add -A && git -c user.name=fresh -c user.email=fresh@localhost commit -qm "as cloned"
}
timed "a git checkout (git installed)" clone_like
timed "scripts/release" scripts/release
install_debs() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./dist/libzarbolink1_*.deb ./dist/zarbolink_*.deb \
    ./dist/python3-zarbolink_*.deb >/dev/null
}
timed "apt-get install ./dist/{libzarbolink1,zarbolink,python3-zarbolink}_*.deb" install_debs
timed "man-db installed" need_packages man-db
timed "first-hour.sh" tests/release/first-hour.sh newcomer
echo "fresh root, stage by stage:"
printf '  %s\n' "${stages[@]}"
