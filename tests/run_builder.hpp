#pragma once
// Runs for the tests and the benchmarks, built the one way the program
// builds them: the parameters of a case (case_files.hpp) read by the
// program's own reader, or the four files of a case folder; then the model
// and a zero state on its grid for a test of one kernel, a run set up by the
// driver's set_up, or one past time zero with its recorder. A change of the
// parts of a run is made here once.

#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "case_files.hpp"
#include "gradbind.hpp"
#include "list_reader.hpp"
#include "temp_folder.hpp"

namespace run_builder {

using namespace gradbind;
using test_case::Settings;
using test_support::TempFolder;

// The parameters of the four files (species, numerical, reaction,
// switches) as a run reads them, in that order; a file that cannot be
// read throws RunError as it does for a run.
inline void read_case(Input& in, const std::string (&files)[4])
{
    ListReader species("input_species.txt", files[0]);
    read_species(in, species);
    ListReader numerical("input_numerical.txt", files[1]);
    read_numerical(in, numerical);
    ListReader reaction("input_reaction.txt", files[2]);
    read_reaction(in, reaction);
    ListReader switches("input_dataTools.txt", files[3]);
    read_analysiszemb(in, switches);
}
inline Input read_case(const Settings& settings)
{
    const std::array<std::string, 4> texts = test_case::case_texts(settings);
    const std::string files[4] = {texts[0], texts[1], texts[2], texts[3]};
    Input in;
    read_case(in, files);
    return in;
}

// The parameters of the case in `folder`, read and checked as a run reads them.
inline Input read_case_folder(const std::string& folder, Integrator integrator = Integrator::Explicit)
{
    Input in;
    read_parameters(in, folder, {}, integrator);
    return in;
}

// The plain case of test_case::uniform_case.
inline Input small_input(int l, double width = 1.0, int nrxn = 1, double dt = 0.001)
{
    return read_case(test_case::uniform_case(l, width, nrxn, dt));
}

// Largest power of two not above `limit` (limit below 1): a step that keeps
// every state time (n - 1) dt exact.
inline double power_of_two_step(double limit)
{
    double dt = 1.0;
    while (dt > limit) dt = dt / 2.0;
    return dt;
}

// The one-reaction example (the defaults of Settings) or the two-reaction
// one (Settings::two_reactions) on l intervals of [0, 1], every switch on,
// with a power-of-two dt at the diffusion limit. tf and ts_out are the
// largest 32-bit counts of steps, so that a benchmark may step as often as
// it likes without reaching an output step or the end of the run.
inline Input example_input(int l, int nrxn = 1)
{
    Settings s = nrxn == 2 ? Settings::two_reactions() : Settings{};
    s.l = std::to_string(l);
    s.dt = "1.0";
    const double dt = power_of_two_step(read_case(s).dt_limit);
    s.dt = test_case::exact(dt);
    s.tf = test_case::exact(dt * static_cast<double>(INT_MAX - 1));
    s.ts_out = std::to_string(INT_MAX);
    return read_case(s);
}

// Every analysis switch off: a run that writes no table.
inline void switches_off(Input& in)
{
    for (const SwitchEntry& s : switch_list) in.*s.value = 0;
}

// The model of `in` as set-up makes it for the explicit step: its grid,
// time grid and species layout, closed ends.
inline Model model_of(Input in)
{
    Model model;
    model.in = std::move(in);
    model.grid = grid_of(model.in);
    model.time = time_grid_of(model.in);
    model.layout = layout_of(model.in);
    return model;
}

// A state of `in`, zero-filled, on its grid.
struct Fields : State {
    Grid grid;
};
inline Fields small_fields(const Input& in)
{
    Fields ic;
    ic.grid = grid_of(in);
    ic.create(in, ic.grid.points);
    return ic;
}

// A one-row table holding `values`.
inline RealArray row(std::initializer_list<double> values)
{
    RealArray table("row", 1, static_cast<std::int64_t>(values.size()));
    int p = 1;
    for (double v : values) table(1, p++) = v;
    return table;
}

// A run of `in` with `options`, set up as the program sets one up: its
// model, both states in equilibrium and every working array.
inline std::unique_ptr<Run> set_up_run(Input in, const RunOptions& options = {})
{
    auto run = std::make_unique<Run>();
    run->model.in = std::move(in);
    run->options = options;
    set_up(*run);
    return run;
}

// A fresh temporary folder that is the working directory while it lives (the
// analyses create their tables there); removed with its content at the end.
struct ScratchFolder : TempFolder {
    ScratchFolder() : TempFolder(true, "gradbind-run") {}
};

// A whole run at time zero, with its recorder, in its own scratch folder
// (the folder outlives the run, whose tables are closed first).
struct RunAtTimeZero {
    ScratchFolder folder;
    std::unique_ptr<Run> run;
    std::unique_ptr<SeriesRecorder> recorder;

    explicit RunAtTimeZero(Input in, const RunOptions& options = {}) : run(set_up_run(std::move(in), options))
    {
        recorder = std::make_unique<SeriesRecorder>(run->model, run->rx.ke, run->zo);
        time_zero(*run, *recorder);
    }
    explicit RunAtTimeZero(int l, int nrxn = 1) : RunAtTimeZero(example_input(l, nrxn)) {}
    ~RunAtTimeZero()
    {
        recorder.reset();
        run.reset();
    }
};

// The body of the driver's time loop for state n without threads (the
// explicit step, then the analyses of the new state); false when the step
// is unstable (the driver then stops the run).
inline bool step(Run& run, SeriesRecorder& recorder, int n)
{
    try {
        time_step(run.model, run.stepper, run.state, run.next, n);
        recorder.record(n, run.model.time.time_of(n), recorder.evaluate_on_driver(n, run.state));
    } catch (const RunError&) {
        return false;
    }
    return true;
}

}  // namespace run_builder
