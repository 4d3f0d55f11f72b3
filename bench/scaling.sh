#!/usr/bin/env bash
# Time and memory of whole runs of gradbind as the number of states grows.
#
#   bash bench/scaling.sh [BINARY] [--long] [--repeat N] [--instructions]
#
# BINARY is the gradbind program to time (default build/gradbind); this
# script builds nothing. It writes the four parameter files of each case into
# a fresh temporary folder, runs the program there with every analysis switch
# on, and prints one table line per case: wall time, time per state and peak
# resident memory (the peak from /usr/bin/time). The time per state and the peak
# memory must stay flat as the number of states grows: the time integrals are
# running sums and nothing is stored per state.
#
# Cases (one reaction, total P uniform, total L a falling step, dc 1 1 0.5,
# kd 0.5, ts_out 1000000 so that the tables stay small):
#   l = 4    nt = 1e4, 1e5, 1e6, 1e7   (--long adds 1e8, about 2 minutes)
#   l = 200  nt = 1e3, 1e4, 1e5        (--long adds 1e6, about half a minute)
# Without --long a pass over all cases takes about 20 seconds.
# dt is the largest power of two not above the diffusion limit
# dx^2 / (6 max dc), so that tf = (nt - 1) dt is exact and the run has
# exactly nt states; each run is checked for that (the line count and the
# last time of its mass series) before its line is printed.
#
# The run with nt = 1 of each grid is the baseline (reading, set-up, the
# time-zero analyses and the end-of-run tables): the net time per state
# leaves it out and is the cost of the time loop alone.
#
# --repeat N runs each case N times and keeps the fastest run (the peak
# memory of that run). On a shared machine the speed of a core can change by
# half for seconds at a time; the fastest of a few runs is the steadiest.
#
# --instructions counts instead the instructions of each run with valgrind
# (callgrind), which is repeatable whatever else the machine is doing, on
# fewer states (l = 4: 1e3 to 1e5; l = 200: 1e2 to 1e4; a few minutes): the
# net instructions per state must not change with nt.
set -euo pipefail

binary=build/gradbind
long=0
repeat=1
instructions=0
while [ $# -gt 0 ]; do
  case "$1" in
    --long) long=1 ;;
    --instructions) instructions=1 ;;
    --repeat)
      shift
      repeat="${1:-}"
      if ! [[ "$repeat" =~ ^[1-9][0-9]*$ ]]; then
        echo "scaling.sh: --repeat needs a count of at least 1" >&2
        exit 2
      fi
      ;;
    -h|--help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*)
      echo "scaling.sh: unknown option $1" >&2
      exit 2
      ;;
    *) binary="$1" ;;
  esac
  shift
done

if [ ! -x "$binary" ]; then
  echo "scaling.sh: no gradbind program at $binary (build it first, or give its path)" >&2
  exit 2
fi
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"
if [ ! -x /usr/bin/time ]; then
  echo "scaling.sh: /usr/bin/time is needed (Debian package time)" >&2
  exit 2
fi

ts_out=1000000
work="$(mktemp -d "${TMPDIR:-/tmp}/gradbind-scaling-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Writes the four parameter files of a run with l intervals and nt states
# into folder $1; step width sigma of the initial total L profile.
write_inputs() {
  local dir="$1" l="$2" nt="$3" sigma="$4"
  local dt tf
  # (dx^2 / 6) / max dc in the program's order of operations (max dc = 1.0,
  # the dc of P and L below), then halve from 1 down to it.
  dt="$(awk -v l="$l" 'BEGIN {
        dx = 1.0 / l; max_dc = 1.0; limit = (0.16666666666666666 * (dx * dx)) / max_dc;
        dt = 1.0; while (dt > limit) dt = dt / 2.0; printf "%.17g", dt }')"
  tf="$(awk -v nt="$nt" -v dt="$dt" 'BEGIN { printf "%.17g", (nt - 1) * dt }')"
  mkdir -p "$dir"
  cat > "$dir/input_species.txt" <<EOF
number of conserved totals (ncq)
  total P and total L
2
number of species (ns)
  P, L, PL
3
initial species concentrations (read, not used)
  P, L, PL
0.0 0.0 0.0
initial amplitude of each total
  total P, total L
1.0 1.0
diffusion coefficient of each species
  P, L, PL
1.0 1.0 0.5
shape code of the initial profile of each total
  total P uniform, total L a falling step
5 1 5
equilibrium flag (read, not used)
  0
0
step positions
  first step of every species, then second step of every species
  (P, L, PL, P, L, PL)
0.5 0.5 0.5 0.5 0.5 0.5
step widths
  same order as the positions
  (P, L, PL, P, L, PL)
$sigma $sigma $sigma $sigma $sigma $sigma
EOF
  cat > "$dir/input_numerical.txt" <<EOF
domain length (width), final time (tf), number of channels (numchan, read, not used)
  width  tf  numchan
1.0  $tf  1
requested time step (dt, a power of two below the stability limit) and grid intervals (l)
  dt  l
$dt  $l
boundary flag (bc, read, not used)
  bc
0
output cadence of the time series, in states (ts_out)
  ts_out
$ts_out
EOF
  cat > "$dir/input_reaction.txt" <<EOF
number of binding reactions (nrxn)
  1: P + L = PL
1
reactant and product counts
  nr(1..nrxn), then np(1..nrxn)
  reactants are species 1 .. nr, products nr+1 .. nr+np
  P + L -> PL
2 1
rate constants
  k1(1..nrxn), k2(1..nrxn), kd(1..nrxn)
  forward, backward, dissociation constant
  kd = P L / PL at equilibrium
1.0 0.5 0.5
stoichiometric coefficients
  nu(reaction, species), the reaction index varying fastest
  P, L, PL
  only the magnitudes are used
-1 -1 1
EOF
  cat > "$dir/input_dataTools.txt" <<EOF
analysis switches (1 on): every table
  finalconc masscons grad
1 1 1
  poly gradpoly crossdiff
  poly gradpoly crossdiff
1 1 1
  diffforce diffflux diffflux2
  diffforce diffflux diffflux2
1 1 1
  thermforce thermflux
  thermforce thermflux
1 1
  dualpotl energydiss chemenergy
  dualpotl energydiss chemenergy
1 1 1
  molfrac qkratio
  molfrac qkratio
1 1
  chemshift
  chemshift
1
EOF
  echo "$tf"
}

# The mass series must have one line for time 0 and one per output step
# (every ts_out-th state and the last), and its last line must be at tf.
check_states() {
  local dir="$1" nt="$2" tf="$3"
  local expected lines last
  expected=$(( 1 + nt / ts_out + (nt % ts_out != 0 ? 1 : 0) ))
  if [ "$nt" -lt 2 ]; then expected=1; fi
  if [ ! -f "$dir/P_mass.txt" ]; then
    echo "scaling.sh: the run in $dir wrote no P_mass.txt" >&2
    return 1
  fi
  lines=$(wc -l < "$dir/P_mass.txt")
  if [ "$lines" -ne "$expected" ]; then
    echo "scaling.sh: $dir/P_mass.txt has $lines lines, expected $expected for nt = $nt" >&2
    return 1
  fi
  last=$(tail -n 1 "$dir/P_mass.txt" | awk -F, '{ printf "%.17g", $1 + 0 }')
  if ! awk -v a="$last" -v b="$tf" 'BEGIN { exit !(a + 0 == b + 0) }'; then
    echo "scaling.sh: the last state of the run is at t = $last, expected tf = $tf" >&2
    return 1
  fi
  if [ "$(ls "$dir" | wc -l)" -ne 68 ]; then
    echo "scaling.sh: $dir holds $(ls "$dir" | wc -l) files, expected 4 inputs and 64 tables" >&2
    return 1
  fi
}

# Runs one case `repeat` times; prints "wall peak_kib" of the fastest run.
run_case() {
  local l="$1" nt="$2" sigma="$3"
  local best_wall="" best_peak="" r dir tf wall peak start stop
  for r in $(seq 1 "$repeat"); do
    dir="$work/l$l-nt$nt-$r"
    tf="$(write_inputs "$dir" "$l" "$nt" "$sigma")"
    start=$(date +%s%N)
    if ! (cd "$dir" && /usr/bin/time -f '%e %M' -o "$dir/time.out" "$binary" 2> "$dir/stderr.out"); then
      echo "scaling.sh: gradbind failed for l = $l, nt = $nt:" >&2
      cat "$dir/stderr.out" >&2
      exit 1
    fi
    if [ -s "$dir/stderr.out" ]; then
      echo "scaling.sh: gradbind wrote to standard error for l = $l, nt = $nt:" >&2
      cat "$dir/stderr.out" >&2
      exit 1
    fi
    rm "$dir/stderr.out"
    stop=$(date +%s%N)
    # /usr/bin/time gives the peak memory; its wall time has only 10 ms steps.
    read -r _ peak < "$dir/time.out"
    wall="$(awk -v a="$start" -v b="$stop" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')"
    rm "$dir/time.out"
    check_states "$dir" "$nt" "$tf" || exit 1
    if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
      best_wall="$wall"
      best_peak="$peak"
    fi
    rm -rf "$dir"
  done
  echo "$best_wall $best_peak"
}

# One table for grid l (sigma the width of the initial step) over the given
# numbers of states. A run with nt = 1 (reading, set-up, the time-zero
# analyses and the end-of-run tables, but no time step) is the baseline: the
# net time per state is (wall - baseline) / (nt - 1), the cost of the time
# loop alone.
table() {
  local l="$1" sigma="$2"
  shift 2
  local nt result wall peak base per net first_net="" first_peak=""
  result="$(run_case "$l" 1 "$sigma")"
  read -r base peak <<< "$result"
  echo "l = $l: the run with nt = 1 takes $base s, peak $peak KiB"
  printf '%10s %10s %14s %14s %8s %14s %8s\n' nt wall_s us_per_state net_us_state ratio \
    peak_rss_kib ratio
  for nt in "$@"; do
    result="$(run_case "$l" "$nt" "$sigma")"
    read -r wall peak <<< "$result"
    per="$(awk -v w="$wall" -v n="$nt" 'BEGIN { printf "%.4f", w / n * 1e6 }')"
    net="$(awk -v w="$wall" -v b="$base" -v n="$nt" 'BEGIN { printf "%.4f", (w - b) / (n - 1) * 1e6 }')"
    if [ -z "$first_net" ]; then first_net="$net"; first_peak="$peak"; fi
    printf '%10d %10.3f %14.4f %14.4f %8.2f %14d %8.2f\n' "$nt" "$wall" "$per" "$net" \
      "$(awk -v a="$net" -v b="$first_net" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$peak" \
      "$(awk -v a="$peak" -v b="$first_peak" 'BEGIN { print a / b }')"
  done
}

# Instructions executed by a run (valgrind's count: repeatable, whatever else
# the machine is doing), for the same cases on fewer states.
instructions_case() {
  local l="$1" nt="$2" sigma="$3" dir tf count
  dir="$work/i-l$l-nt$nt"
  tf="$(write_inputs "$dir" "$l" "$nt" "$sigma")"
  if ! (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$binary" \
        > /dev/null 2> "$dir/valgrind.out"); then
    echo "scaling.sh: gradbind failed under valgrind for l = $l, nt = $nt:" >&2
    cat "$dir/valgrind.out" >&2
    exit 1
  fi
  count="$(sed -n 's/.*refs: *\([0-9,]*\).*/\1/p' "$dir/valgrind.out" | tr -d ,)"
  rm "$dir/valgrind.out"
  check_states "$dir" "$nt" "$tf" || exit 1
  rm -rf "$dir"
  echo "$count"
}

instructions_table() {
  local l="$1" sigma="$2"
  shift 2
  local nt base count net first_net=""
  base="$(instructions_case "$l" 1 "$sigma")"
  echo "l = $l: the run with nt = 1 executes $base instructions"
  printf '%10s %16s %16s %8s\n' nt instructions net_per_state ratio
  for nt in "$@"; do
    count="$(instructions_case "$l" "$nt" "$sigma")"
    net="$(awk -v c="$count" -v b="$base" -v n="$nt" 'BEGIN { printf "%.1f", (c - b) / (n - 1) }')"
    if [ -z "$first_net" ]; then first_net="$net"; fi
    printf '%10d %16d %16.1f %8.4f\n' "$nt" "$count" "$net" \
      "$(awk -v a="$net" -v b="$first_net" 'BEGIN { print a / b }')"
  done
}

echo "gradbind: $binary"
echo "every switch on, one reaction, ts_out = $ts_out; ratios against the first line of a table"
if [ "$instructions" = 1 ]; then
  if ! command -v valgrind > /dev/null; then
    echo "scaling.sh: --instructions needs valgrind" >&2
    exit 2
  fi
  echo "instructions counted by valgrind (callgrind)"
  echo
  instructions_table 4 0.5 1000 10000 100000
  echo
  instructions_table 200 0.1 100 1000 10000
  exit 0
fi
echo "wall time: best of $repeat run(s)"
echo
small=(10000 100000 1000000 10000000)
large=(1000 10000 100000)
if [ "$long" = 1 ]; then
  small+=(100000000)
  large+=(1000000)
fi
table 4 0.5 "${small[@]}"
echo
table 200 0.1 "${large[@]}"
