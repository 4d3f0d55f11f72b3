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
# A case whose options this build lacks (--integrator bdf without SUNDIALS)
# is left out, as configuring leaves out its golden test.
lacks() {
    [ -e "$1/options" ] || return 1
    local options probe
    mapfile -t options <"$1/options"
    probe=$(mktemp -d "${TMPDIR:-/tmp}/golden-probe.XXXXXX")
    (cd "$probe" && "$build_dir/gradbind" "${options[@]}" 2>&1 >/dev/null) | grep -q "built without"
    local status=$?
    rm -rf "$probe"
    return $status
}
failed=0
for case_dir in "$source_dir"/tests/golden/cases/*/; do
    if lacks "${case_dir%/}"; then
        echo "golden $(basename "$case_dir"): left out, this build lacks its options"
        continue
    fi
    "$source_dir/tests/golden/run_case.sh" "$build_dir/gradbind" "${case_dir%/}" || failed=1
done
exit $failed
