// The time integrals of the per-state series. A running sum costs the same
// per state however many states came before (O(1)); integrating the whole
// series again with areasimp at every state costs O(n) at state n, which
// would make a run quadratic in its number of states. The argument is the
// number of states already in the series.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "functions.hpp"

namespace {

using namespace gradbind;

double sample(std::int64_t n) { return std::sin(0.37 * static_cast<double>(n)) + 1e-3; }

// Appending the sample of the next state and reading the integral since
// time zero, after `states` samples.
void BM_RunningAreaPushArea(benchmark::State& state)
{
    const std::int64_t states = state.range(0);
    const double dt = 0x1p-7;
    RunningArea running;
    for (std::int64_t n = 1; n <= states; ++n) running.push(sample(n));
    std::int64_t n = states;
    const double next = sample(states + 1);
    for (auto _ : state) {
        running.push(next);
        ++n;
        double area = running.area(dt * static_cast<double>(n - 1));
        benchmark::DoNotOptimize(area);
    }
    state.SetComplexityN(states);
}
BENCHMARK(BM_RunningAreaPushArea)
    ->ArgName("states")
    ->RangeMultiplier(10)
    ->Range(1000, 10000000)
    ->Complexity(benchmark::o1);

// The same integral from the whole series of `states` samples.
void BM_AreasimpWholeSeries(benchmark::State& state)
{
    const std::int64_t states = state.range(0);
    const double dt = 0x1p-7;
    RealArray series("series", 1, states);
    for (std::int64_t n = 1; n <= states; ++n) series(1, n) = sample(n);
    for (auto _ : state) {
        double area = areasimp(0.0, dt * static_cast<double>(states - 1), states, series, 1);
        benchmark::DoNotOptimize(area);
    }
    state.SetComplexityN(states);
}
BENCHMARK(BM_AreasimpWholeSeries)
    ->ArgName("states")
    ->RangeMultiplier(10)
    ->Range(1000, 10000000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace
