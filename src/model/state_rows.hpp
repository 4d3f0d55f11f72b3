#pragma once
// The rows of a new state (totals, species) from the rows of the step that
// computed them, into the arrays of a State, which hold their rows point
// after point.

#include <cfloat>
#include <cmath>

namespace gradbind {

// `points` points from the rows total P, total L, P, L, PL (and PL2 with
// `pl2_row`) into conccq, two to a point, and concs, `ns` to a point (ns 0:
// `rows` to a point, a stride not known when the loop is built).
// Returns whether every value copied is finite, found on the way (a
// comparison with a NaN is false), so that a finite state costs no pass of
// its own. Built inside a loop function of the caller's (vector clones).
template <int ns, bool pl2_row>
inline bool interleave_state(int points, const double* __restrict cpt,
                             const double* __restrict clt, const double* __restrict cp,
                             const double* __restrict cl, const double* __restrict cpl,
                             const double* __restrict cpl2, double* __restrict conccq,
                             double* __restrict concs, long rows = ns)
{
    const long stride = ns != 0 ? ns : rows;
    int bad = 0;
    for (int j = 0; j < points; ++j) {
        conccq[2 * j] = cpt[j];
        conccq[2 * j + 1] = clt[j];
        concs[stride * j] = cp[j];
        concs[stride * j + 1] = cl[j];
        concs[stride * j + 2] = cpl[j];
        bad |= !(std::fabs(cpt[j]) <= DBL_MAX) | !(std::fabs(clt[j]) <= DBL_MAX) |
               !(std::fabs(cp[j]) <= DBL_MAX) | !(std::fabs(cl[j]) <= DBL_MAX) |
               !(std::fabs(cpl[j]) <= DBL_MAX);
        if constexpr (pl2_row) {
            concs[stride * j + 3] = cpl2[j];
            bad |= !(std::fabs(cpl2[j]) <= DBL_MAX);
        }
    }
    return bad == 0;
}

}  // namespace gradbind
