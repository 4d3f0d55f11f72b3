/*
 * Solves two-step binding at a single grid point and derives profile measures from the fields in
 * InitCond: quotients, mole fractions, gradients, masses, the shift and the total free energy.
 * Results stay in the shared ChemotaxisTools, where later calls read them. For the free energy of
 * one state the order is total_chempotl, total_helmholtz, then deriv_helmholtz, with eqc filled
 * beforehand.
 */
#include "chemotaxis_tools.hpp"

#include <cmath>

namespace gradbind {

// The cubic is total L = L + PL + 2 PL2 multiplied by D. With K1 = K2 = 1, total P = 1 and total L
// = 2 it reads L^3 + L^2 - 2 = 0, so L = 1, D = 3 and P, PL and PL2 are 1/3 each.
void conc_twosite(double total_p, double total_l, double& l, double& pl2, double& pl, double& p,
                  const Input& in)
{
    const double k1 = in.kd(1), k2 = in.kd(2);
    // Free L solves L^3 + A L^2 + B L + C = 0; start from total L.
    const double a = k2 + (2.0 * total_p - total_l);
    const double b = k2 * k1 + (k2 * total_p - k2 * total_l);
    const double c = -(k2 * (total_l * k1));
    double free_l = 0.0;
    // The cubic is not negative at total L and not positive at zero, so a root lies between them.
    newtons_method(a, b, c, total_l, free_l);
    l = free_l;
    // D / (K1 K2) is the factor by which total P exceeds free P.
    const double d = k2 * k1 + (free_l * free_l + free_l * k2);
    pl2 = free_l * free_l * total_p / d;
    pl = k2 * (total_p * free_l) / d;
    // Taking P as the remainder keeps the three forms summing to total P within rounding.
    p = (total_p - pl2) - pl;
}

void qk_solve(const Input& in, const InitCond& ic, ChemotaxisTools& ct)
{
    const int points = in.l + 1;
    for (int i = 1; i <= in.nrxn; ++i) {
        for (int j = 1; j <= points; ++j) {
            double num = 1.0;
            for (int m = 1; m <= in.nr(i); ++m) {
                num = num * real_power(ic.concs(m, j), std::fabs(in.nu(i, m)));
            }
            double den = 1.0;
            for (int m = in.nr(i) + 1; m <= in.ns; ++m) {
                den = den * real_power(ic.concs(m, j), std::fabs(in.nu(i, m)));
            }
            // A vanishing product side gives 0 instead of a division by zero, so 0 can also mean
            // that no complex is present.
            ct.q(i, j) = den < 1e-15 ? 0.0 : num / den;
            ct.qk(i, j) = ct.q(i, j) / in.kd(i);
        }
    }
}

void mol_frac(int s, int c, const RealArray& species, const RealArray& totals, const Input& in,
              ChemotaxisTools& ct)
{
    for (int j = 1; j <= in.l + 1; ++j) ct.chi(c, s, j) = ratio(species(s, j), totals(c, j));
}

void molfrac_onesite(const Input& in, const InitCond& ic, ChemotaxisTools& ct)
{
    const int points = in.l + 1;
    mol_frac(1, 1, ic.concs, ic.conccq, in, ct);  // P in total P
    mol_frac(3, 1, ic.concs, ic.conccq, in, ct);  // PL in total P
    for (int j = 1; j <= points; ++j) ct.chi(2, 1, j) = 0.0;  // total L holds no free P
    mol_frac(2, 2, ic.concs, ic.conccq, in, ct);  // L in total L
    mol_frac(3, 2, ic.concs, ic.conccq, in, ct);  // PL in total L
    for (int j = 1; j <= points; ++j) ct.chi(1, 2, j) = 0.0;  // total P holds no free L
}

// Needs at least three points per row, and g must not be f: each central difference reads a
// neighbour that would already be overwritten.
void grad1(int n, const RealArray& f, RealArray& g, const Input& in)
{
    const int l = in.l;
    for (int k = 1; k <= n; ++k) {
        for (int i = 2; i <= l; ++i) g(k, i) = deriv1_c2(1.0 / in.dx, f(k, i + 1), f(k, i - 1));
        g(k, 1) = deriv1_f2(1.0 / in.dx, f(k, 1), f(k, 2), f(k, 3));
        g(k, l + 1) = deriv1_b2(1.0 / in.dx, f(k, l + 1), f(k, l), f(k, l - 1));
    }
}

void expand_array(double t, const Input& in, const InitCond& ic, ChemotaxisTools& ct)
{
    const int points = in.l + 1;
    // The first call must pass exactly 0, since numtot and the array are set here; a repeated time
    // zero reuses the array.
    if (t == 0.0) {
        ct.numtot = in.ns + in.ncq;
        if (!ct.conctot.exists()) ct.conctot.create("conctot", ct.numtot, points);
    }
    for (int k = 1; k <= in.ncq; ++k) {
        for (int j = 1; j <= points; ++j) ct.conctot(k, j) = ic.conccq(k, j);
    }
    // With two totals and three species, rows 3 to 5 take species 1 to 3.
    for (int k = in.ncq + 1; k <= ct.numtot; ++k) {
        for (int j = 1; j <= points; ++j) ct.conctot(k, j) = ic.concs(k - in.ncq, j);
    }
}

void mass_cq(const Input& in, const InitCond& ic, ChemotaxisTools& ct)
{
    for (int k = 1; k <= in.ncq; ++k) {
        ct.mass_veccq(k) = areasimp(0.0, in.width, in.l + 1, ic.conccq, k);
    }
}

void eqm_cq(const Input& in, const InitCond& ic, ChemotaxisTools& ct)
{
    mass_cq(in, ic, ct);
    for (int k = 1; k <= in.ncq; ++k) ct.eqc(k) = ct.mass_veccq(k) / in.width;
}

void chemoshift_1(const RealArray& f, int r, const Input& in, const InitCond& ic, Functions& fn,
                  ChemotaxisTools& ct)
{
    const int points = in.l + 1;
    // Tested before normalising, which would divide by this area; moment_1 and y keep their
    // earlier values on this path.
    if (areasimp(0.0, in.width, points, f, r) == 0.0) {
        ct.shift = 0.0;
        return;
    }
    normalize_area(0.0, in.width, points, f, r, fn.conc_norm);
    for (int j = 1; j <= points; ++j) ct.y(1, j) = ic.x(j) * fn.conc_norm(r, j);
    ct.moment_1 = areasimp(0.0, in.width, points, ct.y, 1);
    // Positive towards x = width: a centre at 6 in a width of 10 gives 1.
    ct.shift = ct.moment_1 - in.width / 2.0;
}

void total_chempotl(const Input& in, const InitCond& ic, ChemotaxisTools& ct)
{
    for (int k = 1; k <= in.ns; ++k) {
        for (int j = 1; j <= in.l + 1; ++j) {
            const double c = ic.concs(k, j);
            // The cutoff avoids log(0); the energy integrand c (mu - 1) then is just -c, which is
            // negligible.
            ct.mu_tot(k, j) = c < 1e-15 ? 0.0 : std::log(c / ct.eqc(k));
        }
    }
}

void total_helmholtz(std::int64_t n, const Input& in, const InitCond& ic, ChemotaxisTools& ct)
{
    ct.he_tot(n) = 0.0;
    for (int k = 1; k <= in.ns; ++k) {
        for (int j = 1; j <= in.l + 1; ++j) {
            // The -1 makes mu_tot the derivative of this density with respect to c.
            ct.he_sum(k, j) = (ct.mu_tot(k, j) - 1.0) * ic.concs(k, j);
        }
        ct.he_tot(n) = areasimp(0.0, in.width, in.l + 1, ct.he_sum, k) + ct.he_tot(n);
    }
}

// Needs he_tot(n) already set, and states entered in order, because the area accumulates from call
// to call.
void deriv_helmholtz(std::int64_t n, double t, const Input& in, ChemotaxisTools& ct)
{
    ct.e2_total = extend_time_derivative(n, t, in.dt, ct.he_tot, ct.he_deriv, ct.he_deriv_area);
}

}  // namespace gradbind
