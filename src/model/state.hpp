#pragma once
// One state of the run: the conserved totals (row 1 total P, row 2 total L)
// and the species in binding equilibrium with them (rows P, L, PL and, with
// two reactions, PL2), at every grid point, the point index fastest after
// the row, and the time integrals the stepper carries along with them. A
// value type: a copy (copy_state) is independent of its source, and two
// states of the same shape swap their arrays without copying them.

#include <algorithm>
#include <utility>

#include "field_array.hpp"
#include "input.hpp"

namespace gradbind {

// Time integrals from time zero to the time of the state that the stepper
// integrates together with the totals (the implicit integrator's
// quadratures): value[0] the energy the transport has dissipated, the time
// integral of the dissipation rate D of the model's energy balance, and
// between reservoir ends value[1] the energy brought in through them, the
// time integral of the exchange rate E. count 0 when the stepper integrates
// none (the explicit step: the recorder sums D and E over its steps).
struct StepperIntegrals {
    static constexpr int most = 2;
    int count = 0;
    double value[most] = {0.0, 0.0};
};

struct State {
    RealArray totals;   // (ncq, points)
    RealArray species;  // (ns, points)
    StepperIntegrals integrals;

    void create(const Input& in, int points)
    {
        totals.create("totals", in.ncq, points);
        species.create("species", in.ns, points);
    }
};

// Copies the values of `from` into `to`, of the same shape.
inline void copy_state(const State& from, State& to)
{
    std::copy(&from.totals.flat(1), &from.totals.flat(1) + from.totals.size(), &to.totals.flat(1));
    std::copy(&from.species.flat(1), &from.species.flat(1) + from.species.size(),
              &to.species.flat(1));
    to.integrals = from.integrals;
}

inline void swap(State& a, State& b) noexcept
{
    std::swap(a.totals, b.totals);
    std::swap(a.species, b.species);
    std::swap(a.integrals, b.integrals);
}

}  // namespace gradbind
