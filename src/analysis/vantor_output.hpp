#pragma once
// End-of-run binding analysis: the zero-gradient boundary condition applied
// in every step, and the profiles written at the end of the run (fluxes,
// forces and gradients, binding polynomials, mole fractions, binding ratio).

#include "chemotaxis_tools.hpp"
#include "input.hpp"

namespace gradbind {

struct Run;

// Closed ends: sets the end values of the new totals so that their
// second-order one-sided gradient vanishes.
void boundary_cond(const Input& in, ChemotaxisTools& ct);

// Diffusive, weighted diffusive and binding fluxes, and the binding coefficients.
void output_flux(Run& run);

// Diffusive forces, gradients, binding forces and the binding polynomials.
void output_force(Run& run);

// Share of free P in total P and of free L in total L.
void output_chi(Run& run);

// Q/K of the first binding reaction.
void out_qkratio(Run& run);

}  // namespace gradbind
