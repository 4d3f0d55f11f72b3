// The run driver: the order of a run, from reading the parameters through
// the time loop to the end-of-run tables.

#include "gradbind.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "dataset_sink.hpp"
#include "finite_state.hpp"
#include "interruption.hpp"
#include "overrides.hpp"
#include "state_pipeline.hpp"
#include "vantor_output.hpp"
#include "vector_clones.hpp"

namespace gradbind {

namespace {

// Stops a run whose field state cannot fit in memory before creating it.
void ensure_field_state_fits(const Input& in)
{
    const double points = static_cast<double>(in.l) + 1.0;
    const double totals = in.ncq, species = in.ns, reactions = in.nrxn;
    const double stacked = totals + species;
    // Rows of all grid arrays of the run, the end-of-run ones included (all
    // created by set_up).
    const double rows = totals + species + 6.0 + 4.0 * stacked + 8.0 + totals * species + 1.0 +
                        7.0 * reactions + 1.0 + stacked + 6.0 + 3.0 * species + 2.0 +
                        2.0 * reactions + 2.0 * stacked;
    // The write buffers of the tables (64 KiB each, at most 65) come on top.
    const double bytes = rows * points * sizeof(double) + 65.0 * 65536.0;
    const MemoryLimit limit = memory_limit();
    const double memory = static_cast<double>(limit.bytes);
    if (memory > 0.0 && bytes > memory) {
        std::ostringstream message;
        message.precision(3);
        message << "input_numerical.txt: l = " << in.l << " needs about " << bytes / 1073741824.0
                << " GiB for the field arrays, more than the " << memory / 1073741824.0
                << (limit.address_space ? " GiB of address space this run may use"
                                        : " GiB of this machine");
        throw RunError(message.str());
    }
}

// Arrays created right after the parameters are read.
void create_field_state(Run& run)
{
    const Input& in = run.in;
    const int points = in.l + 1;
    const int stacked = in.ncq + in.ns;
    run.ic.conccq.create("conccq", in.ncq, points);
    run.ic.concs.create("concs", in.ns, points);
    ChemotaxisTools& ct = run.ct;
    ct.new_total_p.create("new_total_p", 1, points);
    ct.new_total_l.create("new_total_l", 1, points);
    ct.new_p.create("new_p", 1, points);
    ct.new_l.create("new_l", 1, points);
    ct.new_pl.create("new_pl", 1, points);
    ct.new_pl2.create("new_pl2", 1, points);
    ct.concgrad.create("concgrad", stacked, points);
    run.df.dforce.create("dforce", stacked, points);
    run.td.xi_grad.create("xi_grad", in.ncq, points);
    run.td.bind_force.create("bind_force", in.ncq, points);
    run.df.dcoeff.create("dcoeff", stacked, points);
    run.df.dflux.create("dflux", stacked, points);
    run.td.bind_flux.create("bind_flux", in.ncq, points);
    run.td.d_bind.create("d_bind", in.ncq, points);
    ct.chi.create("chi", in.ncq, in.ns, points);
    run.rx.ke.create("ke", in.nrxn, 2);
    // Arrays the time step, the analyses and the end-of-run tables need, all
    // created before the first table: a grid too large for the memory stops
    // the run here, not after some tables are written.
    run.df.diff_term.create("diff_term", in.ncq, points);
    run.td.bind_term.create("bind_term", in.ncq, points);
    run.td.xi.create("xi", in.ncq, points);
    run.td.k_b.create("k_b", in.nrxn);
    run.df.alpha.create("alpha", in.ns);
    ct.numtot = stacked;
    ct.conctot.create("conctot", stacked, points);
    create_series_arrays(in, run.zo);
    ct.q.create("q", in.nrxn, points);
    ct.qk.create("qk", in.nrxn, points);
    run.df.dflux2.create("dflux2", stacked, points);
    run.df.minus_d_conc.create("minus_d_conc", stacked, points);
}

// Local binding equilibrium at every grid point, from the given totals.
void equilibrate(const Input& in, const RealArray& total_p, int row_p, const RealArray& total_l,
                 int row_l, RealArray& p, int row_p_out, RealArray& l, int row_l_out,
                 RealArray& pl, int row_pl_out, RealArray& pl2, int row_pl2_out)
{
    for (int j = 1; j <= in.l + 1; ++j) {
        if (in.nrxn == 1) {
            conc_onesite(total_p(row_p, j), total_l(row_l, j), pl(row_pl_out, j), p(row_p_out, j),
                         l(row_l_out, j), in);
        } else if (in.nrxn == 2) {
            conc_twosite(total_p(row_p, j), total_l(row_l, j), l(row_l_out, j),
                         pl2(row_pl2_out, j), pl(row_pl_out, j), p(row_p_out, j), in);
        }
    }
}

// Local binding equilibrium with one reaction at every grid point, from the
// totals of the step into the species of the step (rows of one point each).
GRADBIND_VECTOR_CLONES void onesite_over_grid(int points, double k1,
                                              const double* __restrict total_p,
                                              const double* __restrict total_l,
                                              double* __restrict pl, double* __restrict p,
                                              double* __restrict l)
{
    for (int j = 0; j < points; ++j) onesite_equilibrium(total_p[j], total_l[j], k1, pl[j], p[j], l[j]);
}

// The same equilibrium written straight into the new state as well, for the
// usual layout of one reaction (the field arrays hold 2 totals and 3 species
// point after point): the values update_conc would copy, without reading
// the rows of the step again. Returns whether every value of the new state
// is finite, found on the way (a comparison with a NaN is false).
GRADBIND_VECTOR_CLONES bool onesite_into_state(int points, double k1,
                                               const double* __restrict total_p,
                                               const double* __restrict total_l,
                                               double* __restrict pl, double* __restrict p,
                                               double* __restrict l, double* __restrict conccq,
                                               double* __restrict concs)
{
    int bad = 0;
    for (int j = 0; j < points; ++j) {
        double pl_j = 0.0, p_j = 0.0, l_j = 0.0;
        onesite_equilibrium(total_p[j], total_l[j], k1, pl_j, p_j, l_j);
        pl[j] = pl_j;
        p[j] = p_j;
        l[j] = l_j;
        conccq[2 * j] = total_p[j];
        conccq[2 * j + 1] = total_l[j];
        concs[3 * j] = p_j;
        concs[3 * j + 1] = l_j;
        concs[3 * j + 2] = pl_j;
        bad |= !(std::fabs(total_p[j]) <= DBL_MAX) | !(std::fabs(total_l[j]) <= DBL_MAX) |
               !(std::fabs(p_j) <= DBL_MAX) | !(std::fabs(l_j) <= DBL_MAX) |
               !(std::fabs(pl_j) <= DBL_MAX);
    }
    return bad == 0;
}

// The provisional totals of the step at the interior points j = 2 .. l, in
// one pass over both rows of conccq (stored point after point): the old
// totals plus their explicit diffusion increment minus the binding-driven
// increment. The diffusion increment goes straight into the totals: it is
// read nowhere else, and keeping it in diff_term, point after point, would
// have the loop compute it in both layouts.
GRADBIND_VECTOR_CLONES void transport_interior(int l, const double* __restrict conccq,
                                               double alpha_p, double alpha_l,
                                               const double* __restrict bind_term,
                                               double* __restrict total_p,
                                               double* __restrict total_l)
{
    for (int j = 1; j < l; ++j) {  // counted from 0
        const int e = 2 * j;
        const double diff_p = deriv2_c2(alpha_p, conccq[e - 2], conccq[e], conccq[e + 2]);
        const double diff_l = deriv2_c2(alpha_l, conccq[e - 1], conccq[e + 1], conccq[e + 3]);
        total_p[j] = (conccq[e] + diff_p) - bind_term[e];
        total_l[j] = (conccq[e + 1] + diff_l) - bind_term[e + 1];
    }
}

// A third of the bound dt lambda / dx^2 <= 1/2 at the worst point, as the
// diffusion-only limit keeps a third of its bound.
double stable_time_step(const Input& in, const StabilityVerdict& verdict)
{
    return (0.16666666666666666 * (in.dx * in.dx)) / verdict.lambda;
}

// NaN, +infinity or -infinity, for messages.
const char* non_finite_name(double value)
{
    if (std::isnan(value)) return "NaN";
    return value > 0.0 ? "+infinity" : "-infinity";
}

// The state held in the field arrays must be finite: a NaN or an infinity
// there spreads into every later state and every table.
void stop_if_not_finite(const Run& run, double t)
{
    const NonFiniteValue bad = find_non_finite(run.in, run.ic);
    if (!bad.found) return;
    std::ostringstream message;
    message.precision(17);
    message << "the state is no longer finite at t = " << t << ", x = " << run.ic.x(bad.point)
            << ": " << bad.quantity << " is " << non_finite_name(bad.value);
    if (t == 0.0) {
        // No step has been taken: the initial profiles or their equilibrium
        // are at fault.
        message << "; the binding equilibrium of the initial totals lost its precision there"
                   " (totals of 1e16, for instance, far from the dissociation constants);"
                   " the model is dimensionless, so concentrations scaled by the dissociation"
                   " constant keep the values in range";
        throw RunError(message.str());
    }
    message << "; the explicit step has likely driven a total negative next to a sharp step,"
               " where the binding equilibrium has no real root; use more grid intervals (l)"
               " or a smaller dt in input_numerical.txt, or wider initial steps (sigma) in"
               " input_species.txt";
    throw RunError(message.str());
}

// The explicit step of the state held in the field arrays must be stable:
// with binding-driven transport it is an explicit cross-diffusion step, whose
// bound dt lambda / dx^2 <= 1/2 the diffusion-only limit does not cover.
void stop_if_unstable(const Run& run, double t)
{
    const Input& in = run.in;
    const StabilityVerdict verdict = check_step_stability(in, run.ic);
    if (verdict.stable) return;
    std::ostringstream message;
    message.precision(17);
    if (verdict.non_finite) {
        message << "no stable time step exists at t = " << t << ", x = "
                << run.ic.x(verdict.point)
                << ": the effective diffusivity of the binding-driven transport is "
                << non_finite_name(verdict.lambda) << " for the state there";
        throw RunError(message.str());
    }
    message << "the explicit step is unstable at t = " << t << ", x = " << run.ic.x(verdict.point)
            << ": with the binding-driven transport dt = " << in.dt
            << " is too large there; request dt <= " << stable_time_step(in, verdict)
            << " in input_numerical.txt";
    throw RunError(message.str());
}

// Stops between two steps once a signal has asked for it; `state` is the
// last state whose lines the tables hold (0 before time zero).
void stop_if_interrupted(const Run& run, int state)
{
    const int signo = interruption_signal();
    if (signo == 0) return;
    std::ostringstream message;
    message.precision(17);
    message << "interrupted by " << signal_name(signo);
    if (state == 0) {
        message << " before time zero; no table was written";
    } else {
        message << " at t = " << run.in.dt * static_cast<double>(state - 1)
                << ": the tables hold the states up to n = " << state << " of " << run.in.nt;
    }
    throw RunError(message.str(), StopKind::Interrupted, 128 + signo);
}

// One warning line on the values that printed as asterisks, or nothing.
std::string asterisk_warning(const TableLog& log)
{
    const std::int64_t values = log.asterisk_values();
    if (values == 0) return "";
    const std::vector<std::string> tables = log.asterisk_tables();
    std::ostringstream message;
    message << "warning: " << values << (values == 1 ? " value was" : " values were")
            << " too wide for the fixed-width field and printed as asterisks, in "
            << tables.size() << (tables.size() == 1 ? " table (" : " tables (");
    constexpr std::size_t named = 4;
    for (std::size_t m = 0; m < tables.size() && m < named; ++m) {
        message << (m == 0 ? "" : ", ") << tables[m];
    }
    if (tables.size() > named) message << ", ...";
    message << "); the model is dimensionless, so concentrations scaled by the dissociation"
               " constant keep the values in range";
    return message.str();
}

}  // namespace

void read_parameters(Run& run, const std::string& directory,
                     const std::vector<std::string>& overrides)
{
    Input& in = run.in;
    input_species(in, directory);
    input_numerical(in, directory);
    input_reaction(in, directory);
    input_analysiszemb(in, directory);
    apply_overrides(in, overrides);
    try {
        check_parameters(in);
    } catch (const RunError& error) {
        throw RunError(noting_overrides(error.what(), overrides));
    }
}

void check_parameters(const Input& in)
{
    check_input(in);
    ensure_field_state_fits(in);
}

void set_up(Run& run)
{
    const Input& in = run.in;
    InitCond& ic = run.ic;
    try {
        create_field_state(run);
    } catch (const RunError& error) {
        throw RunError("input_numerical.txt: the grid of l = " + std::to_string(in.l) +
                       " intervals is too large: " + error.what());
    }
    for (int i = 1; i <= in.nrxn; ++i) {
        run.rx.ke(i, 1) = 1.0;
        run.rx.ke(i, 2) = 0.0;
    }
    allocate_rxn(in, run.rx);
    init_profiles(in.ncq, in.cq_init, ic.conccq, in, ic);
    equilibrate(in, ic.conccq, 1, ic.conccq, 2, ic.concs, 1, ic.concs, 2, ic.concs, 3, ic.concs, 4);
}

void check_first_step(Run& run)
{
    Input& in = run.in;
    stop_if_not_finite(run, 0.0);
    if (in.nt < 2) return;
    if (run.options.auto_dt) {
        const StabilityVerdict verdict = check_step_stability(in, run.ic);
        if (!verdict.stable && !verdict.non_finite) {
            in.dt = stable_time_step(in, verdict);
            count_states(in);
            check_input(in);  // the smaller step may give more states than a count holds
        }
    }
    stop_if_unstable(run, 0.0);
}

void time_zero(Run& run)
{
    const Input& in = run.in;
    expand_array(in, run.ic, run.ct);
    diff_alpha(in, run.df);
    set_reference_state(in, run.ic, run.zo.reference);
    // The series of state 1: their tables are created here.
    const StatePhase first{true, in.nt == 1};
    record_state(run, 1, first, evaluate_current_state(run, 1, first));
    offer_state(run, 1, first.last);
}

void add_increments(Run& run)
{
    const Input& in = run.in;
    const InitCond& ic = run.ic;
    ChemotaxisTools& ct = run.ct;
    const Diffusion& d = run.df;
    const ThermoDriving& td = run.td;
    transport_interior(in.l, &ic.conccq(1, 1), d.alpha(1), d.alpha(2), &td.bind_term(1, 1),
                       &ct.new_total_p(1, 1), &ct.new_total_l(1, 1));
    // The end values, which the boundary rule replaces (it reads the right
    // end for l = 2 before replacing it); no increment is made there.
    for (int j : {1, in.l + 1}) {
        ct.new_total_p(1, j) = (ic.conccq(1, j) + 0.0) - td.bind_term(1, j);
        ct.new_total_l(1, j) = (ic.conccq(2, j) + 0.0) - td.bind_term(2, j);
    }
    boundary_cond(in, ct);
}

void transport_totals(Run& run)
{
    bind_ftcs(run.in, run.ic, run.df, run.td);
    add_increments(run);
}

void step_equilibrium(const Input& in, ChemotaxisTools& ct)
{
    if (in.nrxn == 1) {
        onesite_over_grid(in.l + 1, in.kd(1), &ct.new_total_p(1, 1), &ct.new_total_l(1, 1), &ct.new_pl(1, 1),
                          &ct.new_p(1, 1), &ct.new_l(1, 1));
    } else {
        equilibrate(in, ct.new_total_p, 1, ct.new_total_l, 1, ct.new_p, 1, ct.new_l, 1, ct.new_pl, 1, ct.new_pl2, 1);
    }
}

void time_step(Run& run, int n)
{
    const Input& in = run.in;
    InitCond& ic = run.ic;
    ChemotaxisTools& ct = run.ct;
    // The binding increment of the step from state n - 1, which must be
    // stable (state 1 was checked before time zero): the binding sums prove
    // most states stable on the way, and the full check decides the others.
    if (n == 2) {
        bind_ftcs(in, ic, run.df, run.td);
    } else if (!bind_ftcs_proving_stable(in, ic, run.df, run.td)) {
        stop_if_unstable(run, in.dt * static_cast<double>(n - 2));
    }
    add_increments(run);
    // Equilibrium of the new totals, then the new state; a state found
    // finite on the way needs no search of its own.
    const double t = in.dt * static_cast<double>(n - 1);
    if (in.nrxn == 1 && ic.conccq.extent1() == 2 && ic.concs.extent1() == 3) {
        if (!onesite_into_state(in.l + 1, in.kd(1), &ct.new_total_p(1, 1), &ct.new_total_l(1, 1),
                                &ct.new_pl(1, 1), &ct.new_p(1, 1), &ct.new_l(1, 1),
                                &ic.conccq(1, 1), &ic.concs(1, 1))) {
            stop_if_not_finite(run, t);
        }
        return;
    }
    step_equilibrium(in, ct);
    if (!update_conc(in, ct, ic)) stop_if_not_finite(run, t);
}

StateAnalyses evaluate_current_state(Run& run, int n, StatePhase phase)
{
    const Input& in = run.in;
    return evaluate_state(in, run.ic.x, run.rx.ke, run.zo.reference, run.ic.conccq, run.ic.concs,
                          phase.time_zero || is_output_step(n, in), run.zo.scratch,
                          phase.last ? &run.zo.profiles : nullptr);
}

void record_state(Run& run, int n, StatePhase phase, const StateAnalyses& state)
{
    const Input& in = run.in;
    const double t = in.dt * static_cast<double>(n - 1);
    const bool output_step = phase.time_zero || is_output_step(n, in);
    accumulate_state(n, t, output_step, in, state, run.zo.accounts);
    for (Series series : series_in_order) {
        if (phase.time_zero) {
            open_series(series, t, in, state, run.zo.accounts, run.zo);
        } else if (output_step) {
            write_series_row(series, t, in, state, run.zo.accounts, run.zo);
        }
        if (phase.last) finish_series(series, in, run.ic.x, run.zo);
    }
    if (output_step && run.zo.tables.dataset != nullptr) run.zo.tables.dataset->row_done(t);
}

void offer_state(Run& run, int n, bool last)
{
    DatasetSink* dataset = run.zo.tables.dataset;
    if (dataset == nullptr) return;
    dataset->state(n, run.in.dt * static_cast<double>(n - 1), run.ic.conccq, run.ic.concs, last);
}

void end_of_run(Run& run)
{
    const Input& in = run.in;
    // Without a time step the binding quantities were never evaluated: take
    // them from the final (initial) state.
    if (in.nt == 1) {
        bind_poly(in, run.ic, run.td);
        bind_coefficients(in, run.ic, run.td);
    }
    expand_array(in, run.ic, run.ct);  // the stacked table of the final state
    output_finalconc(in, run.ic, run.zo.tables);
    output_force(run);
    output_flux(run);
    output_chi(run);
    out_qkratio(run);
}

std::unique_ptr<StatePipeline> start_pipeline(const Run& run, RunObserver* observer)
{
    const int threads = choose_threads(run.options, run.in);
    if (threads == 1 || run.in.nt <= 2) return nullptr;
    return std::make_unique<StatePipeline>(run, threads, observer);
}

void time_loop(Run& run, RunObserver* observer, StatePipeline* pipeline)
{
    const int nt = run.in.nt;  // the last state, fixed on entry to the loop
    std::unique_ptr<StatePipeline> own;
    if (pipeline == nullptr) {
        own = start_pipeline(run, observer);
        pipeline = own.get();
    }
    if (pipeline == nullptr) {
        for (run.df.n = 2; run.df.n <= nt; ++run.df.n) {
            const int n = run.df.n;
            stop_if_interrupted(run, n - 1);
            time_step(run, n);
            offer_state(run, n, n == nt);
            const StatePhase phase{false, n == nt};
            record_state(run, n, phase, evaluate_current_state(run, n, phase));
            if (observer != nullptr) observer->state_done(run, n);
        }
        return;
    }
    // The states before the last are evaluated on the workers while the
    // steps go on; a step that stops the run first records every state
    // before it, as a run without threads would have.
    for (run.df.n = 2; run.df.n <= nt; ++run.df.n) {
        const int n = run.df.n;
        try {
            stop_if_interrupted(run, n - 1);
            time_step(run, n);
            offer_state(run, n, n == nt);
        } catch (...) {
            pipeline->drain(run);
            throw;
        }
        if (n < nt) pipeline->submit(run, n);
    }
    pipeline->drain(run);
    const StatePhase last{false, true};
    record_state(run, nt, last, evaluate_current_state(run, nt, last));
    if (observer != nullptr) observer->state_done(run, nt);
}

void run_gradbind(Run& run, const std::string& directory, const std::vector<std::string>& overrides,
                  RunObserver& observer)
{
    read_parameters(run, directory, overrides);
    set_up(run);
    stop_if_interrupted(run, 0);
    check_first_step(run);
    const std::unique_ptr<StatePipeline> pipeline = start_pipeline(run, &observer);
    observer.checks_passed(run);
    time_zero(run);
    observer.state_done(run, 1);
    time_loop(run, &observer, pipeline.get());
    stop_if_interrupted(run, run.in.nt);
    end_of_run(run);  // leaves out the tables after a signal
    stop_if_interrupted(run, run.in.nt);
}

int end_run(Run& run, const RunError* stop)
{
    abandon_open_tables(run.zo);
    if (stop != nullptr) {
        std::fprintf(stderr, "gradbind: %s\n", stop->what());
        return stop->exit_status();
    }
    const std::string warning = asterisk_warning(run.zo.tables);
    if (!warning.empty()) std::fprintf(stderr, "gradbind: %s\n", warning.c_str());
    return 0;
}

}  // namespace gradbind
