// Whole time steps as the driver runs them (stability check, transport,
// ends, equilibrium, update and every per-state analysis), on the example
// state, from the first step of the run on. The allocations counter is the
// number of heap allocations per step: the time loop must make none.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "allocation_count.hpp"
#include "run_builder.hpp"

namespace {

using namespace gradbind;

// Every switch on (analyses = 1) or every switch off (analyses = 0).
void time_steps(benchmark::State& state, int analyses)
{
    const int l = static_cast<int>(state.range(0));
    const int nrxn = static_cast<int>(state.range(1));
    Input in = run_builder::example_input(l, nrxn);
    if (analyses == 0) run_builder::switches_off(in);
    run_builder::RunAtTimeZero at_zero(std::move(in));
    Run& run = *at_zero.run;
    SeriesRecorder& recorder = *at_zero.recorder;
    int n = 2;
    if (!bench_alloc::counting()) {
        state.SkipWithError("heap allocations are not being counted");
        return;
    }
    bool stable = true;
    const std::int64_t allocations_before = bench_alloc::allocations();
    for (auto _ : state) {
        stable = run_builder::step(run, recorder, n) && stable;
        ++n;
    }
    const std::int64_t allocations = bench_alloc::allocations() - allocations_before;
    if (!stable) state.SkipWithError("unstable step");
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.counters["last_state"] = static_cast<double>(n - 1);
    state.SetItemsProcessed(state.iterations() * (l + 1));
}

void BM_TimeStepAllAnalyses(benchmark::State& state) { time_steps(state, 1); }
void BM_TimeStepNoAnalyses(benchmark::State& state) { time_steps(state, 0); }

// Fixed iteration counts: one run per benchmark.
BENCHMARK(BM_TimeStepAllAnalyses)
    ->ArgNames({"l", "nrxn"})
    ->Args({4, 1})
    ->Args({4, 2})
    ->Iterations(500000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimeStepAllAnalyses)
    ->ArgNames({"l", "nrxn"})
    ->Args({200, 1})
    ->Args({1000, 1})
    ->Iterations(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimeStepNoAnalyses)
    ->ArgNames({"l", "nrxn"})
    ->Args({4, 1})
    ->Args({200, 1})
    ->Args({1000, 1})
    ->Iterations(10000)
    ->Unit(benchmark::kMicrosecond);

// The first thousand steps of a run against a thousand steps of a long run,
// every analysis on. Each iteration times the steps of states 2 .. 1001 of a
// fresh run, then the next thousand steps of one run that was first taken
// untimed to state `late` and goes on from there. Alternating in chunks of a
// few milliseconds, both see the same machine: on a shared machine whose
// speed changes for seconds at a time, separate benchmarks cannot be
// compared that closely. late_over_early must be 1 (within the noise).
void BM_EarlyVersusLateSteps(benchmark::State& state)
{
    const int l = static_cast<int>(state.range(0));
    const int late = static_cast<int>(state.range(1));
    constexpr int chunk = 1000;
    run_builder::RunAtTimeZero long_run(l);
    int n_late = 2;
    for (; n_late < late; ++n_late) {
        if (!run_builder::step(*long_run.run, *long_run.recorder, n_late)) {
            state.SkipWithError("unstable step before timing");
            return;
        }
    }
    using clock = std::chrono::steady_clock;
    double early_seconds = 0.0, late_seconds = 0.0;
    bool stable = true;
    for (auto _ : state) {
        auto fresh = std::make_unique<run_builder::RunAtTimeZero>(l);
        const clock::time_point t0 = clock::now();
        for (int n = 2; n < 2 + chunk; ++n) stable = run_builder::step(*fresh->run, *fresh->recorder, n) && stable;
        const clock::time_point t1 = clock::now();
        for (int m = 0; m < chunk; ++m, ++n_late) {
            stable = run_builder::step(*long_run.run, *long_run.recorder, n_late) && stable;
        }
        const clock::time_point t2 = clock::now();
        fresh.reset();
        const double early = std::chrono::duration<double>(t1 - t0).count();
        const double later = std::chrono::duration<double>(t2 - t1).count();
        early_seconds += early;
        late_seconds += later;
        state.SetIterationTime(early + later);
    }
    if (!stable) state.SkipWithError("unstable step");
    const double steps = static_cast<double>(state.iterations()) * chunk;
    state.counters["early_us_per_step"] = early_seconds / steps * 1e6;
    state.counters["late_us_per_step"] = late_seconds / steps * 1e6;
    state.counters["late_over_early"] = late_seconds / early_seconds;
    state.counters["last_state"] = static_cast<double>(n_late - 1);
}
BENCHMARK(BM_EarlyVersusLateSteps)
    ->ArgNames({"l", "late"})
    ->Args({4, 2000000})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EarlyVersusLateSteps)
    ->ArgNames({"l", "late"})
    ->Args({200, 100000})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The time loop of a run of `steps` steps (l intervals, every switch on,
// ts_out 10) on a number of threads, in wall time. allocations_per_step is
// the difference of the heap allocations of two loops of different length
// over the difference of their steps: the pipeline allocates when it is set
// up, never per step.
std::int64_t loop_allocations(int l, int steps, int threads, double* seconds = nullptr)
{
    Input in = run_builder::example_input(l);
    in.nt = steps + 1;
    in.ts_out = 10;
    RunOptions options;
    options.threads = threads;
    run_builder::RunAtTimeZero at_zero(std::move(in), options);
    const std::int64_t before = bench_alloc::allocations();
    const auto start = std::chrono::steady_clock::now();
    time_loop(*at_zero.run, *at_zero.recorder);
    const auto stop = std::chrono::steady_clock::now();
    if (seconds != nullptr) *seconds = std::chrono::duration<double>(stop - start).count();
    return bench_alloc::allocations() - before;
}

void BM_TimeLoopThreads(benchmark::State& state)
{
    const int l = static_cast<int>(state.range(0));
    const int steps = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const std::int64_t short_loop = loop_allocations(l, 400, threads);
    const std::int64_t long_loop = loop_allocations(l, 800, threads);
    for (auto _ : state) {
        double seconds = 0.0;
        loop_allocations(l, steps, threads, &seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["allocations_per_step"] = static_cast<double>(long_loop - short_loop) / 400.0;
    state.SetItemsProcessed(state.iterations() * steps);
}
BENCHMARK(BM_TimeLoopThreads)
    ->ArgNames({"l", "steps", "threads"})
    ->ArgsProduct({{200}, {20000}, {1, 2, 4, 8}})
    ->ArgsProduct({{2000}, {2000}, {1, 2, 4, 8}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
