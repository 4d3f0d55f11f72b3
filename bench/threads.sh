#!/usr/bin/env bash
# CPU and wall time of whole runs on several threads against a base program.
#
#   bash bench/threads.sh BASE_BINARY [BINARY] [--repeat N] [--threads "1 2 4 8"]
#
# BASE_BINARY is a gradbind built from an earlier commit (for instance
# 6ed2f58 in Release, which takes no options), BINARY the one to measure
# (default build/gradbind); this script builds nothing. Each case runs with
# the base and then with BINARY --threads N for every N, in turn, N times
# over (default 3), each run in a fresh temporary folder; it prints the least
# CPU time (user + system) and the least wall time of each, with the ratios
# base / BINARY, and checks that every table of each run equals the base's.
#
# Cases: the one-reaction example with every switch on (ts_out 10):
#   l = 200,  80000 steps (tf = 80000 x the diffusion limit of the grid)
#   l = 2000,  3000 steps
set -euo pipefail

base=""
binary=build/gradbind
repeat=3
threads="1 2 4 8"
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) shift; repeat="${1:-}" ;;
    --threads) shift; threads="${1:-}" ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "threads.sh: unknown option $1" >&2; exit 2 ;;
    *) if [ -z "$base" ]; then base="$1"; else binary="$1"; fi ;;
  esac
  shift
done
if [ -z "$base" ] || [ ! -x "$base" ] || [ ! -x "$binary" ]; then
  echo "threads.sh: give the base program and the program to measure (see --help)" >&2
  exit 2
fi
if ! [[ "$repeat" =~ ^[1-9][0-9]*$ ]]; then
  echo "threads.sh: --repeat needs a count of at least 1" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "threads.sh: /usr/bin/time is needed (Debian package time)" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
base="$(cd "$(dirname "$base")" && pwd)/$(basename "$base")"
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"
work="$(mktemp -d "${TMPDIR:-/tmp}/gradbind-threads-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The example's parameter files with l intervals and tf = steps x the limit.
write_case() {
  local dir="$1" l="$2" steps="$3" tf
  mkdir -p "$dir"
  cp "$root"/examples/one_reaction/input_{species,reaction,dataTools}.txt "$dir"/
  tf="$(awk -v l="$l" -v s="$steps" 'BEGIN { dx = 1.0 / l;
        printf "%.17g", s * ((0.16666666666666666 * (dx * dx)) / 1.0) }')"
  printf 'w\nw\n1.0  %s  1\nd\nd\n1.0e-4  %s\nb\nb\n0\nt\nt\n10\n' "$tf" "$l" \
    > "$dir/input_numerical.txt"
}

# One run: prints "cpu wall"; the tables stay in $dir.
run_once() {
  local dir="$1"; shift
  (cd "$dir" && /usr/bin/time -f '%U %S %e' -o "$dir.time" "$@" > /dev/null 2> "$dir.err") || {
    echo "threads.sh: $* failed:" >&2; cat "$dir.err" >&2; exit 1; }
  awk '{ printf "%.2f %.2f", $1 + $2, $3 }' "$dir.time"
}

same_tables() {  # same_tables DIR_A DIR_B: every table but the run record
  local name
  for name in $(cd "$1" && ls | grep -v '^run\.json'); do
    cmp -s "$1/$name" "$2/$name" || return 1
  done
  [ "$(cd "$1" && ls | grep -vc '^run\.json')" = "$(cd "$2" && ls | grep -vc '^run\.json')" ]
}

printf '%-22s %8s %8s %9s %9s %s\n' case cpu_s wall_s cpu_ratio wall_ratio tables
for grid_case in "200 80000" "2000 3000"; do
  read -r l steps <<< "$grid_case"
  declare -A cpu=() wall=()
  configs=(base)
  for n in $threads; do configs+=("$n"); done
  for r in $(seq 1 "$repeat"); do
    for c in "${configs[@]}"; do
      dir="$work/l$l-$c-$r"
      write_case "$dir" "$l" "$steps"
      if [ "$c" = base ]; then result="$(run_once "$dir" "$base")"
      else result="$(run_once "$dir" "$binary" --threads "$c")"; fi
      read -r c_cpu c_wall <<< "$result"
      if [ -z "${cpu[$c]:-}" ] || awk -v a="$c_cpu" -v b="${cpu[$c]}" 'BEGIN { exit !(a < b) }'; then cpu[$c]=$c_cpu; fi
      if [ -z "${wall[$c]:-}" ] || awk -v a="$c_wall" -v b="${wall[$c]}" 'BEGIN { exit !(a < b) }'; then wall[$c]=$c_wall; fi
    done
  done
  for c in "${configs[@]}"; do
    verdict="-"
    if [ "$c" != base ]; then
      if same_tables "$work/l$l-base-$repeat" "$work/l$l-$c-$repeat"; then verdict=same; else verdict=DIFFER; fi
    fi
    label="l=$l ${steps} steps $( [ "$c" = base ] && echo base || echo "t=$c")"
    printf '%-22s %8s %8s %9s %9s %s\n' "$label" "${cpu[$c]}" "${wall[$c]}" \
      "$(awk -v a="${cpu[base]}" -v b="${cpu[$c]}" 'BEGIN { printf "%.2f", a / b }')" \
      "$(awk -v a="${wall[base]}" -v b="${wall[$c]}" 'BEGIN { printf "%.2f", a / b }')" "$verdict"
  done
  unset cpu wall
done
