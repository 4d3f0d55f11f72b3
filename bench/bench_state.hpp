#pragma once
// States for the benchmarks: the parameters of the example runs on a grid of
// l intervals, set up and advanced by the driver's own phases, so that a
// benchmark can time a kernel, an analysis or a whole step on a realistic
// state without reading parameter files.

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "gradbind.hpp"
#include "temp_folder.hpp"

namespace bench_state {

using namespace gradbind;

// Largest power of two not above `limit` (limit below 1): a step that keeps
// every state time (n - 1) dt exact.
inline double power_of_two_step(double limit)
{
    double dt = 1.0;
    while (dt > limit) dt = dt / 2.0;
    return dt;
}

// The one-reaction example (total P uniform 1, total L a falling step at the
// middle, dc 1 1 0.5, kd 0.5) or the two-reaction example (total L a band,
// dc 1 1 0.5 0.4, kd 0.5 1) on l intervals of [0, 1], every switch on, with a
// power-of-two dt at the diffusion limit. nt and ts_out are the largest
// 32-bit counts, so a benchmark may step as often as it likes without
// reaching an output step or the end of the run.
inline Input example_input(int l, int nrxn = 1)
{
    Input in;
    in.ncq = 2;
    in.nrxn = nrxn;
    in.ns = nrxn == 1 ? 3 : 4;
    in.cs_init.create("cs_init", in.ns);
    in.cq_init.create("cq_init", in.ncq);
    in.dc.create("dc", in.ns);
    in.channel.create("channel", in.ns);
    in.midpoint_x.create("midpoint_x", in.ns, 2);
    in.sigma.create("sigma", in.ns, 2);
    in.sigma.fill(0.1);
    in.midpoint_x.fill(0.5);
    in.cq_init(1) = 1.0;
    in.dc(1) = 1.0;
    in.dc(2) = 1.0;
    in.dc(3) = 0.5;
    in.channel.fill(5);
    if (nrxn == 1) {
        in.cq_init(2) = 1.0;
        in.channel(2) = 1;
    } else {
        in.cq_init(2) = 2.0;
        in.dc(4) = 0.4;
        in.channel(2) = 2;
        in.midpoint_x(2, 1) = 0.3;
        in.midpoint_x(2, 2) = 0.7;
    }

    in.width = 1.0;
    in.l = l;
    in.dt_requested = 1.0;
    derive_grid_and_time(in);  // for dt_limit
    in.dt_requested = power_of_two_step(in.dt_limit);
    in.tf = in.dt_requested * static_cast<double>(INT_MAX - 1);
    derive_grid_and_time(in);
    in.ts_out = INT_MAX;

    in.nr.create("nr", nrxn);
    in.np.create("np", nrxn);
    in.k1.create("k1", nrxn);
    in.k2.create("k2", nrxn);
    in.kd.create("kd", nrxn);
    in.nu.create("nu", nrxn, in.ns);
    in.nr(1) = 2;
    in.np(1) = 1;
    in.k1(1) = 1.0;
    in.k2(1) = 0.5;
    in.kd(1) = 0.5;
    in.nu(1, 1) = -1.0;
    in.nu(1, 2) = -1.0;
    in.nu(1, 3) = 1.0;
    if (nrxn == 2) {
        in.nr(2) = 3;
        in.np(2) = 1;
        in.k1(2) = 1.0;
        in.k2(2) = 0.5;
        in.kd(2) = 1.0;
        in.nu(2, 2) = -1.0;
        in.nu(2, 3) = -1.0;
        in.nu(2, 4) = 1.0;
    }

    in.finalconc = in.masscons = in.grad = 1;
    in.poly = in.gradpoly = in.crossdiff = 1;
    in.diffforce = in.diffflux = in.diffflux2 = 1;
    in.thermforce = in.thermflux = 1;
    in.dualpotl = in.energydiss = in.chemenergy = 1;
    in.molfrac = in.qkratio = 1;
    in.chemshift = 1;
    return in;
}

// The body of the driver's time loop for state n without threads (the step,
// then the analyses of the new state); false when the step is unstable (the
// driver then stops the run).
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

// Every analysis switch off: a run that writes no table.
inline void switches_off(Input& in)
{
    in.finalconc = in.masscons = in.grad = in.poly = in.gradpoly = in.crossdiff = 0;
    in.diffforce = in.diffflux = in.diffflux2 = in.thermforce = in.thermflux = 0;
    in.dualpotl = in.energydiss = in.chemenergy = in.molfrac = in.qkratio = 0;
    in.chemshift = 0;
}

// A fresh temporary folder that is the working directory while it lives (the
// analyses create their tables there); removed with its content at the end.
struct ScratchFolder : test_support::TempFolder {
    ScratchFolder() : TempFolder(true, "gradbind-bench") {}
};

// A whole run at time zero in its own scratch folder (the folder outlives
// the run, whose tables are closed first).
struct RunAtTimeZero {
    ScratchFolder folder;
    std::unique_ptr<Run> run = std::make_unique<Run>();
    std::unique_ptr<SeriesRecorder> recorder;

    RunAtTimeZero(int l, int nrxn = 1)
    {
        run->model.in = example_input(l, nrxn);
        set_up(*run);
        recorder = std::make_unique<SeriesRecorder>(run->model, run->rx.ke, run->zo);
        time_zero(*run, *recorder);
    }
    ~RunAtTimeZero()
    {
        recorder.reset();
        run.reset();
    }
};

}  // namespace bench_state
