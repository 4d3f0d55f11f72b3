#pragma once
// The model of a run, fixed once it is set up: the parameters as read, the
// spatial grid, the time grid and the kind of ends. The time grid is the one
// the parameter files give unless the stability check at time zero replaces
// it (--auto-dt); a run that stops at a steady state (--until-steady) ends it
// at that state. The parameters themselves are never changed.

#include "ends.hpp"
#include "field_array.hpp"
#include "input.hpp"

namespace gradbind {

// The grid of [0, width]: `intervals` intervals of width dx, `points` points
// at the positions x(j) = dx (j - 1). The ends are the points 1 and `points`
// (= intervals + 1), the interior points 2 .. `intervals`. The kernels take
// these from here, never from the parameters.
struct Grid {
    int intervals = 0;
    int points = 0;
    double width = 0.0;
    double dx = 0.0;
    RealArray x;  // (points)
};

// Where the time step of a run came from.
enum class TimeStepSource {
    requested,  // as written in input_numerical.txt
    limited,    // cut to the diffusion limit dt_limit
    automatic,  // the stable step the check at time zero named (--auto-dt)
    // The implicit integrator's sampling interval halved from the series
    // interval until it is at most the requested dt (--series-interval).
    series_interval,
};

// The time grid: states n = 1 .. nt at t = (n - 1) dt, the series written
// every ts_out-th state, or with a series interval T at the first state at
// or after each multiple of T (see series_cadence.hpp), and at the last.
struct TimeGrid {
    double dt = 0.0;
    int nt = 0;
    int ts_out = 1;
    TimeStepSource source = TimeStepSource::requested;
    double series_interval = 0.0;  // T of --series-interval; 0: every ts_out-th state

    double time_of(int n) const { return dt * static_cast<double>(n - 1); }
};

// The rows of a state: total P and total L, the species (P, L, PL, PL2 with
// two reactions, then any further ones), and the table of both stacked.
struct SpeciesLayout {
    int totals = 0;
    int species = 0;
    int reactions = 0;
    int stacked = 0;  // totals + species

    // One reaction and the species P, L, PL alone: the layout whose rows the
    // step takes point after point.
    bool plain_one_reaction() const { return reactions == 1 && totals == 2 && species == 3; }
};

struct Model {
    Input in;
    Grid grid;
    TimeGrid time;
    SpeciesLayout layout;
    Ends ends = Ends::closed;  // what the end points of the domain are
};

// The grid, the time grid and the layout that the parameters give.
Grid grid_of(const Input& in);
SpeciesLayout layout_of(const Input& in);
TimeGrid time_grid_of(const Input& in);

// The time grid of the implicit integrator: the requested dt as the sampling
// interval, never cut to the diffusion limit of the explicit step. With a
// series interval T (> 0) the interval is T / 2^p, the first of T, T/2,
// T/4, ... at most the requested dt: halving is exact in binary floating
// point, so the states (k 2^p + 1) lie at exactly the products k T and the
// series are rows at an even time step.
TimeGrid sampling_time_grid(const Input& in, double series_interval = 0.0);

// The time grid of the same final time with the stable step `dt`; stops the
// run when it has more states than a 32-bit count holds.
TimeGrid automatic_time_grid(const Input& in, double dt);

}  // namespace gradbind
