#pragma once
// Whether the species of a state are the binding equilibrium of its totals,
// with two reactions. Free L is the root of a cubic found by Newton's method
// from total L; the iteration stops on a relative change taken against L
// itself, so that a total L below zero (after a step next to a steep front,
// at a zero-gradient end) stops it at once on its start value, and it may
// also end after its last update without having converged. Either leaves
// species that do not add up to the totals. A state is checked afterwards,
// so the step itself is left as it is.

#include <cstdint>

#include "input.hpp"
#include "model.hpp"

namespace gradbind {

// The points of one state whose equilibrium failed: a negative free L, or
// L + PL + 2 PL2 differing from total L by far more than rounding.
struct EquilibriumFaults {
    int points = 0;  // how many
    int first = 0;   // the first of them (0 when none)
};

// The faults of a state of two reactions (none for any other layout).
EquilibriumFaults equilibrium_faults(const Input& in, const Grid& grid, const RealArray& totals,
                                     const RealArray& species);

// The faults of a run, counted state by state in state order.
struct EquilibriumFaultCount {
    std::int64_t points = 0;  // grid points summed over the states
    std::int64_t states = 0;  // states with one fault at least
    double first_t = 0.0;     // time and position of the first fault
    double first_x = 0.0;

    void add(double t, double x_first, const EquilibriumFaults& faults);
};

}  // namespace gradbind
