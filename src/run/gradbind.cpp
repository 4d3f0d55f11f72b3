// The run driver: the order of a run, from reading the parameters through
// the time loop to the end-of-run tables.

#include "gradbind.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "dataset_sink.hpp"
#include "finite_state.hpp"
#include "interruption.hpp"
#include "overrides.hpp"
#include "steady_state.hpp"
#include "vantor_output.hpp"

namespace gradbind {

namespace {

// Stops a run whose field state cannot fit in memory before creating it.
void ensure_field_state_fits(const Input& in, Integrator integrator)
{
    const FieldMemory need = field_memory(in, integrator);
    const MemoryLimit limit = memory_limit();
    const double memory = static_cast<double>(limit.bytes);
    if (memory > 0.0 && need.bytes > memory) {
        std::ostringstream message;
        message.precision(3);
        message << "input_numerical.txt: l = " << in.l << " needs about " << need.bytes / 1073741824.0
                << " GiB for the field arrays"
                << (need.integrator_bytes > 0.0 ? " and the implicit integrator" : "")
                << ", more than the " << memory / 1073741824.0
                << (limit.address_space ? " GiB of address space this run may use"
                                        : " GiB of this machine");
        throw RunError(message.str());
    }
}

// The implicit integrator of `model` with the settings of `options`, from
// `state` at time zero, which it gives the time integrals it carries.
std::unique_ptr<BdfStepper> implicit_integrator(const Model& model, const RunOptions& options, State& state)
{
    BdfSettings settings;
    settings.rtol = options.rtol;
    settings.atol = options.atol;
    settings.max_steps = options.max_steps;
    settings.interruption = interruption_signal;
    // The absolute tolerance follows the totals' magnitude at time zero
    // (a resumed run sets itself up from time zero too).
    bdf_tolerance_scales(state, settings.atol_scale);
    // With the energy balance the integrator carries the dissipated
    // energy (and between reservoir ends the exchanged one) from time
    // zero with the state.
    settings.dissipation = is_on(model.in.energydiss);
    state.integrals.count = bdf_integral_count(settings, model.ends);
    return std::make_unique<BdfStepper>(model, settings);
}

// NaN, +infinity or -infinity, for messages.
const char* non_finite_name(double value)
{
    if (std::isnan(value)) return "NaN";
    return value > 0.0 ? "+infinity" : "-infinity";
}

// The state held in the field arrays must be finite: a NaN or an infinity
// there spreads into every later state and every table.
// The stepper names its own `cause` of a state that lost its equilibrium
// (null: the explicit step's).
[[noreturn]] void stop_not_finite(const Model& model, const NonFiniteValue& bad, double t,
                                  const char* cause)
{
    std::ostringstream message;
    message.precision(17);
    message << "the state is no longer finite at t = " << t << ", x = " << model.grid.x(bad.point)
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
    if (cause != nullptr) {
        message << "; " << cause;
        throw RunError(message.str());
    }
    message << "; the explicit step has likely driven a total negative next to a sharp step,"
               " where the binding equilibrium has no real root; use more grid intervals (l)"
               " or a smaller dt in input_numerical.txt, or wider initial steps (sigma) in"
               " input_species.txt";
    throw RunError(message.str());
}

// The explicit step of a state must be stable: with binding-driven transport
// it is an explicit cross-diffusion step, whose bound dt lambda / dx^2 <= 1/2
// the diffusion-only limit does not cover.
[[noreturn]] void stop_unstable(const Model& model, const StepVerdict& step, double t)
{
    const StabilityVerdict& verdict = step.stability;
    std::ostringstream message;
    message.precision(17);
    if (verdict.non_finite) {
        message << "no stable time step exists at t = " << t << ", x = "
                << model.grid.x(verdict.point)
                << ": the effective diffusivity of the binding-driven transport is "
                << non_finite_name(verdict.lambda) << " for the state there";
        throw RunError(message.str());
    }
    message << "the explicit step is unstable at t = " << t << ", x = " << model.grid.x(verdict.point)
            << ": with the binding-driven transport dt = " << model.time.dt
            << " is too large there; request dt <= " << step.advised_dt
            << " in input_numerical.txt";
    // --auto-dt chooses the step before time zero only; binding that
    // strengthens as the run goes on needs a smaller step again.
    message << (t == 0.0 ? ", run with --auto-dt, which takes that step,"
                         : " (--auto-dt chooses the step at time zero only)")
            << " or run with --integrator bdf, which has no stability limit";
    throw RunError(message.str());
}

// Stops between two steps once a signal has asked for it; `state` is the
// last state whose lines the tables hold (0 before time zero).
void stop_if_interrupted(const TimeGrid& time, int state)
{
    const int signo = interruption_signal();
    if (signo == 0) return;
    std::ostringstream message;
    message.precision(17);
    message << "interrupted by " << signal_name(signo);
    if (state == 0) {
        message << " before time zero; no table was written";
    } else {
        message << " at t = " << time.time_of(state)
                << ": the tables hold the states up to n = " << state << " of " << time.nt;
    }
    throw RunError(message.str(), StopKind::Interrupted, 128 + signo);
}

// The implicit integrator gave up within an interval: the time it reached
// and what stopped it.
[[noreturn]] void stop_integrator_failed(const StepVerdict& step)
{
    std::ostringstream message;
    message.precision(17);
    message << "the implicit integrator stopped at t = " << step.failed_at << ": " << step.cause
            << "; a smaller dt, other --rtol/--atol or more --max-steps may help";
    throw RunError(message.str());
}

// A signal stopped the integration towards state n: the tables hold the
// states up to n - 1.
[[noreturn]] void stop_interrupted_within(const TimeGrid& time, int n)
{
    stop_if_interrupted(time, n - 1);
    throw RunError("the implicit integrator was stopped without a signal", StopKind::Interrupted);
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

// One warning line on the states whose two-reaction equilibrium failed, or nothing.
std::string equilibrium_warning(const EquilibriumFaultCount& faults)
{
    if (faults.points == 0) return "";
    std::ostringstream message;
    message.precision(17);
    message << "warning: the binding equilibrium of the two reactions was not found at "
            << faults.points << (faults.points == 1 ? " grid point" : " grid points") << " in "
            << faults.states << (faults.states == 1 ? " state" : " states")
            << ", the first at t = " << faults.first_t << ", x = " << faults.first_x
            << ": free L came out negative or the species there do not add up to total L"
               " (the step drove a total L below zero next to a steep front, for instance);"
               " the tables keep those species; use more grid intervals (l) in"
               " input_numerical.txt or wider initial steps (sigma) in input_species.txt";
    return message.str();
}

}  // namespace

void read_parameters(Input& in, const std::string& directory,
                     const std::vector<std::string>& overrides, Integrator integrator)
{
    input_species(in, directory);
    input_numerical(in, directory);
    input_reaction(in, directory);
    input_analysiszemb(in, directory);
    apply_overrides(in, overrides);
    try {
        check_parameters(in, integrator);
    } catch (const RunError& error) {
        throw RunError(noting_overrides(error.what(), overrides));
    }
}

void check_parameters(const Input& in, Integrator integrator)
{
    check_input(in, integrator == Integrator::Bdf);
    ensure_field_state_fits(in, integrator);
}

FieldMemory field_memory(const Input& in, Integrator integrator)
{
    const double points = static_cast<double>(in.l) + 1.0;
    const double totals = in.ncq, species = in.ns, reactions = in.nrxn;
    const double stacked = totals + species;
    // Rows of all grid arrays of the run, the end-of-run ones included (all
    // created by set_up).
    // The state and the next state a step writes come first.
    const double rows = 2.0 * totals + 2.0 * species + 6.0 + 4.0 * stacked + 8.0 + totals * species + 1.0 +
                        1.0 * reactions + 1.0 + stacked + 4.0 + 3.0 * species + 2.0 +
                        2.0 * reactions + 2.0 * stacked;
    FieldMemory memory;
    // The implicit integrator's own arrays (its vectors, the Jacobian and its factors).
    memory.integrator_bytes =
        integrator == Integrator::Bdf ? bdf_doubles_per_point(in) * points * sizeof(double) : 0.0;
    // The write buffers of the tables (64 KiB each, at most 65) come on top.
    memory.bytes = rows * points * sizeof(double) + 65.0 * 65536.0 + memory.integrator_bytes;
    return memory;
}

void set_up(Run& run)
{
    const Input& in = run.model.in;
    if (run.initial.given()) check_initial_grid(run.initial, in);
    const bool implicit = run.options.integrator == Integrator::Bdf;
    run.model.time = implicit ? sampling_time_grid(in, run.options.series_interval) : time_grid_of(in);
    run.model.time.series_interval = run.options.series_interval;
    run.model.layout = layout_of(in);
    run.steady.tolerance = run.options.until_steady;
    State& state = run.state;
    try {
        run.model.grid = grid_of(in);
        // The arrays of the two states and of every module, right after the
        // parameters are read.
        const int points = run.model.grid.points;
        const int stacked = run.model.layout.stacked;
        run.state.totals.create("conccq", in.ncq, points);
        run.state.species.create("concs", in.ns, points);
        run.next.totals.create("conccq", in.ncq, points);  // the state a step writes
        run.next.species.create("concs", in.ns, points);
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
        run.td.bind_term.create("bind_term", in.ncq, points);
        run.td.xi.create("xi", in.ncq, points);
        run.td.k_b.create("k_b", in.nrxn);
        run.df.alpha.create("alpha", in.ns);
        ct.numtot = stacked;
        ct.conctot.create("conctot", stacked, points);
        create_series_arrays(in, run.model.grid, run.zo);
        ct.q.create("q", in.nrxn, points);
        ct.qk.create("qk", in.nrxn, points);
        run.df.dflux2.create("dflux2", stacked, points);
        run.df.minus_d_conc.create("minus_d_conc", stacked, points);
    } catch (const RunError& error) {
        throw RunError("input_numerical.txt: the grid of l = " + std::to_string(in.l) +
                       " intervals is too large: " + error.what());
    }
    for (int i = 1; i <= in.nrxn; ++i) {
        run.rx.ke(i, 1) = 1.0;
        run.rx.ke(i, 2) = 0.0;
    }
    init_profiles(in.ncq, in.cq_init, state.totals, in, run.model.grid);
    if (run.initial.given()) set_initial_totals(run.initial, state);
    equilibrate_species(run.model, state);
    // The rows no step writes (species beyond those of the reactions) hold
    // the same values in both states from here on.
    copy_state(state, run.next);
    if (implicit) run.bdf = implicit_integrator(run.model, run.options, state);
}

void check_first_step(Model& model, ExplicitStepper& stepper, const State& state,
                      const RunOptions& options)
{
    const NonFiniteValue bad = find_non_finite(model.in, model.grid, state);
    if (bad.found) stop_not_finite(model, bad, 0.0, nullptr);
    // The implicit integrator has no stability bound: dt is only its
    // sampling interval.
    if (options.integrator == Integrator::Bdf || model.time.nt < 2) return;
    StepVerdict verdict = stepper.check(model, state);
    if (options.auto_dt && verdict.kind == StepVerdict::Kind::unstable &&
        !verdict.stability.non_finite) {
        // The smaller step may give more states than a count holds.
        const double series_interval = model.time.series_interval;
        model.time = automatic_time_grid(model.in, verdict.advised_dt);
        model.time.series_interval = series_interval;
        verdict = stepper.check(model, state);
    }
    if (verdict.kind != StepVerdict::Kind::stable) stop_unstable(model, verdict, 0.0);
}

namespace {

// State n, the one the run holds now, to the dataset of the run (if any)
// for its snapshots.
void offer_state(DatasetSink* dataset, const TimeGrid& time, const State& state, int n)
{
    if (dataset == nullptr) return;
    dataset->state(n, time.time_of(n), state.totals, state.species, n == time.nt);
}

// The fields of time zero, for a run started and a run resumed alike: the
// initial profile with its species in equilibrium, the diffusion
// coefficients, and the reference state the free energies are measured from
// (a run that may stop at a steady state thins its balance sample as it goes).
void expand_time_zero(const Model& model, bool until_steady, State& state, ChemotaxisTools& ct, Diffusion& df,
                      ZembOutput& zo)
{
    expand_array(model.in, model.grid, state, ct);
    diff_alpha(model.in, model.grid, model.time.dt, df);
    set_reference_state(model.in, model.grid, state, zo.reference);
    zo.reference.reservoir_ends = model.ends == Ends::reservoir;
    if (until_steady) thin_balance_samples(zo);
}

}  // namespace

void time_zero(Run& run, SeriesRecorder& recorder)
{
    expand_time_zero(run.model, run.steady.tolerance > 0.0, run.state, run.ct, run.df, run.zo);
    // The series of state 1: their tables are created here.
    recorder.record(1, run.model.time.time_of(1), recorder.evaluate_on_driver(1, run.state));
    offer_state(recorder.dataset(), run.model.time, run.state, 1);
}

void resume_time_zero(Run& run, CheckpointImage& image)
{
    // The free energies stay measured from the initial state.
    expand_time_zero(run.model, run.steady.tolerance > 0.0, run.state, run.ct, run.df, run.zo);
    restore_checkpoint(image, run.state, run.next, run.zo);
    if (run.bdf) run.bdf->start_at(image.state());
    resume_dataset_series(run.model.in, run.zo);
}

void time_step(const Model& model, Stepper& stepper, State& state, State& next, int n)
{
    const StepVerdict verdict = stepper.advance(model, state, next);
    switch (verdict.kind) {
    case StepVerdict::Kind::stable: break;
    case StepVerdict::Kind::unstable: stop_unstable(model, verdict, model.time.time_of(n - 1));
    case StepVerdict::Kind::not_finite:
        stop_not_finite(model, verdict.bad, model.time.time_of(n), verdict.cause);
    case StepVerdict::Kind::failed: stop_integrator_failed(verdict);
    case StepVerdict::Kind::interrupted: stop_interrupted_within(model.time, n);
    }
    swap(state, next);
}

void end_of_run(Run& run)
{
    const Input& in = run.model.in;
    const Grid& grid = run.model.grid;
    // Without a time step the binding quantities were never evaluated: take
    // them from the final (initial) state; the implicit integrator never
    // evaluates them, so take them from its final state too.
    if (run.model.time.nt == 1 || run.bdf) {
        bind_poly(in, grid, run.state, run.td);
        bind_coefficients(in, grid, run.state, run.td);
    }
    expand_array(in, grid, run.state, run.ct);  // the stacked table of the final state
    output_finalconc(in, grid, run.state, run.zo.tables);
    const EndOfRunFields fields{in, grid, run.state, run.ct, run.df, run.td, run.zo.tables};
    output_force(fields);
    output_flux(fields);
    output_chi(fields);
    out_qkratio(fields);
}

std::unique_ptr<StatePipeline> start_pipeline(const Model& model, SeriesSink& sink, int threads)
{
    if (threads == 1 || model.time.nt <= 2) return nullptr;
    return std::make_unique<StatePipeline>(model, sink, threads);
}

namespace {

// What the time loop reads and writes: the model (whose time grid a steady
// state ends early), the stepper, the current and the next state, the watch
// of the steady state, the recorder, the worker threads (null for none) and
// the checkpoints (null for none).
struct TimeLoop {
    Model& model;
    Stepper& stepper;
    State& state;
    State& next;
    SteadyWatch& steady;
    SeriesRecorder& recorder;
    StatePipeline* pipeline;
    Checkpointer* checkpoints;

    // Between two steps, with state `last` recorded by every table: the
    // checkpoint once one is due and, when a signal stops the run, the
    // profile tables of that state.
    void state_boundary(int last)
    {
        const bool stopping = interruption_signal() != 0;
        const bool checkpoint =
            checkpoints != nullptr && (stopping ? checkpoints->enabled() : checkpoints->due());
        if (!stopping && !checkpoint) return;
        if (pipeline != nullptr) pipeline->drain();
        if (checkpoint) {
            recorder.write_buffered();
            checkpoints->write({model.time, state, recorder.accounts(), recorder.tables()}, last);
        }
        if (!stopping) return;
        recorder.finish_early(last, state);
        stop_if_interrupted(model.time, last);
    }

    // The step to state n; a signal that stops the implicit integrator
    // within it stops the run at state n - 1 as one between two steps does.
    void step_or_stop(int n)
    {
        try {
            time_step(model, stepper, state, next, n);
        } catch (const RunError& error) {
            if (error.kind() == StopKind::Interrupted) state_boundary(n - 1);
            throw;
        }
    }

    // With --until-steady: the rate of change of the step to state n and,
    // once it is below the tolerance, the time grid ended at n, which makes
    // n the last state of the run, for the recorder too (its rows and
    // profiles of the last state). The evaluations in flight, which read
    // the time grid, are recorded first.
    void watch_steady(int n)
    {
        if (!(steady.tolerance > 0.0)) return;
        TimeGrid& time = model.time;
        steady.rate = steady_rate(state, next, time.dt);
        steady.t = time.time_of(n);
        steady.reached = steady.rate < steady.tolerance;
        if (!steady.reached || n == time.nt) return;
        if (pipeline != nullptr) pipeline->drain();
        time.nt = n;
        recorder.end_at(n);
    }

    // Everything of state n before its analyses: the checkpoint or the stop
    // due after state n - 1, the step, the watch of the steady state, and
    // the state offered to the dataset.
    void advance_to(int n)
    {
        state_boundary(n - 1);
        step_or_stop(n);
        watch_steady(n);
        offer_state(recorder.dataset(), model.time, state, n);
    }
};

}  // namespace

void time_loop(Run& run, SeriesRecorder& recorder, StatePipeline* pipeline,
               Checkpointer* checkpoints, int first)
{
    const TimeGrid& time = run.model.time;  // time.nt the last state
    std::unique_ptr<StatePipeline> own;
    if (pipeline == nullptr) {
        own = start_pipeline(run.model, recorder, choose_threads(run.options, run.model.in, run.model.grid.points, time.nt));
        pipeline = own.get();
    }
    Stepper& stepper = run.bdf ? static_cast<Stepper&>(*run.bdf) : run.stepper;
    TimeLoop loop{run.model, stepper, run.state, run.next, run.steady, recorder, pipeline, checkpoints};
    if (pipeline == nullptr) {
        for (int n = first; n <= time.nt; ++n) {
            loop.advance_to(n);
            recorder.record(n, time.time_of(n), recorder.evaluate_on_driver(n, run.state));
        }
        return;
    }
    // The states before the last are evaluated on the workers while the
    // steps go on; a step that stops the run first records every state
    // before it, as a run without threads would have.
    for (int n = first; n <= time.nt; ++n) {
        try {
            loop.advance_to(n);
        } catch (...) {
            pipeline->drain();
            throw;
        }
        if (n < time.nt) pipeline->submit(n, run.state);
    }
    pipeline->drain();
    recorder.record(time.nt, time.time_of(time.nt), recorder.evaluate_on_driver(time.nt, run.state));
}

void prepare_run(Run& run, const std::string& directory, const std::vector<std::string>& overrides)
{
    read_parameters(run.model.in, directory, overrides, run.options.integrator);
    set_up(run);
    stop_if_interrupted(run.model.time, 0);
    check_first_step(run.model, run.stepper, run.state, run.options);
}

void run_gradbind(Run& run, const std::string& directory, const std::vector<std::string>& overrides,
                  RunObserver& observer, CheckpointImage* resume)
{
    prepare_run(run, directory, overrides);
    const Model& model = run.model;  // fixed from here on
    SeriesRecorder recorder(model, run.rx.ke, run.zo, &observer);
    const int threads = choose_threads(run.options, model.in, model.grid.points, model.time.nt);
    const std::unique_ptr<StatePipeline> pipeline = start_pipeline(model, recorder, threads);
    observer.checks_passed(model, threads, run.zo.tables);
    if (resume != nullptr) {
        resume_time_zero(run, *resume);
    } else {
        time_zero(run, recorder);
    }
    Checkpointer* checkpoints = observer.checkpoints();
    if (checkpoints != nullptr) checkpoints->prepare(model.in, {model.time, run.state, run.zo.accounts, run.zo.tables});
    time_loop(run, recorder, pipeline.get(), checkpoints, resume != nullptr ? resume->state() + 1 : 2);
    stop_if_interrupted(model.time, model.time.nt);
    end_of_run(run);  // leaves out the tables after a signal
    stop_if_interrupted(model.time, model.time.nt);
}

int end_run(ZembOutput& zo, const RunError* stop)
{
    abandon_open_tables(zo);
    if (stop != nullptr) {
        std::fprintf(stderr, "gradbind: %s\n", stop->what());
        return stop->exit_status();
    }
    const std::string warning = asterisk_warning(zo.tables);
    if (!warning.empty()) std::fprintf(stderr, "gradbind: %s\n", warning.c_str());
    const std::string equilibrium = equilibrium_warning(zo.accounts.faults);
    if (!equilibrium.empty()) std::fprintf(stderr, "gradbind: %s\n", equilibrium.c_str());
    return 0;
}

}  // namespace gradbind
