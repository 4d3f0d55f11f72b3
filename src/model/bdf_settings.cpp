// What a run of the implicit integrator asks of it, in builds with and
// without SUNDIALS: the scales of its absolute tolerance, the time
// integrals it carries and the memory it keeps per grid point.
#include <algorithm>
#include <cmath>

#include "bdf_stepper.hpp"
#include "block_tridiagonal.hpp"

namespace gradbind {

void bdf_tolerance_scales(const State& state, double scales[2])
{
    const RealArray& totals = state.totals;
    for (int k = 1; k <= 2; ++k) {
        double largest = 0.0;
        for (std::int64_t j = 1; j <= static_cast<std::int64_t>(totals.extent2()); ++j) {
            largest = std::fmax(largest, std::fabs(totals(k, j)));
        }
        scales[k - 1] = largest;
    }
    const double either = std::fmax(scales[0], scales[1]);
    for (int k = 0; k < 2; ++k) {
        if (!(scales[k] > 0.0)) scales[k] = either > 0.0 ? either : 1.0;
    }
}

int bdf_integral_count(const BdfSettings& settings, Ends ends)
{
    if (!settings.dissipation) return 0;
    return ends == Ends::reservoir ? 2 : 1;
}

double bdf_doubles_per_point(const Input& in)
{
    // Vectors of the unknowns: CVODES's Nordsieck history at order 5 (6),
    // its error weights, correction and 5 work vectors (7), those of its
    // linear-solver interface (2) and Newton solver (1), and the stepper's
    // own (1); two unknowns per grid point.
    constexpr int vectors = 6 + 7 + 2 + 1 + 1;
    const int right_hand_side = in.nrxn == 2 ? 1 : 0;  // the two-reaction starting values
    return 2.0 * vectors + BlockTridiagonal::doubles_per_block + right_hand_side;
}

}  // namespace gradbind
