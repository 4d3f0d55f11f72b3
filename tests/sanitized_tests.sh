#!/usr/bin/env bash
# Builds the program, the unit tests and the end-to-end tests with
# AddressSanitizer and UndefinedBehaviorSanitizer in a folder of their own,
# and runs them there. Any memory error or undefined behaviour fails a test.
# Further arguments go to CMake (the REQUIRE options of the outer build).
#
#   tests/sanitized_tests.sh SOURCE BUILD [CMAKE_ARGUMENT...]
set -euo pipefail
source_dir=$1; build=$2; shift 2
# -O1: a quick build, and quick enough tests.
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS=-O1 \
  -DGRADBIND_SANITIZE=ON -DGRADBIND_SANITIZE_TESTS=OFF -DGRADBIND_FUZZ_SECONDS=0 \
  -DGRADBIND_BENCHMARKS=OFF "$@" >/dev/null
# The compiler's notes on library headers under the sanitizers are noise
# here; the log is shown when the build fails.
if ! cmake --build "$build" -j "$(nproc)" > "$build/build.log" 2>&1; then
  cat "$build/build.log"
  exit 1
fi
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1
# The tests that build the program again (with clang, without netCDF-C) do
# so at the top level already, and the tools' tests drive the program as
# the end-to-end tests do: they are left out here.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" \
  -E '^(golden\.clang_build|interface\.without_netcdf|tools\..*)$'
