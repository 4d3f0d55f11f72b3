#pragma once
// The state of a run must stay finite: once a total or a species is NaN or
// infinite at a grid point, every later state and every table built from it
// is meaningless. On coarse grids with sharp initial steps the second-order
// zero-gradient end values can drive a total negative, the binding
// equilibrium then has no real root, and free P or free L turns NaN at an end.

#include "input.hpp"
#include "model.hpp"
#include "state.hpp"

namespace gradbind {

// The first grid point, in ascending order, where a total or a species of the
// current state is not finite, and the first such quantity there (total P,
// total L, then the species in row order).
struct NonFiniteValue {
    bool found = false;
    int point = 0;               // grid point j
    const char* quantity = "";   // "total P", "total L", "free P", "free L", "PL", "PL2"
    double value = 0.0;
};
NonFiniteValue find_non_finite(const Input& in, const Grid& grid, const State& state);

}  // namespace gradbind
