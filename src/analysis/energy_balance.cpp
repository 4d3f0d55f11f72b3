/*
 * Evaluates the densities of free energy and dissipation of a state block by block, and keeps the
 * balance of released, exchanged and dissipated energy over a run. balance_offsets yields one
 * constant per species, which model_balance_block needs to turn the total free energy densities it
 * is handed into those of F. For reservoir ends, end_exchange works on the intervals between grid
 * points and gives the end fluxes, E_h and D_h from the same interval fluxes. ModelBalanceAccount
 * takes the rates state by state and compares the sums.
 */
#include "energy_balance.hpp"

#include <cmath>

#include "dissipation_rate.hpp"
#include "vector_clones.hpp"

namespace gradbind {

namespace {

// The central differences read one grid point to either side of the block, so the species must be
// filled beyond first .. first + count - 1 before a block is evaluated.
GRADBIND_VECTOR_CLONES void model_balance_lanes(const Input& in, double dx, std::int64_t points,
                                                const RealArray& totals, const RealArray& species,
                                                const double* offsets, const double* total_density,
                                                std::int64_t stride, std::int64_t first,
                                                std::int64_t count, double* f_density,
                                                double* d_density)
{
    const std::int64_t ns = in.ns, ncq = in.ncq;
    for (std::int64_t b = 0; b < count; ++b) f_density[b] = 0.0;
    for (int k = 1; k <= balance_species(in); ++k) {
        const double* c = &species(k, first);
        const double* total = total_density + (k - 1) * stride;
        const double offset = offsets[k - 1];
        for (std::int64_t b = 0; b < count; ++b) {
            const double term = total[b] + offset * c[b * ns];
            // The cutoff drops the whole term, the total density as well as the offset part; the
            // selection form keeps the loop free of branches.
            f_density[b] = f_density[b] + (c[b * ns] < 1e-15 ? 0.0 : term);
        }
    }
    // Central differences inside, a loop without branches; the end points
    // of the grid that fall into the block after it.
    const double inv_dx = 1.0 / dx, dp = in.dc(1), dl = in.dc(2);
    const double* p = &species(1, first);
    const double* l = &species(2, first);
    const double* pt = &totals(1, first);
    const double* lt = &totals(2, first);
    // Only a block that touches a grid end gives up that point, since a neighbour would lie
    // outside the arrays. With 101 points, first = 1 and count = 50 covers points 2 to 50 here,
    // first = 51 and count = 51 covers 51 to 100.
    const std::int64_t from = first == 1 ? 1 : 0;
    const std::int64_t to = first + count - 1 == points ? count - 1 : count;
    for (std::int64_t b = from; b < to; ++b) {
        const double gp = deriv1_c2(inv_dx, p[(b + 1) * ns], p[(b - 1) * ns]);
        const double gl = deriv1_c2(inv_dx, l[(b + 1) * ns], l[(b - 1) * ns]);
        d_density[b] = force_density(dp, pt[b * ncq], p[b * ns], gp) +
                       force_density(dl, lt[b * ncq], l[b * ns], gl);
    }
    // end_gradient is given the grid index j, so these rows start at point 1 and not at the block.
    const double* p_row = &species(1, 1);
    const double* l_row = &species(2, 1);
    for (const std::int64_t j : {std::int64_t{1}, points}) {
        const std::int64_t b = j - first;
        if (b < 0 || b >= count) continue;
        d_density[b] =
            force_density(dp, pt[b * ncq], p[b * ns], end_gradient(p_row, ns, j, points, inv_dx)) +
            force_density(dl, lt[b * ncq], l[b * ns], end_gradient(l_row, ns, j, points, inv_dx));
    }
}

}  // namespace

// PL2 is counted only if there is a second reaction and a fourth species row; otherwise neither
// kd(2) nor row 4 is read for F.
int balance_species(const Input& in) { return in.nrxn == 2 && in.ns >= 4 ? 4 : 3; }

void balance_offsets(const Input& in, const RealArray& reference, double offsets[4])
{
    // Standard potentials against free P and free L: mu0_PL = ln K1,
    // mu0_PL2 = ln K1 K2, so that the equilibria of the reactions are
    // mu_P + mu_L = mu_PL and mu_PL + mu_L = mu_PL2.
    const double mu0[4] = {0.0, 0.0, std::log(in.kd(1)),
                           balance_species(in) == 4 ? std::log(in.kd(1) * in.kd(2)) : 0.0};
    // All four offsets are written; with three species the last is 0 and reference(4) is not
    // touched.
    for (int k = 1; k <= 4; ++k) {
        offsets[k - 1] = k <= balance_species(in) ? std::log(reference(k)) + mu0[k - 1] : 0.0;
    }
}

void model_balance_block(const Input& in, double dx, std::int64_t points, const RealArray& totals,
                         const RealArray& species, const double offsets[4],
                         const double* total_density, std::int64_t stride, std::int64_t first,
                         std::int64_t count, double* f_density, double* d_density)
{
    model_balance_lanes(in, dx, points, totals, species, offsets, total_density, stride, first,
                        count, f_density, d_density);
}

EndExchange end_exchange(const Input& in, double dx, std::int64_t points, const RealArray& species)
{
    EndExchange exchange;
    const double k_b1 = 1.0 / in.kd(1);
    // With one reaction the 0 removes the PL2 terms, so the same xi serves both cases. For K1 = 2,
    // K2 = 4, P = 1, L = 2 the sums are xi1 = 1 + 1 + 0.5 = 2.5 and xi2 = 1 + 0.5 + 0.5 = 2,
    // giving Pt = 2.5 and Lt = 4.
    const double k_b12 = in.nrxn == 2 ? k_b1 / in.kd(2) : 0.0;
    const double dc[2] = {in.dc(1), in.dc(2)};
    // The binding sum of each row: Pt = P xi1, Lt = L xi2.
    const auto xi = [&](int k, std::int64_t j) {
        const double p = species(1, j), l = species(2, j);
        return k == 0 ? 1.0 + l * k_b1 + l * l * k_b12 : 1.0 + p * k_b1 + 2.0 * p * l * k_b12;
    };
    for (int k = 0; k < 2; ++k) {
        double dissipation = 0.0;
        for (std::int64_t j = 1; j < points; ++j) {
            const double c = species(k + 1, j), c_next = species(k + 1, j + 1);
            const double flux = interval_flux(dc[k], xi(k, j), xi(k, j + 1), c, c_next, dx);
            if (j == 1) exchange.flux[k][0] = flux;
            // The sign turns so that a positive value means inflow at this end too. With two
            // points the single interval supplies both ends.
            if (j == points - 1) exchange.flux[k][1] = -flux;
            if (c > 0.0 && c_next > 0.0) dissipation = dissipation + interval_dissipation(flux, c, c_next);
        }
        exchange.dissipation_rate = exchange.dissipation_rate + dissipation;
        // Needs the end fluxes stored by the interval loop above. The logarithm is negative below
        // a concentration of 1, so inflow there counts as negative exchange.
        for (int e = 0; e < 2; ++e) {
            const double c_end = species(k + 1, e == 0 ? 1 : points);
            if (c_end > 0.0) exchange.rate = exchange.rate + std::log(c_end) * exchange.flux[k][e];
        }
    }
    return exchange;
}

void ModelBalanceAccount::extend(double t_n, const ModelBalanceState& state,
                                 const StepperIntegrals& integrals)
{
    // Tested before the pushes below, while the account still holds no state, so that the first
    // state entered sets the zero of the released energy.
    if (dissipation_area.count() == 0) initial_free_energy = state.free_energy;
    free_energy = state.free_energy;
    dissipation_area.push(state.dissipation_rate);
    exchange_area.push(state.exchange_rate);
    integrated = integrals;
    t = t_n;
}

double ModelBalanceAccount::relative_residual(double dissipated_energy, double exchanged_energy) const
{
    // Closed ends exchange nothing (+0.0), which leaves the sum the released energy.
    const double supplied = released() + exchanged_energy;
    // Released 2, exchanged 1 and dissipated 2.97 give 0.03 / 3 = 0.01. The guard avoids dividing
    // by zero at the first state, where nothing has been released yet.
    return supplied != 0.0 ? (supplied - dissipated_energy) / supplied : 0.0;
}

}  // namespace gradbind
