#pragma once
// The initial profiles of the conserved totals on the grid.

#include "field_array.hpp"
#include "input.hpp"
#include "model.hpp"

namespace gradbind {

// Fills rows 1 .. nrow of `profile` at the positions x of the grid with the
// initial shapes chosen by channel(k), scaled by amplitude(k): 1 a falling
// step, 2 a band, 3 a trough, 4 a rising step, 5 uniform; any other code
// leaves the row zero.
void init_profiles(int nrow, const RealArray& amplitude, RealArray& profile, const Input& in,
                   const Grid& grid);

}  // namespace gradbind
