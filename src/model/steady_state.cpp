/*
 * Measures how fast the totals still change between two states, as one number for the whole grid.
 */
#include "steady_state.hpp"

#include <cmath>

namespace gradbind {

double steady_rate(const State& now, const State& before, double dt)
{
    const RealArray& c = now.totals;
    const RealArray& b = before.totals;
    const std::int64_t rows = static_cast<std::int64_t>(c.extent1());
    const std::int64_t points = static_cast<std::int64_t>(c.extent2());
    double rate = 0.0;
    for (std::int64_t k = 1; k <= rows; ++k) {
        double change = 0.0, largest = 0.0;
        for (std::int64_t j = 1; j <= points; ++j) {
            change = std::fmax(change, std::fabs(c(k, j) - b(k, j)));
            largest = std::fmax(largest, std::fabs(c(k, j)));
        }
        // A change of 0.02 over dt = 0.1 with a largest value of 4 gives 0.05; the test avoids
        // dividing by zero.
        if (largest > 0.0) rate = std::fmax(rate, change / dt / largest);
    }
    return rate;
}

}  // namespace gradbind
