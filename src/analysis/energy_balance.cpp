#include "energy_balance.hpp"

#include <cmath>

#include "vector_clones.hpp"

namespace gradbind {

namespace {

// c (ln c - 1 + mu0), 0 for a concentration that is not positive.
inline double free_energy_density(double c, double mu0)
{
    const double logc = std::log(c > 0.0 ? c : 1.0);
    return c > 0.0 ? c * ((logc - 1.0) + mu0) : 0.0;
}

// D_k c_t (dc/dx / c)^2 of one free species, 0 where it is not positive.
inline double force_density(double dk, double total, double c, double gradient)
{
    const double force = gradient / (c > 0.0 ? c : 1.0);
    return c > 0.0 ? dk * total * (force * force) : 0.0;
}

// dc/dx at point j of `points` from the row at stride ns: central inside,
// second-order one-sided at the ends (first order on a grid of two points).
inline double gradient_at(const double* c, std::int64_t ns, std::int64_t j, std::int64_t points,
                          double inv_dx)
{
    const double* at = c + (j - 1) * ns;
    if (points < 3) return deriv1_c1(inv_dx, c[ns], c[0]);
    if (j == 1) return deriv1_f2(inv_dx, at[0], at[ns], at[2 * ns]);
    if (j == points) return deriv1_b2(inv_dx, at[0], at[-ns], at[-2 * ns]);
    return deriv1_c2(inv_dx, at[ns], at[-ns]);
}

GRADBIND_VECTOR_CLONES void model_balance_lanes(const Input& in, double dx, std::int64_t points,
                                                const RealArray& totals, const RealArray& species,
                                                std::int64_t first, std::int64_t count,
                                                double* f_density, double* d_density)
{
    const std::int64_t ns = in.ns, ncq = in.ncq;
    const int bound = in.nrxn == 2 && in.ns >= 4 ? 4 : 3;
    const double mu0[4] = {0.0, 0.0, std::log(in.kd(1)),
                           bound == 4 ? std::log(in.kd(1) * in.kd(2)) : 0.0};
    for (std::int64_t b = 0; b < count; ++b) f_density[b] = 0.0;
    for (int k = 1; k <= bound; ++k) {
        const double* c = &species(k, first);
        const double mu = mu0[k - 1];
        for (std::int64_t b = 0; b < count; ++b) {
            f_density[b] = f_density[b] + free_energy_density(c[b * ns], mu);
        }
    }
    const double inv_dx = 1.0 / dx, dp = in.dc(1), dl = in.dc(2);
    const double* p = &species(1, 1);
    const double* l = &species(2, 1);
    const double* pt = &totals(1, first);
    const double* lt = &totals(2, first);
    for (std::int64_t b = 0; b < count; ++b) {
        const std::int64_t j = first + b;
        const double* pj = p + (j - 1) * ns;
        const double* lj = l + (j - 1) * ns;
        d_density[b] = force_density(dp, pt[b * ncq], pj[0], gradient_at(p, ns, j, points, inv_dx)) +
                       force_density(dl, lt[b * ncq], lj[0], gradient_at(l, ns, j, points, inv_dx));
    }
}

}  // namespace

void model_balance_block(const Input& in, double dx, std::int64_t points, const RealArray& totals,
                         const RealArray& species, std::int64_t first, std::int64_t count,
                         double* f_density, double* d_density)
{
    model_balance_lanes(in, dx, points, totals, species, first, count, f_density, d_density);
}

void ModelBalanceAccount::extend(double t_n, const ModelBalanceState& state)
{
    if (dissipation_area.count() == 0) initial_free_energy = state.free_energy;
    free_energy = state.free_energy;
    dissipation_area.push(state.dissipation_rate);
    t = t_n;
}

double ModelBalanceAccount::residual() const
{
    const double released_energy = released();
    return released_energy != 0.0 ? (released_energy - dissipated()) / released_energy : 0.0;
}

}  // namespace gradbind
