#include "series_cadence.hpp"

namespace gradbind {

std::int64_t multiples_reached(double t, double interval)
{
    if (!(t >= interval)) return 0;
    // The quotient may round either way: step to the last k whose product
    // k T, as it rounds, is still at or before t.
    auto k = static_cast<std::int64_t>(t / interval);
    while (k > 0 && static_cast<double>(k) * interval > t) --k;
    while (static_cast<double>(k + 1) * interval <= t) ++k;
    return k;
}

std::int64_t series_rows(std::int64_t n, std::int64_t last, const TimeGrid& time)
{
    if (n < 1) return 0;
    const double interval = time.series_interval;
    std::int64_t rows = 1;  // time zero
    if (interval == 0.0) {
        rows += n / time.ts_out - (time.ts_out == 1 ? 1 : 0);
    } else if (2.0 * time.dt <= interval) {
        // A step of at most half the interval reaches one multiple at the
        // most, so each multiple up to state n has a row of its own.
        rows += multiples_reached(time.time_of(static_cast<int>(n)), interval);
    } else {
        // Steps of the order of the interval: no more states than about twice
        // the rows, counted one by one.
        for (std::int64_t m = 2; m <= n; ++m) rows += on_series_cadence(m, time) ? 1 : 0;
    }
    if (n == last && last >= 2 && !on_series_cadence(last, time)) ++rows;
    return rows;
}

}  // namespace gradbind
