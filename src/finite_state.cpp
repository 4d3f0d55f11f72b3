/*
 * Scans the totals and then the species at each grid point in turn and returns the first NaN or
 * infinity met, with its point, name and value.
 */
#include "finite_state.hpp"

#include <cmath>

namespace gradbind {

NonFiniteValue find_non_finite(const Input& in, const InitCond& ic)
{
    static const char* const totals[] = {"total P", "total L"};
    static const char* const species[] = {"free P", "free L", "PL", "PL2"};
    // Rows the equilibrium writes: P, L, PL and, with two reactions, PL2.
    const int species_rows = in.nrxn == 2 ? 4 : 3;
    NonFiniteValue found;
    for (int j = 1; j <= in.l + 1; ++j) {
        for (int k = 1; k <= in.ncq && k <= 2; ++k) {
            if (!std::isfinite(ic.conccq(k, j))) {
                return {true, j, totals[k - 1], ic.conccq(k, j)};
            }
        }
        // Rows past species_rows are not looked at even when in.ns is larger, so k - 1 stays
        // inside the four names.
        for (int k = 1; k <= species_rows && k <= in.ns; ++k) {
            if (!std::isfinite(ic.concs(k, j))) {
                return {true, j, species[k - 1], ic.concs(k, j)};
            }
        }
    }
    return found;
}

}  // namespace gradbind
