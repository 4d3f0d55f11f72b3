#!/bin/bash
# Runs one golden case with the given gradbind binary in a fresh temporary
# folder and compares the outcome with the recorded one: the exit status,
# standard error, the set of files in the folder, and every file byte for
# byte (the parameter files must come out unchanged), and the final status of
# the run record.
#
#   run_case.sh GRADBIND CASE_DIR [OPTION...]
#
# The options are passed to the program (for instance --threads 4), after
# those of the case itself (CASE_DIR/options, one argument a line, when the
# case has one). CASE_DIR holds input/ (the parameter files) and expected/
# (status, stderr and tables/, written by regenerate.sh).
set -u
exe=$1
case_dir=$(cd "$2" && pwd)
shift 2
name=$(basename "$case_dir")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/golden-$name.XXXXXX") || exit 2
trap 'rm -rf "$scratch"' EXIT
work=$scratch/run
out=$scratch/stdout
err=$scratch/stderr
mkdir "$work"

cp "$case_dir"/input/* "$work"/
case_options=()
[ -e "$case_dir/options" ] && mapfile -t case_options <"$case_dir/options"
(cd "$work" && exec "$exe" "${case_options[@]}" "$@" >"$out" 2>"$err")
status=$?

failed=0
fail() { echo "golden $name: $*"; failed=1; }

expected_status=$(cat "$case_dir/expected/status")
[ "$status" = "$expected_status" ] || fail "exit status $status, expected $expected_status"
cmp -s "$err" "$case_dir/expected/stderr" || {
    fail "standard error differs"
    diff "$case_dir/expected/stderr" "$err" | head -5
}
[ -s "$out" ] && fail "wrote to standard output"

# The run record exists exactly when one is expected, and ends with the
# expected status; the rest of it varies from run to run.
record=
if [ -e "$case_dir/expected/record" ]; then
    record=run.json
    have_status=$(sed -n 's/^  "status": "\(.*\)",$/\1/p' "$work/run.json" 2>/dev/null)
    [ "$have_status" = "$(cat "$case_dir/expected/record")" ] ||
        fail "run record status '$have_status', expected '$(cat "$case_dir/expected/record")'"
fi

# The folder must hold exactly the parameter files, the expected tables and
# the run record.
want=$( (cd "$case_dir/input" && ls -A; cd "$case_dir/expected/tables" 2>/dev/null && ls -A;
         [ -n "$record" ] && echo "$record") | sort)
have=$(cd "$work" && ls -A | sort)
if [ "$want" != "$have" ]; then
    fail "set of files differs (< expected, > written):"
    diff <(echo "$want") <(echo "$have") | grep '^[<>]' | head -20
fi
for file in "$case_dir"/input/* "$case_dir"/expected/tables/*; do
    [ -e "$file" ] || continue
    base=$(basename "$file")
    [ -e "$work/$base" ] || continue
    cmp -s "$file" "$work/$base" || {
        fail "$base differs: $(cmp "$file" "$work/$base" 2>&1 | head -1)"
    }
done
exit $failed
