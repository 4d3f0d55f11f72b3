// The choice of snapshot states, the same with or without netCDF.

#include "run_netcdf.hpp"

namespace gradbind {

bool SnapshotClock::take(int n, double t)
{
    const bool reached = t >= static_cast<double>(next_) * interval_;
    if (reached) {
        // Every multiple up to t is reached by this state: a step longer
        // than the interval takes one snapshot for all of them. The next
        // multiple is the first above t, as the product k T rounds. Beyond
        // 2^52 multiples the products no longer tell single ones apart:
        // every later state is past the next one.
        const double multiples = t / interval_;
        if (!(multiples < 4503599627370496.0)) {
            next_ = 4503599627370496LL;
            return true;
        }
        next_ = static_cast<long long>(multiples);
        while (next_ > 1 && static_cast<double>(next_ - 1) * interval_ > t) --next_;
        while (static_cast<double>(next_) * interval_ <= t) ++next_;
    }
    return n == 1 || n == nt_ || reached;
}

int SnapshotClock::count(double interval, int nt, double dt)
{
    SnapshotClock clock(interval, nt);
    int snapshots = 0;
    for (int n = 1; n <= nt; ++n) snapshots += clock.take(n, dt * static_cast<double>(n - 1));
    return snapshots;
}

}  // namespace gradbind
