#!/usr/bin/env bash
# CPU time of whole runs of gradbind: a base commit against the working tree.
#
#   bash bench/compare.sh BASE_COMMIT [--repeat N] [--keep DIR] [--case NAME]...
#
# Builds BASE_COMMIT (exported with git archive) and the working tree out of
# tree, both in Release with the project's own flags, then runs every case
# with the two programs in turn, N times each (default 5), each run in a fresh
# temporary folder. It prints, per case, the least CPU time (user + system,
# to the millisecond) of each program, their ratio base / tree, the peak
# resident memory of each (the least of its runs, the steadiest figure), and
# whether every table of the last two runs is the same byte for byte (the
# run record, which only newer programs write, is left out).
#
# Cases (the one-reaction example: total P uniform 1, total L a falling
# step, dc 1 1 0.5, kd 0.5; dt the largest power of two not above the
# diffusion limit, so that tf = steps x dt is exact):
#   step-200        l = 200,  100000 steps, only the final profiles
#   step-2000       l = 2000,  20000 steps, only the final profiles
#   analyses-200    l = 200,   10000 steps, every switch on, ts_out 10
#   analyses-2000   l = 2000,   1000 steps, every switch on, ts_out 10
#   two-reactions   the two-reaction example as shipped (l = 100, 6250 steps,
#                   every switch on)
# A pass over all cases takes about 15 s per program at today's speed of
# the base (6ed2f58), so the default of 5 passes takes a few minutes.
#
# --keep DIR builds into DIR (base/ and tree/) and keeps the builds, so that
# a second comparison rebuilds only what changed. --case NAME runs only the
# named cases.
set -euo pipefail

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

base=""
repeat=5
keep=""
cases=()
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat)
      shift
      repeat="${1:-}"
      if ! [[ "$repeat" =~ ^[1-9][0-9]*$ ]]; then
        echo "compare.sh: --repeat needs a count of at least 1" >&2
        exit 2
      fi
      ;;
    --keep) shift; keep="${1:-}" ;;
    --case) shift; cases+=("${1:-}") ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
    *) base="$1" ;;
  esac
  shift
done
if [ -z "$base" ]; then
  usage >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "compare.sh: /usr/bin/time is needed (Debian package time)" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
if ! git -C "$root" rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
  echo "compare.sh: $base is not a commit of this repository" >&2
  exit 2
fi
[ ${#cases[@]} -gt 0 ] || cases=(step-200 step-2000 analyses-200 analyses-2000 two-reactions)

work="$(mktemp -d "${TMPDIR:-/tmp}/gradbind-compare-XXXXXX")"
trap 'rm -rf "$work"' EXIT
builds="${keep:-$work/builds}"
mkdir -p "$builds"

build() {  # build SOURCE_DIR BUILD_DIR
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DGRADBIND_TESTS=OFF \
    -DGRADBIND_BENCHMARKS=OFF >/dev/null
  cmake --build "$2" -j "$(nproc)" --target gradbind >/dev/null
}
echo "building $base and the working tree (Release) ..." >&2
rm -rf "$builds/base-src"
mkdir -p "$builds/base-src"
git -C "$root" archive "$base" | tar -x -C "$builds/base-src"
build "$builds/base-src" "$builds/base"
build "$root" "$builds/tree"
programs=("$builds/base/gradbind" "$builds/tree/gradbind")

# Parameter files of a case into folder $1.
switches_line() {  # the seven data lines of the switches file, all $1
  printf '%s\n' "$1 $1 $1" "$1 $1 $1" "$1 $1 $1" "$1 $1" "$1 $1 $1" "$1 $1" "$1"
}
write_case() {  # write_case DIR NAME
  local dir="$1" name="$2" l steps dt ts_out=10 every=1
  case "$name" in
    two-reactions)
      cp "$root"/examples/two_reactions/input_*.txt "$dir"/
      return
      ;;
    step-200) l=200 steps=100000 dt=3.814697265625e-06 every=0 ;;
    step-2000) l=2000 steps=20000 dt=2.98023223876953125e-08 every=0 ;;
    analyses-200) l=200 steps=10000 dt=3.814697265625e-06 ;;
    analyses-2000) l=2000 steps=1000 dt=2.98023223876953125e-08 ;;
    *) echo "compare.sh: no case $name" >&2; exit 2 ;;
  esac
  cp "$root"/examples/one_reaction/input_{species,reaction}.txt "$dir"/
  local tf
  tf="$(python3 -c "print(repr($steps * $dt))")"
  cat >"$dir/input_numerical.txt" <<EOF
width tf numchan
  width  tf  numchan
1.0 $tf 1
dt l
  dt  l
$dt $l
bc
  bc
0
ts_out
  ts_out
$ts_out
EOF
  {
    local names=("finalconc masscons grad" "poly gradpoly crossdiff"
      "diffforce diffflux diffflux2" "thermforce thermflux"
      "dualpotl energydiss chemenergy" "molfrac qkratio" "chemshift")
    local m=0
    while read -r values; do
      echo "${names[$m]}"
      echo "  ${names[$m]}"
      if [ "$every" = 0 ] && [ "$m" = 0 ]; then echo "1 0 0"; else echo "$values"; fi
      m=$((m + 1))
    done < <(switches_line "$every")
  } >"$dir/input_dataTools.txt"
}

# One run: prints "cpu_seconds peak_kib"; the tables stay in $3.
run_once() {  # run_once PROGRAM CASE DIR
  rm -rf "$3"
  mkdir -p "$3"
  write_case "$3" "$2"
  # Peak memory from GNU time; the CPU time of the children (the program
  # and GNU time, which takes a few microseconds) from the shell's `times`,
  # to the millisecond, where GNU time prints hundredths.
  if ! (cd "$3" && /usr/bin/time -f "%M" -o "$3/.memory" "$1" 2>"$3/.stderr" && times >"$3/.times"); then
    echo "compare.sh: $2 failed with $1: $(cat "$3/.stderr")" >&2
    return 1
  fi
  python3 - "$3/.times" "$3/.memory" <<'EOF_PY'
import re, sys
children = open(sys.argv[1]).read().splitlines()[1]
seconds = sum(60 * float(m) + float(s) for m, s in re.findall(r"(\d+)m([\d.]+)s", children))
print("%.3f %d" % (seconds, int(open(sys.argv[2]).read().split()[-1])))
EOF_PY
}

# The run record (run.json, which names times and the host) is left out:
# an older program may not write one.
same_tables() {  # same_tables DIR_A DIR_B
  local a="$1" b="$2" f
  [ "$(cd "$a" && ls -I run.json)" = "$(cd "$b" && ls -I run.json)" ] ||
    { echo "DIFFERENT FILES"; return; }
  for f in "$a"/*; do
    [ "$(basename "$f")" = run.json ] && continue
    cmp -s "$f" "$b/$(basename "$f")" || { echo "DIFFERENT $(basename "$f")"; return; }
  done
  echo "identical"
}

printf '%-15s %10s %10s %8s %10s %10s  %s\n' case base_cpu_s tree_cpu_s ratio base_KiB \
  tree_KiB tables
for name in "${cases[@]}"; do
  best=(inf inf)
  peak=(0 0)
  for ((r = 0; r < repeat; ++r)); do
    for p in 0 1; do
      out="$(run_once "${programs[$p]}" "$name" "$work/run$p")"
      read -r cpu kib <<<"$out"
      best[$p]="$(python3 -c "print(min(float('${best[$p]}'), $cpu))")"
      if [ "${peak[$p]}" = 0 ] || [ "$kib" -lt "${peak[$p]}" ]; then peak[$p]=$kib; fi
    done
  done
  rm -f "$work"/run{0,1}/.memory "$work"/run{0,1}/.times "$work"/run{0,1}/.stderr
  verdict="$(same_tables "$work/run0" "$work/run1")"
  ratio="$(python3 -c "print('%.2f' % (${best[0]} / max(${best[1]}, 1e-3)))")"
  printf '%-15s %10.3f %10.3f %8s %10d %10d  %s\n' "$name" "${best[0]}" "${best[1]}" "$ratio" \
    "${peak[0]}" "${peak[1]}" "$verdict"
done
