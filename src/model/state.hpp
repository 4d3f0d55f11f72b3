#pragma once
// One state of the run: the conserved totals (row 1 total P, row 2 total L)
// and the species in binding equilibrium with them (rows P, L, PL and, with
// two reactions, PL2), at every grid point, the point index fastest after
// the row. A value type: a copy (copy_state) is independent of its source,
// and two states of the same shape swap their arrays without copying them.

#include <algorithm>
#include <utility>

#include "field_array.hpp"
#include "input.hpp"

namespace gradbind {

struct State {
    RealArray totals;   // (ncq, points)
    RealArray species;  // (ns, points)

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
}

inline void swap(State& a, State& b) noexcept
{
    std::swap(a.totals, b.totals);
    std::swap(a.species, b.species);
}

}  // namespace gradbind
