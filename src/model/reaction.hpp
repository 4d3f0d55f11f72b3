#pragma once
// The binding reactions as mass-action rates on the grid, and the chemical
// side of the energy balance: chemical potentials against the reference
// equilibrium, the chemical free energy and its release, the affinities and
// the reaction dual potential. The rates do not advance the concentrations,
// which follow local equilibrium; they feed the energetics.

#include <cmath>
#include <cstdint>

#include "chemotaxis_tools.hpp"
#include "diffusion.hpp"
#include "field_array.hpp"
#include "functions.hpp"
#include "state.hpp"
#include "input.hpp"

namespace gradbind {

struct Reaction {
    RealArray ke;                // (nrxn, 2) activity factor ke(i,1) + ke(i,2) c(ns)
};

// kb / kf, 0 unless kf > 1e-20; its logarithm, 0 unless the ratio exceeds 1e-20.
inline double rate_ratio(double kf, double kb)
{
    const double ratio = kb / kf;  // taken in any case, so that a loop of them vectorises
    return kf > 1e-20 ? ratio : 0.0;
}
inline double affinity(double k_ratio) { return k_ratio > 1e-20 ? std::log(k_ratio) : 0.0; }
// affinity(k_ratio[b]) into arxn[b] for b < count, the same
// values bit for bit.
void affinities(const double* k_ratio, std::int64_t count, double* arxn);

// The dual-potential density rpsi = -arxn net / 2 of reaction 1 (the one
// the series show) at the grid points first .. first + count - 1 into
// rpsi[b], from the rates of the species there.
void rxn_dual_block(const Input& in, const RealArray& ke, const RealArray& concs,
                    std::int64_t first, std::int64_t count, double* rpsi);

// mu_chem(k) = ln(mean(k) / eqc(k)), 0 for a mean below 1e-15.
void rxn_chempotl(const Input& in, const RealArray& mean, const RealArray& eqc,
                  RealArray& mu_chem);

// The chemical free-energy densities (mu_chem(k) - 1) c of every species at
// the points of a block, row k at density[(k - 1) * stride + b].
void rxn_helmholtz_block(const Input& in, const RealArray& concs, const RealArray& mu_chem,
                         std::int64_t first, std::int64_t count, double* density,
                         std::int64_t stride);

}  // namespace gradbind
