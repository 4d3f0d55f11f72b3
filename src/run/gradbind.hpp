#pragma once
// The run driver: the phases of a run in their order. run_gradbind calls
// them all; the phases on their own serve benchmarks and tests that start
// from a run set up by hand.

#include <memory>
#include <string>
#include <vector>

#include "checkpoint.hpp"
#include "run_observer.hpp"
#include "run_state.hpp"
#include "series_recorder.hpp"
#include "state_pipeline.hpp"

namespace gradbind {

// Reads the four parameter files in `directory`, applies the overrides and
// rejects parameters the model cannot run with, before anything is created.
// The implicit integrator's states are counted at the requested dt.
void read_parameters(Input& in, const std::string& directory = ".",
                     const std::vector<std::string>& overrides = {},
                     Integrator integrator = Integrator::Explicit);

// The checks of read_parameters on parameters read by other means.
void check_parameters(const Input& in, Integrator integrator = Integrator::Explicit);

// The memory of the arrays a run of `in` creates for its grid, which the
// checks compare with what the run may use: bytes in all, and of them the
// implicit integrator's (0 for the explicit step).
struct FieldMemory {
    double bytes = 0.0;
    double integrator_bytes = 0.0;
};
FieldMemory field_memory(const Input& in, Integrator integrator);

// Fixes the model's grid, time grid and species layout, creates the current
// and the next state and the working arrays of the modules, builds the
// initial profiles and puts every grid point into binding equilibrium. With
// --integrator bdf (run.options) the time grid samples at the requested dt
// (with --series-interval at its halving that puts a state on every
// multiple), never cut to the explicit step's limit, and the implicit
// integrator is created as the run's stepper. The time grid takes the
// series interval of the options.
void set_up(Run& run);

// Checks that the initial state is finite and, for the explicit step, its
// first step stable. With --auto-dt an unstable step gives the model a new
// time grid with the stable step the check advises (and the states it gives).
void check_first_step(Model& model, ExplicitStepper& stepper, const State& state,
                      const RunOptions& options);

// Sets the reference state of the free energies, then records the series of
// state 1, which create the time-series tables.
void time_zero(Run& run, SeriesRecorder& recorder);

// State n from state n - 1: the step of the run's stepper into the next
// state, which then becomes the current one; an unstable step, a state that
// is no longer finite, a failure of the implicit integrator or a signal
// within its interval stops the run.
void time_step(const Model& model, Stepper& stepper, State& state, State& next, int n);

// The end-of-run tables.
void end_of_run(Run& run);

// The worker threads and the state copies of a run of `model` on `threads`
// threads (see choose_threads), or null for a run on one. A run starts them
// before its first table, so that one without room for them stops before it
// has written anything.
std::unique_ptr<StatePipeline> start_pipeline(const Model& model, SeriesSink& sink, int threads);

// The time zero of a resumed run: what time_zero sets up besides its rows,
// then the state, accounts and tables of the checkpoint and the implicit
// integrator's clock at its state.
void resume_time_zero(Run& run, CheckpointImage& image);

// The states first .. nt: each step, then the analyses of the new state, on
// the threads of `pipeline` (started here when null and the run asks for
// several), recorded by `recorder`. Between two steps `checkpoints` (when
// given) writes a checkpoint of the last state recorded once one is due; a
// signal stops the run there, after the profile tables of that state.
void time_loop(Run& run, SeriesRecorder& recorder, StatePipeline* pipeline = nullptr,
               Checkpointer* checkpoints = nullptr, int first = 2);

// Everything of a run before its first file: reads the parameters of
// `directory` with the overrides, sets the run up and checks its first
// step. Every check that fails throws RunError.
void prepare_run(Run& run, const std::string& directory, const std::vector<std::string>& overrides);

// A whole run of the case in `directory`; the tables go to the folder of
// run.zo.tables (the working directory unless the observer names one once
// the checks have passed). A signal during the end-of-run tables leaves the
// rest unwritten and stops the run. Every stop throws RunError. With
// `resume` the run goes on from that checkpoint instead of time zero.
void run_gradbind(Run& run, const std::string& directory, const std::vector<std::string>& overrides,
                  RunObserver& observer, CheckpointImage* resume = nullptr);

// The one place where every run ends, complete or stopped (`stop` null for a
// complete run): flushes and closes the series tables of `zo` still open, prints the stop
// message, or for a complete run the warning on values too wide for their
// field, as one line on standard error, and returns the exit status.
int end_run(ZembOutput& zo, const RunError* stop);

}  // namespace gradbind
