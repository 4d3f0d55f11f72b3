// The cost of checkpoints. BM_CheckpointWrite times one checkpoint of a run
// of l intervals (the state, the accounts and the table log, written to a
// temporary, synced with its folder and renamed); at the default interval
// of 600 s its share of a run is seconds_per_checkpoint / 600, which
// share_at_default_interval reports (it must stay below 1%), and
// allocations_per_checkpoint must be 0. BM_CheckpointDue times the check
// between two steps whether one is due.

#include <benchmark/benchmark.h>

#include <chrono>

#include "allocation_count.hpp"
#include "run_builder.hpp"

namespace {

using namespace gradbind;

constexpr double default_interval = 600.0;

void BM_CheckpointWrite(benchmark::State& state)
{
    const int l = static_cast<int>(state.range(0));
    run_builder::RunAtTimeZero at_zero(l);
    const OutputFolder folder(".");
    Checkpointer checkpoints(folder, CheckpointOrigin{}, default_interval);
    const Run& run = *at_zero.run;
    const CheckpointSource saved{run.model.time, run.state, run.zo.accounts, run.zo.tables};
    checkpoints.prepare(run.model.in, saved);
    const std::int64_t before = bench_alloc::allocations();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        at_zero.recorder->write_buffered();  // as the time loop does before a checkpoint
        checkpoints.write(saved, 1);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["allocations_per_checkpoint"] =
        static_cast<double>(bench_alloc::allocations() - before) / iterations;
    state.counters["share_at_default_interval"] = seconds / iterations / default_interval;
}
BENCHMARK(BM_CheckpointWrite)
    ->ArgName("l")
    ->Arg(200)
    ->Arg(20000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// The check made between every two steps: is a checkpoint due? Against the
// steps of BM_TimeStepAllAnalyses (microseconds), its nanoseconds are the
// cost of checkpoints to a run between two of them.
void BM_CheckpointDue(benchmark::State& state)
{
    const OutputFolder folder(".");
    Checkpointer checkpoints(folder, CheckpointOrigin{}, default_interval);
    for (auto _ : state) {
        bool due = checkpoints.due();
        benchmark::DoNotOptimize(due);
    }
}
BENCHMARK(BM_CheckpointDue)->Unit(benchmark::kNanosecond);

}  // namespace
