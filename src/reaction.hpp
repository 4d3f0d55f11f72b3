#pragma once
// The binding reactions as mass-action rates on the grid, and the chemical
// side of the energy balance: chemical potentials against the reference
// equilibrium, the chemical free energy and its release, the affinities and
// the reaction dual potential. The rates do not advance the concentrations,
// which follow local equilibrium; they feed the energetics.

#include <cstdint>

#include "chemotaxis_tools.hpp"
#include "diffusion.hpp"
#include "field_array.hpp"
#include "functions.hpp"
#include "init_cond.hpp"
#include "input.hpp"

namespace gradbind {

struct Reaction {
    RealArray ke;                // (nrxn, 2) activity factor ke(i,1) + ke(i,2) c(ns)
    RealArray kf, kb;            // (nrxn, l+1) forward and backward rates
    RealArray re;                // (nrxn, l+1) activity factor
    RealArray net;               // (nrxn, l+1) net rate
    RealArray arxn;              // (nrxn, l+1) ln(kb / kf)
    RealArray k_ratio;           // (nrxn, l+1) kb / kf
    RealArray rpsi;              // (nrxn, l+1) reaction dual-potential density
    RecentSeries dualr;          // reaction dual potential of each reaction, recent states
    RealArray mu_chem;           // (ns) ln(grid mean / reference)
    RecentSeries he_chem;        // chemical free energy of the recent states
    RecentSeries he_derivr;      // its time derivative
    RunningArea he_derivr_area;  // time integral of he_derivr since time zero
    double e2_rxn = 0.0;         // chemical free energy released since time zero
};

// Creates kf, kb, re, net, arxn and k_ratio.
void allocate_rxn(const Input& in, Reaction& rx);

// Mass-action rates of the current species; with mode 1 also re and net.
void knet(int mode, const Input& in, const InitCond& ic, Reaction& rx);

// k_ratio = kb / kf (0 unless kf > 1e-20) and arxn = ln(k_ratio) (0 unless k_ratio > 1e-20).
void a_rxn(const Input& in, Reaction& rx);

// rpsi = -arxn net / 2 and dualr(k, step) its integral over the domain.
void rxn_dual(std::int64_t step, const Input& in, const InitCond& ic, Reaction& rx);

// conc_avg and mu_chem(k) = ln(conc_avg(k) / eqc(k)), 0 for a mean below 1e-15.
void rxn_chempotl(const Input& in, const InitCond& ic, const ChemotaxisTools& ct, Diffusion& d,
                  Reaction& rx);

// he_chem(step) = sum over species of (mu_chem - 1) times the integral of c.
void rxn_helmholtz(std::int64_t step, const Input& in, const InitCond& ic, ChemotaxisTools& ct,
                   Reaction& rx);

// he_derivr at the state and e2_rxn, the chemical free energy released.
void rxn_derivhelm(std::int64_t step, double time, const Input& in, Reaction& rx);

}  // namespace gradbind
