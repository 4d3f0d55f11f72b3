#!/bin/bash
# The only way the expected outcomes of the golden cases are made.
#
#   tests/golden/regenerate.sh GRADBIND [CASE...]
#
# Runs each case (all of tests/golden/cases/ by default) with the given
# gradbind binary in a fresh temporary folder, with the options of the case
# (cases/CASE/options, one argument a line, when it has one), and records in
# cases/CASE/expected/ its exit status, its standard error, every table it
# wrote and the final status of its run record (record, absent when the run
# wrote none). Run it only when a change of output is intended, with a binary
# built in the default configuration (cmake -S . -B build) from the commit
# whose output is to be kept, and say in the commit why the tables changed.
# Never run it to make a failing golden test pass.
set -eu
if [ $# -lt 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 GRADBIND [CASE...]" >&2
    exit 2
fi
exe=$(realpath "$1")
shift
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
    set -- $(cd "$here/cases" && ls)
fi
for name in "$@"; do
    case_dir=$here/cases/$name
    [ -d "$case_dir/input" ] || { echo "no case $name" >&2; exit 2; }
    work=$(mktemp -d "${TMPDIR:-/tmp}/golden-$name.XXXXXX")
    cp "$case_dir"/input/* "$work"/
    options=()
    [ -e "$case_dir/options" ] && mapfile -t options <"$case_dir/options"
    status=0
    (cd "$work" && exec "$exe" "${options[@]}" >"$work/.stdout" 2>"$work/.stderr") || status=$?
    if [ -s "$work/.stdout" ]; then
        echo "$name: the program wrote to standard output" >&2
        exit 1
    fi
    rm -rf "$case_dir/expected"
    mkdir -p "$case_dir/expected/tables"
    echo "$status" >"$case_dir/expected/status"
    mv "$work/.stderr" "$case_dir/expected/stderr"
    rm "$work/.stdout"
    for file in "$case_dir"/input/*; do rm "$work/$(basename "$file")"; done
    # The run record varies from run to run (times, host, folders): only the
    # status it ends with is kept.
    if [ -e "$work/run.json" ]; then
        sed -n 's/^  "status": "\(.*\)",$/\1/p' "$work/run.json" >"$case_dir/expected/record"
        rm "$work/run.json"
    fi
    if [ -n "$(ls -A "$work")" ]; then mv "$work"/* "$case_dir/expected/tables/"; fi
    rmdir "$work"
    echo "$name: status $status, $(ls "$case_dir/expected/tables" | wc -l) tables"
done
