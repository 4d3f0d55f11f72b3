#pragma once
// The loops over the grid of the time step are built twice on x86-64: for
// the baseline instruction set and for AVX2, the loader choosing the one the
// processor runs. Only the vector width differs. Every clone is compiled
// with -ffp-contract=off, so no multiply and add are fused, and the
// operations of a grid point are the same, in the same order, at every
// width: square root and division are correctly rounded in every lane, and
// the printed digits do not depend on the clone taken.

#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && !defined(GRADBIND_NO_CLONES)
#define GRADBIND_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define GRADBIND_VECTOR_CLONES
#endif
