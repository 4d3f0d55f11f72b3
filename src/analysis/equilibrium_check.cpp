/*
 * Finds the grid points of a state whose species break the L balance, and sums them over a run.
 * The whole grid is counted first, and the position is searched for only when that count is not
 * zero. EquilibriumFaultCount then adds up the states and keeps the time and place of the first
 * failing one.
 */
#include "equilibrium_check.hpp"

#include <cmath>

#include "vector_clones.hpp"

namespace gradbind {

namespace {

// Relative misfit of the L balance that counts as a failed root: many
// orders above the rounding of the few operations that give the species.
constexpr double misfit_limit = 1e-10;

inline bool faulty(double total_l, double l, double pl, double pl2)
{
    const double misfit = std::fabs(((l + pl) + 2.0 * pl2) - total_l);
    // Summing magnitudes keeps the scale from cancelling when total L is negative. Total L = 1
    // with L = 0.5, PL = 0.3, PL2 = 0.1 has scale 2, so a misfit up to 2e-10 passes.
    const double scale = std::fabs(total_l) + std::fabs(l) + std::fabs(pl) + 2.0 * std::fabs(pl2);
    return l < 0.0 || misfit > misfit_limit * scale;
}

GRADBIND_VECTOR_CLONES int count_faults(int points, std::int64_t ncq, std::int64_t ns,
                                        const double* totals, const double* species)
{
    int count = 0;
    for (int j = 0; j < points; ++j) {
        const double* c = species + j * ns;
        count += faulty(totals[j * ncq + 1], c[1], c[2], c[3]) ? 1 : 0;
    }
    return count;
}

}  // namespace

EquilibriumFaults equilibrium_faults(const Input& in, const Grid& grid, const RealArray& totals,
                                     const RealArray& species)
{
    EquilibriumFaults faults;
    // The kernel reads the second total and the fourth species of each point, so smaller layouts
    // must leave here.
    if (in.nrxn != 2 || in.ns < 4 || in.ncq < 2) return faults;
    const int points = grid.points;
    faults.points = count_faults(points, in.ncq, in.ns, &totals(1, 1), &species(1, 1));
    for (int j = 1; j <= points && faults.points > 0; ++j) {
        if (faulty(totals(2, j), species(2, j), species(3, j), species(4, j))) {
            faults.first = j;
            break;
        }
    }
    return faults;
}

void EquilibriumFaultCount::add(double t, double x_first, const EquilibriumFaults& faults)
{
    if (faults.points == 0) return;
    if (states == 0) {
        first_t = t;
        first_x = x_first;
    }
    points += faults.points;
    ++states;
}

}  // namespace gradbind
