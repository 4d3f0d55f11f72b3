// The per-state analyses on grids of 100, 1000 and 10000 intervals: the
// dual potentials of diffusion and reaction, the free energies, and the
// analysis procedures of the time loop on a whole run (their tables created
// at time zero in a scratch folder; the states timed are never output steps,
// as almost every state of a run with a large ts_out). Items are grid points.

#include <benchmark/benchmark.h>

#include <climits>

#include "bench_state.hpp"

namespace {

using namespace gradbind;
using bench_state::RunAtTimeZero;

void grids(benchmark::internal::Benchmark* b)
{
    b->ArgName("l")->Arg(100)->Arg(1000)->Arg(10000);
}

// The next state index of a benchmark loop; wraps long before the last
// state of the run, so no iteration ever closes the tables.
int next_state(int n) { return n == INT_MAX - 2 ? 3 : n + 1; }

void BM_DiffDual(benchmark::State& state)
{
    RunAtTimeZero s(static_cast<int>(state.range(0)));
    Run& run = *s.run;
    int n = 2;
    for (auto _ : state) {
        diff_dual(n, run.in, run.ic, run.ct, run.df);
        n = next_state(n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (run.in.l + 1));
}
BENCHMARK(BM_DiffDual)->Apply(grids);

void BM_RxnDual(benchmark::State& state)
{
    RunAtTimeZero s(static_cast<int>(state.range(0)));
    Run& run = *s.run;
    int n = 2;
    for (auto _ : state) {
        rxn_dual(n, run.in, run.ic, run.rx);
        n = next_state(n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (run.in.l + 1));
}
BENCHMARK(BM_RxnDual)->Apply(grids);

// Transport, chemical and total potentials and free energies of one state.
void BM_FreeEnergies(benchmark::State& state)
{
    RunAtTimeZero s(static_cast<int>(state.range(0)));
    Run& run = *s.run;
    const Input& in = run.in;
    int n = 2;
    for (auto _ : state) {
        diff_chempotl(in, run.ic, run.df);
        diff_helmholtz(n, in, run.ic, run.ct, run.df);
        rxn_chempotl(in, run.ic, run.ct, run.df, run.rx);
        rxn_helmholtz(n, in, run.ic, run.ct, run.rx);
        total_chempotl(in, run.ic, run.ct);
        total_helmholtz(n, in, run.ic, run.ct);
        n = next_state(n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (in.l + 1));
}
BENCHMARK(BM_FreeEnergies)->Apply(grids);

void BM_OutDualpotl(benchmark::State& state)
{
    RunAtTimeZero s(static_cast<int>(state.range(0)));
    Run& run = *s.run;
    const double dt = run.in.dt;
    int n = 2;
    for (auto _ : state) {
        out_dualpotl(n, dt * (n - 1), run);
        n = next_state(n);
    }
    state.SetItemsProcessed(state.iterations() * (run.in.l + 1));
}
BENCHMARK(BM_OutDualpotl)->Apply(grids);

void BM_OutChemenergy(benchmark::State& state)
{
    RunAtTimeZero s(static_cast<int>(state.range(0)));
    Run& run = *s.run;
    const double dt = run.in.dt;
    int n = 2;
    for (auto _ : state) {
        out_chemenergy(n, dt * (n - 1), run);
        n = next_state(n);
    }
    state.SetItemsProcessed(state.iterations() * (run.in.l + 1));
}
BENCHMARK(BM_OutChemenergy)->Apply(grids);

// Scalar work only (derivatives in time and the running integrals): the
// same at every grid size and at every state.
void BM_OutEnergydiss(benchmark::State& state)
{
    RunAtTimeZero s(static_cast<int>(state.range(0)));
    Run& run = *s.run;
    const double dt = run.in.dt;
    int n = 2;
    for (auto _ : state) {
        out_energydiss(n, dt * (n - 1), run);
        n = next_state(n);
    }
}
BENCHMARK(BM_OutEnergydiss)->Apply(grids);

}  // namespace
