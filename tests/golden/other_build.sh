#!/bin/bash
# Builds gradbind from SOURCE_DIR with another compiler or other flags into
# BUILD_DIR and runs every golden case with that program: the tables must
# not depend on the compiler or the instruction set.
#
#   other_build.sh SOURCE_DIR BUILD_DIR CXX [CXXFLAGS]
set -eu
source_dir=$1
build_dir=$2
compiler=$3
flags=${4:-}
CXX=$compiler cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DGRADBIND_TESTS=OFF -DGRADBIND_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target gradbind >/dev/null
failed=0
for case_dir in "$source_dir"/tests/golden/cases/*/; do
    "$source_dir/tests/golden/run_case.sh" "$build_dir/gradbind" "${case_dir%/}" || failed=1
done
exit $failed
