#!/bin/bash
# Builds gradbind from SOURCE_DIR without netCDF-C and without SUNDIALS into
# BUILD_DIR: the program builds and runs, and the options that need run.nc
# or the implicit integrator are refused with one line and exit status 2,
# before anything is written.
#
#   without_netcdf.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DGRADBIND_NETCDF=OFF -DGRADBIND_SUNDIALS=OFF \
    -DGRADBIND_TESTS=OFF -DGRADBIND_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target gradbind >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir"/examples/one_reaction/input_*.txt "$work"
# Each option with the start of its one line.
for refused in "--netcdf|--netcdf: this gradbind is built without netCDF-C" \
               "--snapshot-interval=0.01|--snapshot-interval: this gradbind is built without netCDF-C" \
               "--integrator=bdf|--integrator bdf: this gradbind was built without SUNDIALS"; do
    option=${refused%%|*}
    status=0
    (cd "$work" && "$build_dir/gradbind" "$option") 2> "$work/stderr" || status=$?
    if [ "$status" != 2 ] || [ "$(wc -l < "$work/stderr")" != 1 ] ||
       ! grep -q "^gradbind: ${refused#*|}" "$work/stderr"; then
        echo "without_netcdf.sh: $option: status $status, standard error:" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    if [ "$(ls "$work" | grep -vc '^input_\|^stderr$')" != 0 ]; then
        echo "without_netcdf.sh: $option wrote files" >&2
        exit 1
    fi
done
(cd "$work" && "$build_dir/gradbind" --set tf=0.001) || { echo "without_netcdf.sh: a plain run failed" >&2; exit 1; }
