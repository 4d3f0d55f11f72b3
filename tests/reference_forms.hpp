#pragma once
// Whole-grid forms of quantities the program takes a block of points at a
// time, kept as references that the tests (and the benchmarks) compare the
// block kernels against: the mass-action rates and affinities of every grid
// point, the mean of a row, and the free energies and dual potentials of a
// state integrated in one call.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "chemotaxis_tools.hpp"
#include "diffusion.hpp"
#include "field_array.hpp"
#include "functions.hpp"
#include "init_cond.hpp"
#include "input.hpp"
#include "reaction.hpp"

namespace gradbind {

// Mean of values(row, 1 .. count), summed in ascending order.
inline double average(int row, std::int64_t count, const RealArray& values)
{
    double sum = 0.0;
    for (std::int64_t p = 1; p <= count; ++p) sum = sum + values(row, p);
    return sum / static_cast<double>(count);
}

// The rates of every reaction at every grid point.
struct ReactionRates {
    RealArray kf, kb;   // (nrxn, l+1) forward and backward rates
    RealArray re;       // (nrxn, l+1) activity factor
    RealArray net;      // (nrxn, l+1) net rate
    RealArray arxn;     // (nrxn, l+1) ln(kb / kf)
    RealArray k_ratio;  // (nrxn, l+1) kb / kf
};

inline void allocate_rates(const Input& in, ReactionRates& rates)
{
    const int points = in.l + 1;
    for (RealArray* a : {&rates.kf, &rates.kb, &rates.re, &rates.net, &rates.arxn, &rates.k_ratio}) {
        a->create("rates", in.nrxn, points);
    }
}

// Mass-action forward and backward rates of reaction i at grid point j:
// k1(i) (k2(i)) times each reactant (product) raised to the magnitude of its
// stoichiometric coefficient, in species order.
inline double forward_rate(const Input& in, int i, const RealArray& concs, std::int64_t j)
{
    double kf = in.k1(i);
    for (int k = 1; k <= in.nr(i); ++k) kf = real_power(concs(k, j), std::fabs(in.nu(i, k))) * kf;
    return kf;
}
inline double backward_rate(const Input& in, int i, const RealArray& concs, std::int64_t j)
{
    double kb = in.k2(i);
    for (int k = in.nr(i) + 1; k <= in.nr(i) + in.np(i); ++k) {
        kb = real_power(concs(k, j), std::fabs(in.nu(i, k))) * kb;
    }
    return kb;
}

// Mass-action rates of the species; with mode 1 also the activity factor
// ke(i,1) + ke(i,2) c(ns) and the net rate.
inline void knet(int mode, const Input& in, const RealArray& concs, const RealArray& ke,
                 ReactionRates& rx)
{
    for (int i = 1; i <= in.nrxn; ++i) {
        for (int j = 1; j <= in.l + 1; ++j) {
            rx.kf(i, j) = forward_rate(in, i, concs, j);
            rx.kb(i, j) = backward_rate(in, i, concs, j);
            if (mode == 1) {
                rx.re(i, j) = ke(i, 1) + ke(i, 2) * concs(in.ns, j);
                rx.net(i, j) = (rx.kf(i, j) - rx.kb(i, j)) * rx.re(i, j);
            }
        }
    }
}

// k_ratio = kb / kf (0 unless kf > 1e-20) and arxn = ln(k_ratio) (0 unless k_ratio > 1e-20).
inline void a_rxn(const Input& in, ReactionRates& rx)
{
    for (int i = 1; i <= in.nrxn; ++i) {
        for (int j = 1; j <= in.l + 1; ++j) {
            rx.k_ratio(i, j) = rate_ratio(rx.kf(i, j), rx.kb(i, j));
            rx.arxn(i, j) = affinity(rx.k_ratio(i, j));
        }
    }
}

// Integrates the density rows that `block(first, count, mu, density, stride)`
// gives for the `rows` rows of a grid of `points` points, a block at a time;
// returns the sum of the integrals in row order and with `potentials` keeps
// the potentials mu of every row and point.
template <class Block>
double sum_of_row_integrals(int rows, std::int64_t points, double width, RealArray* potentials,
                            Block block)
{
    RealArray mu("potentials", grid_block, rows), density("densities", grid_block, rows);
    RowIntegrals integrals;
    integrals.create(rows);
    integrals.start(points);
    for (std::int64_t first = 1; first <= points; first += grid_block) {
        const std::int64_t count = std::min(grid_block, points - first + 1);
        block(first, count, &mu.flat(1), &density.flat(1), grid_block);
        integrals.add(0, rows, &density.flat(1), grid_block, first, count);
        if (potentials != nullptr) {
            for (int k = 1; k <= rows; ++k) {
                for (std::int64_t b = 0; b < count; ++b) (*potentials)(k, first + b) = mu(b + 1, k);
            }
        }
    }
    double total = 0.0;
    for (int k = 0; k < rows; ++k) total = integrals.area(k, width) + total;
    return total;
}

// Transport free energy of the species, the integral of c ln(c / mean);
// with `mu_trans` also the potentials of every species and point.
inline double diff_helmholtz(const Input& in, const RealArray& concs, const RealArray& mean,
                             RealArray* mu_trans = nullptr)
{
    return sum_of_row_integrals(in.ns, in.l + 1, in.width, mu_trans,
                                [&](std::int64_t first, std::int64_t count, double* mu,
                                    double* density, std::int64_t stride) {
                                    diff_helmholtz_block(in, concs, mean, first, count, mu,
                                                         density, stride);
                                });
}

// Diffusive dual potential, the integral of dpsi; with `dpsi` (one row) also the density.
inline double diff_dual(const Input& in, const RealArray& concs, RealArray* dpsi = nullptr)
{
    const Grid grid = grid_of(in);
    return sum_of_row_integrals(1, in.l + 1, in.width, dpsi,
                                [&](std::int64_t first, std::int64_t count, double* mu,
                                    double* density, std::int64_t) {
                                    diff_dual_block(in, grid, concs, first, count, density);
                                    std::copy(density, density + count, mu);
                                });
}

// Reaction dual potential of reaction 1, the integral of rpsi; with `rpsi`
// (one row) also the density.
inline double rxn_dual(const Input& in, const RealArray& ke, const RealArray& concs,
                       RealArray* rpsi = nullptr)
{
    return sum_of_row_integrals(1, in.l + 1, in.width, rpsi,
                                [&](std::int64_t first, std::int64_t count, double* mu,
                                    double* density, std::int64_t) {
                                    rxn_dual_block(in, ke, concs, first, count, density);
                                    std::copy(density, density + count, mu);
                                });
}

// Chemical free energy: the sum over species of the integral of (mu_chem - 1) c.
inline double rxn_helmholtz(const Input& in, const RealArray& concs, const RealArray& mu_chem)
{
    return sum_of_row_integrals(in.ns, in.l + 1, in.width, nullptr,
                                [&](std::int64_t first, std::int64_t count, double*,
                                    double* density, std::int64_t stride) {
                                    rxn_helmholtz_block(in, concs, mu_chem, first, count,
                                                        density, stride);
                                });
}

// Total free energy of the species, the integral of c (ln(c / eqc) - 1);
// with `mu_tot` also the potentials of every species and point.
inline double total_helmholtz(const Input& in, const RealArray& concs, const RealArray& eqc,
                              RealArray* mu_tot = nullptr)
{
    return sum_of_row_integrals(in.ns, in.l + 1, in.width, mu_tot,
                                [&](std::int64_t first, std::int64_t count, double* mu,
                                    double* density, std::int64_t stride) {
                                    total_helmholtz_block(in, concs, eqc, first, count, mu,
                                                          density, stride);
                                });
}

}  // namespace gradbind
