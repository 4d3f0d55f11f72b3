/*
 * Turns totals and species on the grid into binding equilibria, reaction quotients, mole
 * fractions, gradients, integrals and free-energy densities. The row functions walk a whole grid
 * and leave their results in ChemotaxisTools or a caller's array, while the block functions handle
 * a range of points so that a caller can work through the grid in pieces. Each block function
 * forwards to a local twin built for several vector widths. Grid points and rows count from 1,
 * whereas block buffers count from 0.
 */
#include "chemotaxis_tools.hpp"

#include <cmath>

#include "natural_log.hpp"
#include "vector_clones.hpp"

namespace gradbind {

void conc_twosite(double total_p, double total_l, double& l, double& pl2, double& pl, double& p,
                  const Input& in)
{
    const double k1 = in.kd(1), k2 = in.kd(2);
    // Free L solves L^3 + A L^2 + B L + C = 0; start from total L.
    const double a = k2 + (2.0 * total_p - total_l);
    // The cubic is the balance Lt = L + PL + 2 PL2 multiplied by D = K1 K2 + K2 L + L^2. With K1 =
    // K2 = 1, Pt = 3, Lt = 4 it gives A = 3, B = 0, C = -4 and the root L = 1, from which P = PL =
    // PL2 = 1.
    const double b = k2 * k1 + (k2 * total_p - k2 * total_l);
    const double c = -(k2 * (total_l * k1));
    double free_l = 0.0;
    // At L = total L the cubic equals Pt Lt (2 Lt + K2), which is not negative, and at L = 0 it is
    // C, not positive, so the root lies between 0 and the starting point.
    newtons_method(a, b, c, total_l, free_l);
    l = free_l;
    twosite_species(total_p, free_l, k1, k2, pl2, pl, p);
}

void qk_solve(const Input& in, const Grid& grid, const State& state, ChemotaxisTools& ct)
{
    const int points = grid.points;
    for (int i = 1; i <= in.nrxn; ++i) {
        for (int j = 1; j <= points; ++j) {
            double num = 1.0;
            for (int m = 1; m <= in.nr(i); ++m) {
                // The side of a species follows from its position relative to nr(i), not from the
                // sign of nu, hence the absolute value.
                num = num * real_power(state.species(m, j), std::fabs(in.nu(i, m)));
            }
            double den = 1.0;
            for (int m = in.nr(i) + 1; m <= in.ns; ++m) {
                den = den * real_power(state.species(m, j), std::fabs(in.nu(i, m)));
            }
            // A vanishing product side would make the quotient blow up, so Q and Q / kd are
            // reported as 0 there.
            ct.q(i, j) = den < 1e-15 ? 0.0 : num / den;
            ct.qk(i, j) = ct.q(i, j) / in.kd(i);
        }
    }
}

void mol_frac(int s, int c, const RealArray& species, const RealArray& totals, const Grid& grid,
              ChemotaxisTools& ct)
{
    // The arguments take the species first but chi takes the total first: mol_frac(3, 1, ...)
    // fills chi(1, 3, .).
    for (int j = 1; j <= grid.points; ++j) ct.chi(c, s, j) = ratio(species(s, j), totals(c, j));
}

void molfrac_onesite(const Grid& grid, const State& state, ChemotaxisTools& ct)
{
    const int points = grid.points;
    mol_frac(1, 1, state.species, state.totals, grid, ct);  // P in total P
    mol_frac(3, 1, state.species, state.totals, grid, ct);  // PL in total P
    for (int j = 1; j <= points; ++j) ct.chi(2, 1, j) = 0.0;  // total L holds no free P
    mol_frac(2, 2, state.species, state.totals, grid, ct);  // L in total L
    mol_frac(3, 2, state.species, state.totals, grid, ct);  // PL in total L
    for (int j = 1; j <= points; ++j) ct.chi(1, 2, j) = 0.0;  // total P holds no free L
}

void grad1(int n, const RealArray& f, RealArray& g, const Grid& grid)
{
    const int l = grid.intervals, last = grid.points;
    for (int k = 1; k <= n; ++k) {
        // The central difference needs a neighbour on both sides, so points 1 and l + 1 are left
        // to the one-sided forms, which read three points each.
        for (int i = 2; i <= l; ++i) g(k, i) = deriv1_c2(1.0 / grid.dx, f(k, i + 1), f(k, i - 1));
        g(k, 1) = deriv1_f2(1.0 / grid.dx, f(k, 1), f(k, 2), f(k, 3));
        g(k, last) = deriv1_b2(1.0 / grid.dx, f(k, last), f(k, last - 1), f(k, last - 2));
    }
}

void expand_array(const Input& in, const Grid& grid, const State& state, ChemotaxisTools& ct)
{
    const int points = grid.points;
    for (int k = 1; k <= in.ncq; ++k) {
        for (int j = 1; j <= points; ++j) ct.conctot(k, j) = state.totals(k, j);
    }
    // Species rows follow the totals: with ncq = 2, row 3 holds species 1.
    for (int k = in.ncq + 1; k <= ct.numtot; ++k) {
        for (int j = 1; j <= points; ++j) ct.conctot(k, j) = state.species(k - in.ncq, j);
    }
}

void mass_cq(const Input& in, const Grid& grid, const RealArray& conccq, double* mass)
{
    // mass is a plain array from 0, so total k lands in mass[k - 1].
    for (int k = 1; k <= in.ncq; ++k) mass[k - 1] = areasimp(0.0, grid.width, grid.points, conccq, k);
}

void eqm_cq(const Input& in, const Grid& grid, const RealArray& conccq, RealArray& eqc)
{
    for (int k = 1; k <= in.ncq; ++k) eqc(k) = areasimp(0.0, grid.width, grid.points, conccq, k) / grid.width;
}

double chemoshift_1(const RealArray& f, int r, const Grid& grid)
{
    const int points = grid.points;
    const RealArray& x = grid.x;
    const double area = areasimp(0.0, grid.width, points, f, r);
    // Leaves before the division by the area below.
    if (area == 0.0) return 0.0;
    // The first moment of the profile normalised to unit area.
    GridArea moment_1;
    for (int j = 1; j <= points; ++j) moment_1.add(x(j) * (f(r, j) / area), j, points);
    // With width 10 and a centre of mass at 6.5 the shift is 1.5; a flat profile gives 0.
    return moment_1.area(grid.width, points) - grid.width / 2.0;
}

namespace {

// grad1_block, built for each vector width.
GRADBIND_VECTOR_CLONES void grad1_block_lanes(const RealArray& f, int k, int l, double h, std::int64_t first,
                 std::int64_t count, double* g)
{
    // Neighbouring points of one row lie extent1 elements apart, because the row index runs
    // fastest.
    const std::int64_t rows = static_cast<std::int64_t>(f.extent1());
    const double* row = &f(k, 1);  // row[(j - 1) * rows] = f(k, j)
    const std::int64_t last = first + count - 1;
    const std::int64_t from = std::max<std::int64_t>(first, 2);
    // Clips the block to the interior points. With l = 100, a block of 37 points from 65 ends at
    // 101: the loop fills g[0 .. 35] and the backward form g[36].
    const std::int64_t to = std::min<std::int64_t>(last, l);
    for (std::int64_t j = from; j <= to; ++j) {
        // The neighbours f(k, j + 1) and f(k, j - 1) may lie outside the block, so f must hold the
        // full row, not just the block.
        g[j - first] = deriv1_c2(h, row[j * rows], row[(j - 2) * rows]);
    }
    if (first == 1) g[0] = deriv1_f2(h, f(k, 1), f(k, 2), f(k, 3));
    if (last == l + 1) g[count - 1] = deriv1_b2(h, f(k, l + 1), f(k, l), f(k, l - 1));
}

}  // namespace

void grad1_block(const RealArray& f, int k, int l, double h, std::int64_t first,
                 std::int64_t count, double* g)
{
    grad1_block_lanes(f, k, l, h, first, count, g);
}

namespace {

// log_ratio_row, built for each vector width.
GRADBIND_VECTOR_CLONES void log_ratio_row_lanes(const double* c, double reference, std::int64_t count, double* mu)
{
    // The logarithms of the whole row at once; where c is below 1e-15 the
    // potential is 0 and the ratio, never used, is replaced by 1.
    for (std::int64_t b = 0; b < count; ++b) mu[b] = c[b] < 1e-15 ? 1.0 : c[b] / reference;
    natural_log(mu, mu, count);
    // Tests c a second time after mu was overwritten, so mu must not share storage with c.
    for (std::int64_t b = 0; b < count; ++b) mu[b] = c[b] < 1e-15 ? 0.0 : mu[b];
}

}  // namespace

void log_ratio_row(const double* c, double reference, std::int64_t count, double* mu)
{
    log_ratio_row_lanes(c, reference, count, mu);
}

namespace {

// total_helmholtz_block, built for each vector width.
GRADBIND_VECTOR_CLONES void total_helmholtz_block_lanes(const Input& in, const RealArray& concs, const RealArray& eqc,
                           std::int64_t first, std::int64_t count, double* mu_tot,
                           double* density, std::int64_t stride)
{
    // The stride between points is ns, so concs must have exactly ns rows.
    const std::int64_t ns = in.ns;
    for (int k = 1; k <= in.ns; ++k) {
        const double* species = &concs(k, first);
        // Fixed buffer that makes the species contiguous for the logarithms; count must not exceed
        // grid_block.
        double c[grid_block];
        for (std::int64_t b = 0; b < count; ++b) c[b] = species[b * ns];
        double* mu = mu_tot + (k - 1) * stride;
        log_ratio_row(c, eqc(k), count, mu);
        double* out = density + (k - 1) * stride;
        // At the reference concentration mu is 0 and the density is -c, for example -2 at c = 2.
        // Below 1e-15 mu is also 0, so the density fades to zero with c.
        for (std::int64_t b = 0; b < count; ++b) out[b] = (mu[b] - 1.0) * c[b];
    }
}

}  // namespace

void total_helmholtz_block(const Input& in, const RealArray& concs, const RealArray& eqc,
                           std::int64_t first, std::int64_t count, double* mu_tot,
                           double* density, std::int64_t stride)
{
    total_helmholtz_block_lanes(in, concs, eqc, first, count, mu_tot, density, stride);
}

}  // namespace gradbind
