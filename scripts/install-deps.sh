#!/usr/bin/env bash
# Installs, with Debian's apt-get, only the packages this project needs that
# the machine lacks: compilers and CMake, GoogleTest and Google Benchmark,
# clang with libFuzzer and the sanitizer runtimes, the Python packages of
# the companion tools, and Slurm with munge for the cluster tests.
#
#   scripts/install-deps.sh          everything the build and the tests use
#   scripts/install-deps.sh --build  only what building the program needs
#
# It never upgrades what is there, and does nothing when all is installed.
# Installing needs root; without root it names what is missing and goes on,
# so that a build that needs none of it still works.
set -euo pipefail

build_packages=(cmake g++ make libsundials-dev)
test_packages=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev libfuzzer-14-dev
               python3 python3-numpy python3-matplotlib python3-pytest
               slurm-wlm munge)

packages=("${build_packages[@]}")
if [ "${1:-}" != "--build" ]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if ! command -v apt-get >/dev/null; then
  echo "install-deps: not a Debian machine; install these yourself: ${missing[*]}" >&2
  exit 0
fi
if [ "$(id -u)" != 0 ]; then
  echo "install-deps: not root; missing packages not installed: ${missing[*]}" >&2
  exit 0
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
