#!/usr/bin/env bash
# Installs, with Debian's apt-get, only the packages this project needs that
# the machine lacks: compilers and CMake, netCDF-C, GoogleTest and Google Benchmark,
# clang with libFuzzer and the sanitizer runtimes, the Python packages of
# the companion tools, and Slurm with munge for the cluster tests.
#
#   scripts/install-deps.sh          everything the build and the tests use
#   scripts/install-deps.sh --build  only what building the program needs
#
# It never upgrades what is there, and does nothing when all is installed.
# When a needed package is missing and cannot be installed (not root, not a
# Debian machine, apt-get fails) it says so in one line and exits 1, so that
# a build or a test run never goes on without it.
set -euo pipefail

# One package a line: add a package where its group is.
build_packages=(
  cmake
  g++
  make
  libnetcdf-dev
  libsundials-dev
)
test_packages=(
  libgtest-dev
  libbenchmark-dev
  clang
  libclang-rt-14-dev
  libfuzzer-14-dev
  python3
  python3-numpy
  python3-matplotlib
  python3-pytest
  python3-xarray
  python3-netcdf4
  netcdf-bin
  slurm-wlm
  munge
)

fail() {
  echo "install-deps: $*" >&2
  exit 1
}

packages=("${build_packages[@]}")
if [ "${1:-}" != "--build" ]; then
  packages+=("${test_packages[@]}")
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing_packages() {
  missing=()
  for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
  done
}

missing_packages
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
  fail "not a Debian machine (no apt-get or dpkg-query); install these yourself: ${missing[*]}"
fi
if [ "$(id -u)" != 0 ]; then
  fail "not root; run as root to install the missing packages: ${missing[*]}"
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# apt-get's own report stays out of the way; its first error names the cause.
if ! log=$( (apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}") 2>&1); then
  reason=$(printf '%s\n' "$log" | grep -m1 '^E:' || true)
  fail "apt-get failed${reason:+ (${reason})}; missing packages not installed: ${missing[*]}"
fi
missing_packages
if [ ${#missing[@]} -ne 0 ]; then
  fail "apt-get finished but these packages are still not installed: ${missing[*]}"
fi
