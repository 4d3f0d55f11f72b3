#pragma once
// Which states of a run are rows of its time series: time zero, the state
// the run ends at, and between them every ts_out-th state or, with a series
// interval T, the first state at or after each multiple of T. A function of
// the time grid and the last state alone, so that whatever records the rows
// and whatever checks how many rows a table holds agree.

#include <cstdint>

#include "model.hpp"

namespace gradbind {

// The multiples k T (k >= 1, k T rounded as the product is) at or before
// time t.
std::int64_t multiples_reached(double t, double interval);

// True when state n >= 2 is a row by the cadence alone: a multiple of
// ts_out, or the first state at or after a multiple of the series interval
// (every state when a step spans two intervals or more).
inline bool on_series_cadence(std::int64_t n, const TimeGrid& time)
{
    const double interval = time.series_interval;
    if (interval == 0.0) return n % time.ts_out == 0;
    if (time.dt >= 2.0 * interval) return true;
    return multiples_reached(time.time_of(static_cast<int>(n)), interval) >
           multiples_reached(time.time_of(static_cast<int>(n - 1)), interval);
}

// True when state n of a run that ends at state `last` (nt, or the state an
// earlier end stops it at) is a row of the time series.
inline bool is_series_row(std::int64_t n, std::int64_t last, const TimeGrid& time)
{
    return n == 1 || n == last || on_series_cadence(n, time);
}

// The rows each time series holds once the states 1 .. n (n <= last) are
// recorded: the count of the states among them that is_series_row takes.
std::int64_t series_rows(std::int64_t n, std::int64_t last, const TimeGrid& time);

}  // namespace gradbind
