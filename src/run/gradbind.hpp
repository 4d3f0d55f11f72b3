#pragma once
// The run driver: the phases of a run in their order. run_gradbind calls
// them all; the phases on their own serve benchmarks and tests that start
// from a run set up by hand.

#include <memory>
#include <string>
#include <vector>

#include "run_state.hpp"

namespace gradbind {

class StatePipeline;

// Reads the four parameter files in `directory`, applies the overrides and
// rejects parameters the model cannot run with, before anything is created.
void read_parameters(Run& run, const std::string& directory = ".",
                     const std::vector<std::string>& overrides = {});

// The checks of read_parameters on parameters read by other means.
void check_parameters(const Input& in);

// Creates the field state and the reaction arrays, builds the initial
// profiles and puts every grid point into binding equilibrium.
void set_up(Run& run);

// Checks that the initial state is finite and its first step stable. With
// --auto-dt an unstable step is replaced by the stable one the check names
// (and nt follows it).
void check_first_step(Run& run);

// Sets the reference state of the free energies, then records the series of
// state 1, which create the time-series tables.
void time_zero(Run& run);

// State n from state n - 1: stability check, diffusion and binding-driven
// transport, zero-gradient ends, equilibrium, update.
void time_step(Run& run, int n);

// The parts of the step. The new totals new_total_p and new_total_l from the state at the
// start of the step and its binding increment bind_term: the old totals
// plus their explicit diffusion increment minus the binding increment, then
// the zero-gradient ends.
void add_increments(Run& run);
// bind_ftcs, then add_increments.
void transport_totals(Run& run);
// Local binding equilibrium of new_total_p and new_total_l at every grid
// point, into new_p, new_l, new_pl (and new_pl2 with two reactions).
void step_equilibrium(const Input& in, ChemotaxisTools& ct);

// The end-of-run tables.
void end_of_run(Run& run);

// Where a state stands in the run: the first (time zero, whose series
// tables are created with its row) and the last (whose profiles end the
// series tables); both for a run of one state.
struct StatePhase {
    bool time_zero = false;
    bool last = false;
};

// The analyses of state n, the one held in the field arrays: evaluated here.
StateAnalyses evaluate_current_state(Run& run, int n, StatePhase phase);

// Accumulates the evaluated state n in state order and writes its rows.
void record_state(Run& run, int n, StatePhase phase, const StateAnalyses& state);

// State n, the one held in the field arrays, to the dataset of the run (if
// any) for its snapshots; `last` for the last state.
void offer_state(Run& run, int n, bool last);

// What the entry point follows of a run: the run record and the progress.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Every check has passed; no result file exists yet.
    virtual void checks_passed(Run& run) = 0;
    // The rows of state n are written.
    virtual void state_done(Run& run, int n) = 0;
};

// The worker threads and the state copies of a run on several threads
// (see choose_threads), or null for a run on one. A run starts them before
// its first table, so that one without room for them stops before it has
// written anything.
std::unique_ptr<StatePipeline> start_pipeline(const Run& run, RunObserver* observer = nullptr);

// The states 2 .. nt: each step, then the analyses of the new state, on
// the threads of `pipeline` (started here when null and the run asks for
// several); the observer (if any) learns of each state once its rows are
// written.
void time_loop(Run& run, RunObserver* observer = nullptr, StatePipeline* pipeline = nullptr);

// The end-of-run tables.
void end_of_run(Run& run);


// A whole run of the case in `directory`; the tables go to the folder of
// run.zo.tables (the working directory unless the observer names one once
// the checks have passed). A signal during the end-of-run tables leaves the
// rest unwritten and stops the run. Every stop throws RunError.
void run_gradbind(Run& run, const std::string& directory, const std::vector<std::string>& overrides,
                  RunObserver& observer);

// The one place where every run ends, complete or stopped (`stop` null for a
// complete run): flushes and closes the tables still open, prints the stop
// message, or for a complete run the warning on values too wide for their
// field, as one line on standard error, and returns the exit status.
int end_run(Run& run, const RunError* stop);

}  // namespace gradbind
