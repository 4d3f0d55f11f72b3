/*
 * Derives the spatial grid, the row layout and the time grid of a run from its input. The two
 * replacement time grids choose their own dt, then count the states to the same tf and check that
 * count before returning it.
 */
#include "model.hpp"

namespace gradbind {

Grid grid_of(const Input& in)
{
    Grid grid;
    grid.intervals = in.l;
    grid.points = in.l + 1;
    grid.width = in.width;
    grid.dx = in.dx;
    grid.x.create("x", grid.points);
    // Each position is its own product, so rounding errors do not add up along the grid.
    for (int j = 1; j <= grid.points; ++j) grid.x(j) = in.dx * static_cast<double>(j - 1);
    return grid;
}

SpeciesLayout layout_of(const Input& in)
{
    return SpeciesLayout{in.ncq, in.ns, in.nrxn, in.ncq + in.ns};
}

TimeGrid time_grid_of(const Input& in)
{
    const TimeStepSource source =
        in.dt == in.dt_requested ? TimeStepSource::requested : TimeStepSource::limited;
    return TimeGrid{in.dt, in.nt, in.ts_out, source};
}

TimeGrid sampling_time_grid(const Input& in, double series_interval)
{
    double dt = in.dt_requested;
    TimeStepSource source = TimeStepSource::requested;
    if (series_interval > 0.0) {
        // With T = 1 and a requested dt of 0.3 this tries 1, 0.5, 0.25 and keeps 0.25; a T already
        // at or below dt is kept whole.
        double halved = series_interval;
        while (halved > dt) halved = halved / 2.0;
        if (halved != dt) source = TimeStepSource::series_interval;
        dt = halved;
    }
    const StateCount count = count_states(in.tf, dt);
    check_state_count(in, dt, count);
    return TimeGrid{dt, count.nt, in.ts_out, source, series_interval};
}

TimeGrid automatic_time_grid(const Input& in, double dt)
{
    const StateCount count = count_states(in.tf, dt);
    check_state_count(in, dt, count);
    return TimeGrid{dt, count.nt, in.ts_out, TimeStepSource::automatic};
}

}  // namespace gradbind
