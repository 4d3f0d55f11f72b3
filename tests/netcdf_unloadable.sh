#!/bin/bash
# Runs gradbind where netCDF-C cannot be loaded (its file hidden, in a
# mount namespace of this test's own): a plain run is complete, and a run
# with --netcdf or --snapshot-interval stops with one line naming the
# library, exit status 1, before anything is written. Skipped (status 77)
# where unprivileged namespaces are not allowed.
#
#   netcdf_unloadable.sh GRADBIND SOURCE_DIR LIBRARY_FILE
set -eu
gradbind=$1
source_dir=$2
library=$(realpath "$3")
soname=$(basename "$3")
unshare -rm true 2>/dev/null || { echo "netcdf_unloadable.sh: no mount namespace here, skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hidden() { unshare -rm sh -c 'mount --bind /dev/null "$0" && exec "$@"' "$library" "$@"; }
for option in --netcdf "--snapshot-interval=0.002"; do
    mkdir "$work/run"
    cp "$source_dir"/examples/one_reaction/input_*.txt "$work/run"
    status=0
    (cd "$work/run" && hidden "$gradbind" --set tf=0.01 "$option") 2> "$work/stderr" || status=$?
    if [ "$status" != 1 ] || [ "$(wc -l < "$work/stderr")" != 1 ] ||
       ! grep -q "^gradbind: run.nc: cannot load netCDF-C ($soname): " "$work/stderr"; then
        echo "netcdf_unloadable.sh: $option: status $status, standard error:" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    if [ "$(ls "$work/run" | grep -vc '^input_')" != 0 ]; then
        echo "netcdf_unloadable.sh: $option wrote files:" $(ls "$work/run") >&2
        exit 1
    fi
    rm -rf "$work/run"
done
mkdir "$work/run"
cp "$source_dir"/examples/one_reaction/input_*.txt "$work/run"
(cd "$work/run" && hidden "$gradbind" --set tf=0.01 >/dev/null) ||
    { echo "netcdf_unloadable.sh: a run without run.nc failed" >&2; exit 1; }
