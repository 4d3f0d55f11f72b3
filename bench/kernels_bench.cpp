// The hot kernels of a time step on grids of 100, 1000 and 10000 intervals:
// the point equilibrium over the grid (one and two reactions), the new
// totals of a step, the state update, the diffusion increment, the binding
// transport increment, the stability check and the quadrature of one
// profile. Items are grid points.

#include <benchmark/benchmark.h>

#include "run_builder.hpp"

namespace {

using namespace gradbind;

// The state of the driver just before its first time step, without the
// time-zero tables (every switch off): field state in equilibrium and the
// step arrays.
struct KernelState {
    run_builder::RunAtTimeZero at_zero;
    Run& run;
    explicit KernelState(int l, int nrxn = 1) : at_zero(without_tables(l, nrxn)), run(*at_zero.run) {}
    std::int64_t points() const { return run.model.grid.points; }

    static Input without_tables(int l, int nrxn)
    {
        Input in = run_builder::example_input(l, nrxn);
        run_builder::switches_off(in);
        return in;
    }
};

void grids(benchmark::internal::Benchmark* b)
{
    b->ArgName("l")->Arg(100)->Arg(1000)->Arg(10000);
}

// The equilibrium of the step: new_p, new_l, new_pl (new_pl2) from the new totals, here the
// totals of the state.
void equilibrium_over_grid(benchmark::State& state, int nrxn)
{
    KernelState s(static_cast<int>(state.range(0)), nrxn);
    const Input& in = s.run.model.in;
    ChemotaxisTools& ct = s.run.ct;
    for (int j = 1; j <= in.l + 1; ++j) {
        ct.new_total_p(1, j) = s.run.state.totals(1, j);
        ct.new_total_l(1, j) = s.run.state.totals(2, j);
    }
    for (auto _ : state) {
        step_equilibrium(s.run.model, ct);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.points());
}
void BM_ConcOnesite(benchmark::State& state) { equilibrium_over_grid(state, 1); }
void BM_ConcTwosite(benchmark::State& state) { equilibrium_over_grid(state, 2); }
BENCHMARK(BM_ConcOnesite)->Apply(grids);
BENCHMARK(BM_ConcTwosite)->Apply(grids);

// The new totals of a step: binding increment, diffusion increment and
// totals in one pass, the ends.
void BM_TransportTotals(benchmark::State& state)
{
    KernelState s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        bind_ftcs(s.run.model.in, s.run.model.grid, s.run.state, s.run.df, s.run.td);
        add_increments(s.run.model, s.run.state, s.run.df, s.run.td, s.run.ct);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.points());
}
BENCHMARK(BM_TransportTotals)->Apply(grids);

// The rows of the step into the field arrays.
void BM_UpdateConc(benchmark::State& state)
{
    KernelState s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        update_conc(s.run.model.in, s.run.model.grid, s.run.ct, s.run.state);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.points());
}
BENCHMARK(BM_UpdateConc)->Apply(grids);

// Binding polynomials, coefficients and the flux-form increment of both totals.
void BM_BindFtcs(benchmark::State& state)
{
    KernelState s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        bind_ftcs(s.run.model.in, s.run.model.grid, s.run.state, s.run.df, s.run.td);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s.points());
}
BENCHMARK(BM_BindFtcs)->ArgNames({"l", "nrxn"})->ArgsProduct({{100, 1000, 10000}, {1, 2}});

void BM_CheckStepStability(benchmark::State& state)
{
    KernelState s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        StabilityVerdict verdict = check_step_stability(s.run.model.in, s.run.model.grid, s.run.model.time.dt, s.run.state);
        benchmark::DoNotOptimize(verdict);
    }
    if (!check_step_stability(s.run.model.in, s.run.model.grid, s.run.model.time.dt, s.run.state).stable) {
        state.SkipWithError("the benchmark state is unstable");
    }
    state.SetItemsProcessed(state.iterations() * s.points());
}
BENCHMARK(BM_CheckStepStability)->ArgNames({"l", "nrxn"})->ArgsProduct({{100, 1000, 10000}, {1, 2}});

// One profile over the grid, as every integral over the domain.
void BM_AreasimpGrid(benchmark::State& state)
{
    KernelState s(static_cast<int>(state.range(0)));
    const Input& in = s.run.model.in;
    for (auto _ : state) {
        double area = areasimp(0.0, in.width, in.l + 1, s.run.state.totals, 2);
        benchmark::DoNotOptimize(area);
    }
    state.SetItemsProcessed(state.iterations() * s.points());
}
BENCHMARK(BM_AreasimpGrid)->Apply(grids);

}  // namespace
