#pragma once
// The energy balance that the transport law of the run obeys. At local
// binding equilibrium the free energy
//   F = integral of sum_k c_k (ln c_k - 1 + mu0_k) dx,
// with the standard potentials mu0_P = mu0_L = 0, mu0_PL = ln K1 and
// mu0_PL2 = ln K1 K2 (K the dissociation constants), decreases at the rate
//   D = integral of [D_P Pt (dP/dx / P)^2 + D_L Lt (dL/dx / L)^2] dx,
// twice the dual potential psi of the free-species forces. So the released
// energy F(0) - F(t) and the dissipated energy, the time integral of D, agree
// up to the discretisation error of the grid, which falls with dx^2.

#include <cstdint>

#include "functions.hpp"
#include "input.hpp"
#include "state.hpp"

namespace gradbind {

// F and D of one state.
struct ModelBalanceState {
    double free_energy = 0.0;
    double dissipation_rate = 0.0;
};

// The species whose standard potentials F takes: P, L, PL (and PL2).
int balance_species(const Input& in);

// ln c_ref,k + mu0_k for those species, from the reference concentrations
// c_ref of the total free energy: F's density is that of the total free
// energy, c (ln(c / c_ref) - 1), plus this times c, so the logarithms of the
// state are taken once.
void balance_offsets(const Input& in, const RealArray& reference, double offsets[4]);

// The densities of F and of D at the points first .. first + count - 1 (of
// `points`, spacing dx) into f_density[b] and d_density[b]; the densities of
// the total free energy of species k are at total_density[(k - 1) * stride + b].
// A species below 1e-15 adds nothing to F, a free species that is not
// positive nothing to D.
void model_balance_block(const Input& in, double dx, std::int64_t points, const RealArray& totals,
                         const RealArray& species, const double offsets[4],
                         const double* total_density, std::int64_t stride, std::int64_t first,
                         std::int64_t count, double* f_density, double* d_density);

// The balance since time zero, extended state by state in state order: the
// running sums are plain values, so that a saved run resumes them exactly.
// The dissipated energy is the stepper's own time integral of D where the
// stepper integrates it (the implicit integrator's quadrature, exact to its
// tolerances whatever the sampling), else the integral of D over the states
// (every step of the explicit step). The integral over the states is kept
// in either case: with the stepper's it shows what sampling would cost.
struct ModelBalanceAccount {
    double initial_free_energy = 0.0;
    double free_energy = 0.0;       // of the last state entered
    RunningArea dissipation_area;   // time integral of D over the states since time zero
    double integrated = 0.0;        // the stepper's time integral of D, when by_stepper
    bool by_stepper = false;
    double t = 0.0;                 // time of the last state entered

    // `integrals` those the stepper carried with the state (count 0: none).
    void extend(double t_n, const ModelBalanceState& state, const StepperIntegrals& integrals);
    double released() const { return initial_free_energy - free_energy; }
    double dissipated() const { return by_stepper ? integrated : sampled_dissipated(); }
    double sampled_dissipated() const { return dissipation_area.area(t); }
    // (released - dissipated) / released; 0 while nothing is released.
    double residual() const { return relative_residual(dissipated()); }
    // The same with the integral over the states.
    double sampled_residual() const { return relative_residual(sampled_dissipated()); }

private:
    double relative_residual(double dissipated_energy) const;
};

// The balance at one time, for the record of the run.
struct ModelBalanceSample {
    double t = 0.0;
    double released = 0.0;
    double dissipated = 0.0;
    double residual = 0.0;
};

}  // namespace gradbind
