#pragma once
// The band-matrix operations of CVODE's Newton matrix (zero, copy,
// c A + I) as loops of our own build, as for the vector operations: CVODE
// forms I - gamma J from the saved Jacobian at every setup of the linear
// solver, and Debian's build of these loops runs several times slower.

#include <sunmatrix/sunmatrix_band.h>

namespace gradbind {

// Replaces the operations of `band`; its clones get them too.
void use_own_band_operations(SUNMatrix band);

}  // namespace gradbind
