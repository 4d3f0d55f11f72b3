#pragma once
// The vector operations CVODE spends most of its time in, for the serial
// vector of the implicit integrator: plain loops of our own build in place
// of the library's (Debian's build of them runs several times slower). Each
// operation means what the library's does, element by element; a norm's
// sum is taken in four interleaved partial sums, in a fixed order.

#include <nvector/nvector_serial.h>

namespace gradbind {

// Replaces the operations of `v`; vectors cloned from it later inherit them.
void use_own_vector_operations(N_Vector v);

}  // namespace gradbind
