/*
 * Evaluates the reaction side of the energetics over blocks of consecutive grid points. Rates are
 * built up species by species in local arrays, turned into ratios and logarithms, and combined
 * into one density per point. The public block functions forward to vectorised versions.
 */
#include "reaction.hpp"

#include <cmath>

#include "natural_log.hpp"
#include "vector_clones.hpp"

namespace gradbind {

namespace {

// rxn_dual_block, built for each vector width.
GRADBIND_VECTOR_CLONES void rxn_dual_block_lanes(const Input& in, const RealArray& ke, const RealArray& concs,
                    std::int64_t first, std::int64_t count, double* rpsi)
{
    const std::int64_t ns = in.ns;
    // The scratch arrays hold grid_block points, so count must not exceed that.
    double kf[grid_block], kb[grid_block], net[grid_block], ratio[grid_block];
    for (std::int64_t b = 0; b < count; ++b) kf[b] = in.k1(1), kb[b] = in.k2(1);
    // The first nr(1) species multiply the forward rate, the np(1) after them the backward rate.
    for (int k = 1; k <= in.nr(1) + in.np(1); ++k) {
        const double exponent = std::fabs(in.nu(1, k));
        const double* c = &concs(k, first);
        double* rate = k <= in.nr(1) ? kf : kb;
        if (exponent == 1.0) {
            // Values of one species lie ns apart, because the rows of a point are stored together.
            // Exponent 1 avoids pow, and exponent 0 leaves the rate unchanged.
            for (std::int64_t b = 0; b < count; ++b) rate[b] = c[b * ns] * rate[b];
        } else if (exponent != 0.0) {
            for (std::int64_t b = 0; b < count; ++b) rate[b] = std::pow(c[b * ns], exponent) * rate[b];
        }
    }
    const double* last_species = &concs(in.ns, first);
    for (std::int64_t b = 0; b < count; ++b) {
        net[b] = (kf[b] - kb[b]) * (ke(1, 1) + ke(1, 2) * last_species[b * ns]);
        ratio[b] = rate_ratio(kf[b], kb[b]);
    }
    affinities(ratio, count, rpsi);
    // rpsi holds ln(kb / kf) on entry. With kf = 2, kb = 1 and an activity factor of 1, net is 1
    // and the result is -(-0.693 * 0.5) = 0.347.
    for (std::int64_t b = 0; b < count; ++b) rpsi[b] = -(rpsi[b] * (net[b] * 0.5));
}

}  // namespace

void affinities(const double* k_ratio, std::int64_t count, double* arxn)
{
    // The logarithms of the whole block at once, of 1 where the ratio is
    // not above 1e-20 (the affinity is 0 there).
    for (std::int64_t b = 0; b < count; ++b) arxn[b] = k_ratio[b] > 1e-20 ? k_ratio[b] : 1.0;
    // Works in place; the ratios stay in k_ratio, which the next loop reads again, so arxn must
    // not overlap it.
    natural_log(arxn, arxn, count);
    for (std::int64_t b = 0; b < count; ++b) arxn[b] = k_ratio[b] > 1e-20 ? arxn[b] : 0.0;
}

void rxn_dual_block(const Input& in, const RealArray& ke, const RealArray& concs,
                    std::int64_t first, std::int64_t count, double* rpsi)
{
    rxn_dual_block_lanes(in, ke, concs, first, count, rpsi);
}

void rxn_chempotl(const Input& in, const RealArray& mean, const RealArray& eqc,
                  RealArray& mu_chem)
{
    // The cutoff keeps the logarithm away from zero and negative means.
    for (int k = 1; k <= in.ns; ++k) mu_chem(k) = mean(k) < 1e-15 ? 0.0 : std::log(mean(k) / eqc(k));
}

namespace {

// rxn_helmholtz_block, built for each vector width.
GRADBIND_VECTOR_CLONES void rxn_helmholtz_block_lanes(const Input& in, const RealArray& concs, const RealArray& mu_chem,
                         std::int64_t first, std::int64_t count, double* density,
                         std::int64_t stride)
{
    const std::int64_t ns = in.ns;
    for (int k = 1; k <= in.ns; ++k) {
        const double* c = &concs(k, first);
        // At the reference equilibrium mu_chem is 0, so the density there is -c.
        const double factor = mu_chem(k) - 1.0;
        double* out = density + (k - 1) * stride;
        for (std::int64_t b = 0; b < count; ++b) out[b] = factor * c[b * ns];
    }
}

}  // namespace

void rxn_helmholtz_block(const Input& in, const RealArray& concs, const RealArray& mu_chem,
                         std::int64_t first, std::int64_t count, double* density,
                         std::int64_t stride)
{
    rxn_helmholtz_block_lanes(in, concs, mu_chem, first, count, density, stride);
}

}  // namespace gradbind
