/*
 * Turns the concentrations at each grid point into binding polynomials xi and products of
 * concentration and diffusion coefficient. bind_ftcs prepares both and passes them to diff_vard,
 * while the flux and force routines start from the xi already stored, so bind_poly must have run,
 * and for the flux bind_coefficients too. The step check stands apart and reads only the
 * concentrations and the input.
 */
#include "thermo_driving.hpp"

#include <algorithm>
#include <cmath>

namespace gradbind {

namespace {

// Integer power by repeated multiplication, base^0 = 1.
double integer_power(double base, int exponent)
{
    double result = 1.0;
    for (int m = 1; m <= exponent; ++m) result = result * base;
    return result;
}

}  // namespace

void bind_poly(const Input& in, const InitCond& ic, ThermoDriving& td)
{
    for (int i = 1; i <= in.nrxn; ++i) td.k_b(i) = 1.0 / in.kd(i);
    for (int j = 1; j <= in.l + 1; ++j) {
        const double p = ic.concs(1, j);
        const double l = ic.concs(2, j);
        double s1 = 1.0, s2 = 1.0;
        for (int i = 1; i <= in.nrxn; ++i) {
            double beta = 1.0;  // product of the first i association constants
            for (int m = 1; m <= i; ++m) beta = td.k_b(m) * beta;
            // With p = 1, l = 2 and association constants 1 and 0.5, s1 grows 1, 3, 5 and s2 grows
            // 1, 2, 4.
            s1 = integer_power(l, i) * beta + s1;
            s2 = integer_power(l, i - 1) * ((static_cast<double>(i) * beta) * p) + s2;
        }
        td.xi(1, j) = s1;
        td.xi(2, j) = s2;
    }
}

void bind_coefficients(const Input& in, const InitCond& ic, ThermoDriving& td)
{
    for (int k = 1; k <= in.ncq; ++k) {
        for (int j = 1; j <= in.l + 1; ++j) td.d_bind(k, j) = ic.concs(k, j) * in.dc(k);
    }
}

void bind_ftcs(const Input& in, const InitCond& ic, const Diffusion& d, ThermoDriving& td)
{
    bind_poly(in, ic, td);
    bind_coefficients(in, ic, td);
    for (int k = 1; k <= in.ncq; ++k) diff_vard(k, k, td.d_bind, td.xi, td.bind_term, in, d);
}

void thermodriving_flux(int n, const Input& in, ThermoDriving& td)
{
    grad1(n, td.xi, td.xi_grad, in);
    for (int k = 1; k <= n; ++k) {
        for (int j = 1; j <= in.l + 1; ++j) td.bind_flux(k, j) = td.xi_grad(k, j) * td.d_bind(k, j);
    }
}

void thermodriving_force(int n, const Input& in, ThermoDriving& td)
{
    grad1(n, td.xi, td.xi_grad, in);
    for (int k = 1; k <= n; ++k) {
        // For concentrations that are not negative xi is at least 1, so the division is well
        // defined.
        for (int j = 1; j <= in.l + 1; ++j) td.bind_force(k, j) = td.xi_grad(k, j) / td.xi(k, j);
    }
}

double transport_eigenvalue(double p, double l, const Input& in)
{
    const double k1 = in.kd(1);
    const double dp = in.dc(1), dl = in.dc(2);
    double xi1 = 0.0, xi2 = 0.0, a11 = 0.0, a12 = 0.0, a21 = 0.0, a22 = 0.0;
    if (in.nrxn == 1) {
        xi1 = 1.0 + l / k1;
        xi2 = 1.0 + p / k1;
        a11 = xi1;
        a12 = p / k1;
        a21 = l / k1;
        a22 = xi2;
    } else {
        const double k12 = k1 * in.kd(2);
        xi1 = 1.0 + l / k1 + l * l / k12;
        xi2 = 1.0 + p / k1 + 2.0 * p * l / k12;
        a11 = xi1;
        a12 = p * (1.0 / k1 + 2.0 * l / k12);
        a21 = l / k1 + 2.0 * l * l / k12;
        a22 = 1.0 + p / k1 + 4.0 * p * l / k12;
    }
    // The a's are the derivatives of the two totals by the free p and l; a12, for one, is the
    // derivative of p * xi1 by l.
    const double det_a = a11 * a22 - a12 * a21;
    const double trace = (dp * xi1 * a22 + dl * xi2 * a11) / det_a;
    const double det_m = dp * dl * xi1 * xi2 / det_a;
    // Larger root of the characteristic polynomial; the max keeps rounding from giving a negative
    // root argument. At p = l = 0 with dp = 3 and dl = 1 it is 2 + sqrt(4 - 3) = 3.
    return trace / 2.0 + std::sqrt(std::max(trace * trace / 4.0 - det_m, 0.0));
}

StabilityVerdict check_step_stability(const Input& in, const InitCond& ic)
{
    StabilityVerdict verdict;
    const double dx_squared = in.dx * in.dx;
    for (int j = 1; j <= in.l + 1; ++j) {
        const double lambda = transport_eigenvalue(ic.concs(1, j), ic.concs(2, j), in);
        // A NaN would fail the comparison below and pass as stable, so it ends the scan here.
        if (!std::isfinite(lambda)) return {false, j, lambda, true};
        // A ratio of exactly 0.5 still passes; among the points above it the one with the largest
        // lambda is kept.
        if (in.dt * lambda / dx_squared > 0.5 && (verdict.stable || lambda > verdict.lambda)) {
            verdict.stable = false;
            verdict.point = j;
            verdict.lambda = lambda;
        }
    }
    return verdict;
}

}  // namespace gradbind
