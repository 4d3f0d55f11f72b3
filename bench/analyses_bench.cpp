// The per-state analyses on grids of 100, 1000, 4000 and 10000 intervals: the
// dual potentials of diffusion and reaction, the free energies, the whole
// evaluation of a state, and its accumulation and rows on a whole run (its
// tables created at time zero in a scratch folder; the states timed are
// never output steps, as almost every state of a run with a large ts_out).
// Items are grid points.

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>

#include "reference_forms.hpp"
#include "run_builder.hpp"

namespace {

using namespace gradbind;
using run_builder::RunAtTimeZero;

void grids(benchmark::internal::Benchmark* b)
{
    b->ArgName("l")->Arg(100)->Arg(1000)->Arg(4000)->Arg(10000);
}

// The next state index of a benchmark loop; wraps long before the last
// state of the run, so no iteration ever closes the tables.
int next_state(int n) { return n == INT_MAX - 2 ? 3 : n + 1; }

void BM_DiffDual(benchmark::State& state)
{
    RunAtTimeZero s(static_cast<int>(state.range(0)));
    const Run& run = *s.run;
    for (auto _ : state) {
        double duald = diff_dual(run.model.in, run.state.species);
        benchmark::DoNotOptimize(duald);
    }
    state.SetItemsProcessed(state.iterations() * (run.model.in.l + 1));
}
BENCHMARK(BM_DiffDual)->Apply(grids);

void BM_RxnDual(benchmark::State& state)
{
    RunAtTimeZero s(static_cast<int>(state.range(0)));
    const Run& run = *s.run;
    for (auto _ : state) {
        double dualr = rxn_dual(run.model.in, run.rx.ke, run.state.species);
        benchmark::DoNotOptimize(dualr);
    }
    state.SetItemsProcessed(state.iterations() * (run.model.in.l + 1));
}
BENCHMARK(BM_RxnDual)->Apply(grids);

// Transport, chemical and total free energies of one state.
void BM_FreeEnergies(benchmark::State& state)
{
    RunAtTimeZero s(static_cast<int>(state.range(0)));
    Run& run = *s.run;
    const Input& in = run.model.in;
    StateScratch& scratch = run.zo.scratch;
    const RealArray& eqc = run.zo.reference.eqc;
    for (auto _ : state) {
        row_means(in.ns, in.l + 1, run.state.species, scratch.species_mean);
        double he = diff_helmholtz(in, run.state.species, scratch.species_mean);
        rxn_chempotl(in, scratch.species_mean, eqc, scratch.mu_chem);
        he += rxn_helmholtz(in, run.state.species, scratch.mu_chem);
        he += total_helmholtz(in, run.state.species, eqc);
        benchmark::DoNotOptimize(he);
    }
    state.SetItemsProcessed(state.iterations() * (in.l + 1));
}
BENCHMARK(BM_FreeEnergies)->Apply(grids);

// Everything the series need of one state (every switch on), as a worker
// thread evaluates it.
void BM_EvaluateState(benchmark::State& state)
{
    RunAtTimeZero s(static_cast<int>(state.range(0)));
    Run& run = *s.run;
    int n = 2;
    for (auto _ : state) {
        StateAnalyses analyses = s.recorder->evaluate_on_driver(n, run.state);
        benchmark::DoNotOptimize(analyses);
        n = next_state(n);
    }
    state.SetItemsProcessed(state.iterations() * (run.model.in.l + 1));
}
BENCHMARK(BM_EvaluateState)->Apply(grids);

// The whole cost of a state with every analysis on, as one thread spends it
// in a run: its evaluation, then its accumulation and rows (not an output
// step). per_point is that time per grid point (24n: 24 ns).
void BM_StateCost(benchmark::State& state)
{
    RunAtTimeZero s(static_cast<int>(state.range(0)));
    Run& run = *s.run;
    int n = 2;
    for (auto _ : state) {
        const StateAnalyses analyses = s.recorder->evaluate_on_driver(n, run.state);
        s.recorder->record(n, run.model.time.time_of(n), analyses);
        n = next_state(n);
    }
    const double points = run.model.in.l + 1.0;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points));
    state.counters["per_point"] = benchmark::Counter(static_cast<double>(state.iterations()) * points,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StateCost)->ArgName("l")->Arg(200)->Arg(1000)->Arg(4000);

// Accumulation and rows of a state that is not an output step: scalar work
// only, the same at every grid size and at every state.
void BM_RecordState(benchmark::State& state)
{
    RunAtTimeZero s(static_cast<int>(state.range(0)));
    Run& run = *s.run;
    const StateAnalyses analyses = s.recorder->evaluate_on_driver(2, run.state);
    int n = 2;
    for (auto _ : state) {
        s.recorder->record(n, run.model.time.time_of(n), analyses);
        n = next_state(n);
    }
}
BENCHMARK(BM_RecordState)->Apply(grids);

}  // namespace
