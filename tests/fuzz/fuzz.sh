#!/usr/bin/env bash
# Builds and runs the libFuzzer harnesses of tests/fuzz.
#
#   tests/fuzz/fuzz.sh build SOURCE BUILD          configure BUILD with clang and
#                                                  build the harnesses and the seeds
#   tests/fuzz/fuzz.sh run BUILD HARNESS SECONDS   run one harness (reader, render,
#                                                  checkpoint, log) for SECONDS from its corpus
#
# The corpus of each harness grows in BUILD/corpus/HARNESS from the seeds in
# BUILD/seeds/HARNESS (the reader's from examples/, the checkpoint's the
# record of a genuine one); a finding is written to BUILD/findings/ and makes
# the run fail. Exits with 77 (skipped) when clang with libFuzzer is not
# installed.
set -euo pipefail

skip() { echo "fuzz: skipped: $*"; exit 77; }

find_clang() {
  for c in clang++ clang++-14 clang++-15 clang++-16; do
    if command -v "$c" >/dev/null; then echo "$c"; return; fi
  done
}

case "${1:-}" in
build)
  source_dir=$(cd "$2" && pwd); build=$3
  clang=$(find_clang)
  [ -n "$clang" ] || skip "clang++ is not installed (scripts/install-deps.sh installs it)"
  mkdir -p "$build"
  probe="$build/probe.cpp"
  printf '%s\n' '#include <cstdint>' '#include <cstddef>' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' > "$probe"
  "$clang" -fsanitize=fuzzer,address,undefined "$probe" -o "$build/probe" 2>/dev/null ||
    skip "$clang cannot link libFuzzer with the sanitizers (libfuzzer-14-dev, libclang-rt-14-dev)"
  cmake -S "$source_dir" -B "$build" -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGRADBIND_FUZZERS=ON -DGRADBIND_TESTS=OFF -DGRADBIND_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target fuzz_reader fuzz_render fuzz_checkpoint checkpoint_seed fuzz_log
  # Seeds of the reader: each example's four files, joined by the byte 0x1e.
  mkdir -p "$build/seeds/reader" "$build/seeds/render" "$build/seeds/checkpoint" "$build/seeds/log"
  for example in "$source_dir"/examples/*/; do
    name=$(basename "$example")
    { cat "$example/input_species.txt"; printf '\036'; cat "$example/input_numerical.txt"
      printf '\036'; cat "$example/input_reaction.txt"; printf '\036'
      cat "$example/input_dataTools.txt"; } > "$build/seeds/reader/$name"
  done
  # Seeds of the rendering: pairs of doubles, little-endian (0.5 and 12345.0,
  # -0.0 and 0.1, 1e300 and NaN).
  printf '\0\0\0\0\0\0\340\077\0\0\0\0\200\034\310\100' > "$build/seeds/render/fits-and-too-wide"
  printf '\0\0\0\0\0\0\0\200\232\231\231\231\231\231\271\077' > "$build/seeds/render/zero-and-tenth"
  printf '\234\165\0\210\074\344\067\176\0\0\0\0\0\0\370\177' > "$build/seeds/render/huge-and-nan"
  # The seed of the checkpoint: the record of a genuine one.
  ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/checkpoint_seed" "$build/seeds/checkpoint/genuine"
  # Seeds of the logarithm: rows of doubles, little-endian (1, 0.95 and
  # 1.05 near 1, 2, then 0, -1, the smallest subnormal, infinity and NaN).
  printf '\0\0\0\0\0\0\360\077\146\146\146\146\146\146\356\077\315\314\314\314\314\314\360\077\0\0\0\0\0\0\0\100' > "$build/seeds/log/near-one-and-two"
  printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\360\277\1\0\0\0\0\0\0\0\0\0\0\0\0\0\360\177\0\0\0\0\0\0\370\177' > "$build/seeds/log/special"
  ;;
run)
  build=$2; harness=$3; seconds=$4
  binary="$build/tests/fuzz/fuzz_$harness"
  [ -x "$binary" ] || skip "$binary was not built"
  mkdir -p "$build/corpus/$harness" "$build/findings"
  # Memory errors and undefined behaviour abort; leaks are not findings here.
  export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:quarantine_size_mb=64
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$harness-" "$build/corpus/$harness" "$build/seeds/$harness"
  ;;
*)
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
  ;;
esac
