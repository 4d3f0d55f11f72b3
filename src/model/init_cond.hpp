#pragma once
// The grid and the initial profiles of the conserved totals, and the field
// arrays of the current state: the totals (row 1 total P, row 2 total L) and
// the species (rows P, L, PL and, with two reactions, PL2).

#include "field_array.hpp"
#include "input.hpp"

namespace gradbind {

struct InitCond {
    RealArray conccq;  // (ncq, l+1) total P and total L of the current state
    RealArray concs;   // (ns, l+1) P, L, PL, PL2 of the current state
    RealArray x;       // (l+1) grid positions dx (j - 1)
};

// Creates x and fills rows 1 .. nrow of `profile` with the initial shapes
// chosen by channel(k), scaled by amplitude(k): 1 a falling step, 2 a band,
// 3 a trough, 4 a rising step, 5 uniform; any other code leaves the row zero.
void init_profiles(int nrow, const RealArray& amplitude, RealArray& profile, const Input& in,
                   InitCond& ic);

}  // namespace gradbind
