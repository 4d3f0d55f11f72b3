#!/usr/bin/env bash
# What writing run.nc costs: whole runs with every analysis switch on,
# without and with --netcdf (and with --snapshot-interval), in turn.
#
#   bash bench/netcdf_cost.sh [BINARY] [--repeat N] [--instructions]
#
# BINARY is the gradbind program to time (default build/gradbind, built with
# netCDF-C); this script builds nothing. Each case runs N times over
# (default 5) in each mode, alternating, each run in a fresh temporary
# folder, on one thread; it prints the least wall time of each mode and the
# extra time of run.nc as a share of the run without it, and checks that the
# tables of every mode are the same byte for byte.
#
# Cases: the one-reaction example (every switch on) with --set tf=0.5:
#   ts_out 10  (12001 rows of every series; 120001 states)
#   ts_out 1   (the most rows a run can have: one per state)
# The snapshot mode keeps 101 snapshots (T = tf / 100).
#
# --instructions counts the instructions of one run of each mode with
# valgrind (callgrind) instead, with tf = 0.05 (about three minutes): the
# steady figure on a machine whose speed moves with what else runs on it.
set -euo pipefail

binary=build/gradbind
repeat=5
instructions=0
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) shift; repeat="${1:-}" ;;
    --instructions) instructions=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "netcdf_cost.sh: unknown option $1" >&2; exit 2 ;;
    *) binary="$1" ;;
  esac
  shift
done
if [ ! -x "$binary" ]; then
  echo "netcdf_cost.sh: $binary: no such program" >&2
  exit 2
fi
if ! [[ "$repeat" =~ ^[1-9][0-9]*$ ]]; then
  echo "netcdf_cost.sh: --repeat needs a count of at least 1" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seconds (or instructions) of one run of `case` in a fresh folder; the
# tables stay in `keep`.
run_once() {
  local case=$1 keep=$2
  shift 2
  local out="$work/out"
  rm -rf "$out"
  if [ "$instructions" = 1 ]; then
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$binary" --threads 1 --no-progress \
      --out "$out" "$@" "$case" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
    rm -rf "$keep"
    mv "$out" "$keep"
    return
  fi
  local start end
  start=$(date +%s.%N)
  "$binary" --threads 1 --no-progress --out "$out" "$@" "$case" 2>/dev/null
  end=$(date +%s.%N)
  rm -rf "$keep"
  mv "$out" "$keep"
  echo "$end - $start" | bc -l
}

least() { printf '%s\n' "$@" | sort -g | head -1; }

tf=0.5 unit=s
if [ "$instructions" = 1 ]; then
  tf=0.05 unit=Ir repeat=1
fi
printf '%-10s %12s %12s %12s %10s %10s\n' case "plain_$unit" "netcdf_$unit" "snapshot_$unit" \
  netcdf_% snapshot_%
for ts_out in 10 1; do
  case="$source_dir/examples/one_reaction"
  sets=(--set "tf=$tf" --set "ts_out=$ts_out")
  plain=() netcdf=() snapshot=()
  for _ in $(seq "$repeat"); do
    plain+=("$(run_once "$case" "$work/plain" "${sets[@]}")")
    netcdf+=("$(run_once "$case" "$work/netcdf" "${sets[@]}" --netcdf)")
    snapshot+=("$(run_once "$case" "$work/snapshot" "${sets[@]}" --snapshot-interval "$(echo "$tf / 100" | bc -l)")")
  done
  rm -f "$work/plain/run.json"
  for mode in netcdf snapshot; do
    rm -f "$work/$mode/run.nc" "$work/$mode/run.json"
    if ! diff -r -q "$work/plain" "$work/$mode" >/dev/null; then
      echo "netcdf_cost.sh: the tables of --$mode differ from those of a plain run" >&2
      exit 1
    fi
  done
  p=$(least "${plain[@]}") n=$(least "${netcdf[@]}") s=$(least "${snapshot[@]}")
  printf '%-10s %12.4g %12.4g %12.4g %10.1f %10.1f\n' "ts_out=$ts_out" "$p" "$n" "$s" \
    "$(echo "100 * ($n - $p) / $p" | bc -l)" "$(echo "100 * ($s - $p) / $p" | bc -l)"
done
