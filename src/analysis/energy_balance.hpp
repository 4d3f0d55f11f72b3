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
//
// With reservoir ends the totals flow in and out through the ends, and with
// them free energy. At equilibrium dF = ln P dPt + ln L dLt (mu_PL = mu_P +
// mu_L, mu_PL2 = mu_PL + mu_L), and the transport law dPt/dt = -dJ_P/dx
// with J_P = -D_P xi1 dP/dx (Pt = P xi1, and the same for L with xi2) gives
//   dF/dt = -D + E,   E = sum over the totals of mu(0) j(0) + mu(width) j(width),
// mu = ln P or ln L at the end and j the flux into the domain there. So
// F(0) - F(t) plus the energy exchanged, the time integral of E, equals
// the dissipated energy.
//
// The step moves an interior point by the fluxes across the two intervals
// beside it, F(j+1/2) = -D_P (xi1(j) + xi1(j+1))/2 (P(j+1) - P(j)) / dx (its
// diffusion and binding increments together), and a reservoir end point
// does not move. Summed by parts, the rate of change of sum_j mu(j) c(j) dx
// over the grid is then exactly -D_h + E_h with
//   D_h = sum over the intervals of -F(j+1/2) (mu(j+1) - mu(j)) >= 0,
//   E_h = mu(1) F(3/2) - mu(l+1) F(l+1/2):
// the flux across the first and the last interval is what the reservoirs
// deliver, a second-order value of the flux at the end (its gradient is 0
// there, as the end value does not change). With reservoir ends D is taken
// in this form, a second-order value of the integral above that stays
// finite at an end that holds a vanishing concentration (a sink), where
// the point form of D grows without bound as the end value falls. F keeps
// its quadrature, whose difference from the sum is O(dx^2).

#include <cstdint>

#include "functions.hpp"
#include "input.hpp"
#include "state.hpp"

namespace gradbind {

// F and D of one state, and E (0 with closed ends).
struct ModelBalanceState {
    double free_energy = 0.0;
    double dissipation_rate = 0.0;
    double exchange_rate = 0.0;
};

// The balance of a state between reservoir ends: the flux of each total
// into the domain through x = 0 and x = width (F(3/2) and -F(l+1/2)), the
// free energy they bring in per unit time, E_h, and the dissipation rate
// D_h.
struct EndExchange {
    double flux[2][2] = {{0.0, 0.0}, {0.0, 0.0}};  // [total P, total L][x = 0, x = width]
    double rate = 0.0;                             // E_h
    double dissipation_rate = 0.0;                 // D_h
};

// That balance from the species of a state on the grid of `points` points,
// spacing dx. An interval with a free species that is not positive at
// either end adds nothing to D_h, an end point where it is not positive
// nothing to E_h (the potential is not defined there).
EndExchange end_exchange(const Input& in, double dx, std::int64_t points, const RealArray& species);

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
// The dissipated energy, and with reservoir ends the exchanged one, is the
// stepper's own time integral of D (and E) where the stepper integrates it
// (the implicit integrator's quadratures, exact to its tolerances whatever
// the sampling), else the integral of D (and E) over the states (every step
// of the explicit step). The integrals over the states are kept in either
// case: with the stepper's they show what sampling would cost.
struct ModelBalanceAccount {
    double initial_free_energy = 0.0;
    double free_energy = 0.0;       // of the last state entered
    RunningArea dissipation_area;   // time integral of D over the states since time zero
    RunningArea exchange_area;      // time integral of E over the states since time zero
    StepperIntegrals integrated;    // the stepper's time integrals of D (and E) of the last state
    double t = 0.0;                 // time of the last state entered

    // `integrals` those the stepper carried with the state (count 0: none).
    void extend(double t_n, const ModelBalanceState& state, const StepperIntegrals& integrals);
    double released() const { return initial_free_energy - free_energy; }
    bool by_stepper() const { return integrated.count > 0; }
    double dissipated() const { return by_stepper() ? integrated.value[0] : sampled_dissipated(); }
    double exchanged() const { return integrated.count > 1 ? integrated.value[1] : sampled_exchanged(); }
    double sampled_dissipated() const { return dissipation_area.area(t); }
    double sampled_exchanged() const { return exchange_area.area(t); }
    // (released + exchanged - dissipated) / (released + exchanged); 0 while
    // that sum is 0.
    double residual() const { return relative_residual(dissipated(), exchanged()); }
    // The same with the integrals over the states.
    double sampled_residual() const { return relative_residual(sampled_dissipated(), sampled_exchanged()); }

private:
    double relative_residual(double dissipated_energy, double exchanged_energy) const;
};

// The balance at one time, for the record of the run.
struct ModelBalanceSample {
    double t = 0.0;
    double released = 0.0;
    double dissipated = 0.0;
    double residual = 0.0;
    double exchanged = 0.0;
};

}  // namespace gradbind
