# SPDX-License-Identifier: MIT
# Sourced by the scripts: installs Debian packages that are missing, so that a
# second run costs one dpkg query.
need_packages() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Wine's 32-bit half, which runs the 32-bit DLL: an i386 package, so the
# architecture is enabled first (once).
need_wine32() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $([ "$(id -u)" -eq 0 ] || echo sudo) dpkg --add-architecture i386
  fi
  need_packages wine32:i386
}

# The tools every build needs.
need_build_tools() {
  need_packages cmake ninja-build g++ libgtest-dev libgmock-dev
}

# What scripts/bench needs beyond the build tools.
need_bench_tools() {
  need_packages libbenchmark-dev strace gnuplot-nox python3-serial
}

# npm packages for the tests, into build-node/ (out of git like every build
# folder); a second run with the same versions installs nothing.
need_npm_packages() {
  local missing=()
  for package in "$@"; do
    local name=${package%@*} version=${package##*@}
    grep -qs "\"version\": \"$version\"" "build-node/node_modules/$name/package.json" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  need_packages nodejs
  command -v npm >/dev/null || need_packages npm
  echo "installing from npm: ${missing[*]}"
  # All at once: npm drops what a later install does not name.
  npm install --prefix build-node --no-save --no-audit --no-fund --loglevel=error "$@" >/dev/null
}
