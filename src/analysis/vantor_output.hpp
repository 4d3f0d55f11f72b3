#pragma once
// End-of-run binding analysis: the boundary condition applied in every step
// (zero-gradient or reservoir ends), and the profiles written at the end of the run (fluxes,
// forces and gradients, binding polynomials, mole fractions, binding ratio).

#include "chemotaxis_tools.hpp"
#include "diffusion.hpp"
#include "input.hpp"
#include "model.hpp"
#include "state.hpp"
#include "table_file.hpp"
#include "thermo_driving.hpp"

namespace gradbind {

// What the end-of-run profiles read and fill: the final state on the grid,
// the working arrays of the modules (the binding quantities of the last step
// among them) and the log of the tables written.
struct EndOfRunFields {
    const Input& in;
    const Grid& grid;
    const State& state;
    ChemotaxisTools& ct;
    Diffusion& df;
    ThermoDriving& td;
    TableLog& tables;
};

// Closed ends: sets the end values of the new totals so that their
// second-order one-sided gradient vanishes.
void boundary_cond(const Grid& grid, ChemotaxisTools& ct);

// Reservoir ends: the new totals keep the end values of the state `old`
// the step starts from, which are those of the initial profile.
void boundary_reservoir(const Grid& grid, const State& old, ChemotaxisTools& ct);

// Diffusive, weighted diffusive and binding fluxes, and the binding coefficients.
void output_flux(const EndOfRunFields& f);

// Diffusive forces, gradients, binding forces and the binding polynomials.
void output_force(const EndOfRunFields& f);

// Share of free P in total P and of free L in total L.
void output_chi(const EndOfRunFields& f);

// Q/K of the first binding reaction.
void out_qkratio(const EndOfRunFields& f);

}  // namespace gradbind
