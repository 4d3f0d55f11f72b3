#include "finite_state.hpp"

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "vector_clones.hpp"

namespace gradbind {

namespace {

// Whether some of the n values is NaN or infinite, in one vectorised pass
// (a comparison with a NaN is false).
GRADBIND_VECTOR_CLONES bool some_non_finite(const double* values, std::size_t n)
{
    int bad = 0;
    for (std::size_t p = 0; p < n; ++p) bad |= !(std::fabs(values[p]) <= DBL_MAX);
    return bad != 0;
}

}  // namespace

NonFiniteValue find_non_finite(const Input& in, const Grid& grid, const State& state)
{
    // Every row of the state is checked in the usual layout (two totals; 3
    // species with one reaction, 4 with two): when all are finite, as in
    // every step but the last of a diverging run, one pass over each array
    // settles it; otherwise the search below names the first value.
    const int rows_checked = in.nrxn == 2 ? 4 : 3;
    if (in.ncq == 2 && state.totals.extent1() == 2 &&
        state.species.extent1() == static_cast<std::size_t>(rows_checked) &&
        !some_non_finite(&state.totals(1, 1), state.totals.size()) &&
        !some_non_finite(&state.species(1, 1), state.species.size())) {
        return {};
    }
    static const char* const totals[] = {"total P", "total L"};
    static const char* const species[] = {"free P", "free L", "PL", "PL2"};
    // Rows the equilibrium writes: P, L, PL and, with two reactions, PL2.
    const int species_rows = in.nrxn == 2 ? 4 : 3;
    NonFiniteValue found;
    for (int j = 1; j <= grid.points; ++j) {
        for (int k = 1; k <= in.ncq && k <= 2; ++k) {
            if (!std::isfinite(state.totals(k, j))) {
                return {true, j, totals[k - 1], state.totals(k, j)};
            }
        }
        for (int k = 1; k <= species_rows && k <= in.ns; ++k) {
            if (!std::isfinite(state.species(k, j))) {
                return {true, j, species[k - 1], state.species(k, j)};
            }
        }
    }
    return found;
}

}  // namespace gradbind
