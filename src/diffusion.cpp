#include "diffusion.hpp"

#include <cmath>

namespace gradbind {

void diff_alpha(const Input& in, Diffusion& d)
{
    d.alpha.create("alpha", in.ns);
    // dx^2.0 as the correctly rounded square (see func_deriv).
    d.df = in.dt / (in.dx * in.dx);
    for (int k = 1; k <= in.ns; ++k) d.alpha(k) = in.dc(k) * d.df;
}

void diff_expl(int row, const RealArray& conc, const Input& in, Diffusion& d)
{
    const double alpha = d.alpha(row);
    for (int j = 2; j <= in.l; ++j) {
        d.diff_term(row, j) = deriv2_c2(alpha, conc(row, j - 1), conc(row, j), conc(row, j + 1));
    }
}

void diff_vard(int row_d, int row_x, const RealArray& coef, const RealArray& field,
               RealArray& result, const Input& in, const Diffusion& d)
{
    for (int j = 2; j <= in.l; ++j) {
        const double upper = 0.5 * (coef(row_d, j) + coef(row_d, j + 1)) *
                             deriv1_c1(d.df, field(row_x, j + 1), field(row_x, j));
        const double lower = 0.5 * (coef(row_d, j) + coef(row_d, j - 1)) *
                             deriv1_c1(d.df, field(row_x, j), field(row_x, j - 1));
        result(row_d, j) = upper - lower;
    }
}

void spatial_diff(int mode, const Input& in, const ChemotaxisTools& ct, Diffusion& d)
{
    const int points = in.l + 1;
    for (int m = in.ncq + 1; m <= ct.numtot; ++m) {
        for (int j = 1; j <= points; ++j) d.dcoeff(m, j) = in.dc(m - in.ncq);
    }
    if (mode == 1) {
        for (int i = 1; i <= in.ncq; ++i) {
            for (int j = 1; j <= points; ++j) d.dcoeff(i, j) = in.dc(i);
        }
    } else if (mode == 2) {
        for (int i = 1; i <= in.ncq; ++i) {
            for (int j = 1; j <= points; ++j) {
                double sum = 0.0;
                for (int m = 1; m <= in.ns; ++m) sum = sum + in.dc(m) * ct.chi(i, m, j);
                d.dcoeff(i, j) = sum;
            }
        }
    }
}

namespace {

// Fick's flux of rows 1 .. nvar from the gradients already in concgrad.
void flux_from_gradient(int nvar, const Input& in, const ChemotaxisTools& ct, Diffusion& d)
{
    for (int k = 1; k <= nvar; ++k) {
        for (int j = 1; j <= in.l + 1; ++j) {
            if (nvar == in.ns) {
                d.dflux(k, j) = -(ct.concgrad(k, j) * in.dc(k));
            } else {
                d.dflux(k, j) = -(ct.concgrad(k, j) * d.dcoeff(k, j));
            }
        }
    }
}

// The force of rows 1 .. nvar from the gradients already in concgrad.
void force_from_gradient(int nvar, const RealArray& conc, const Input& in,
                         const ChemotaxisTools& ct, Diffusion& d)
{
    for (int k = 1; k <= nvar; ++k) {
        for (int j = 1; j <= in.l + 1; ++j) {
            d.dforce(k, j) = diffusive_force(ct.concgrad(k, j), conc(k, j));
        }
    }
}

}  // namespace

void diff_flux(int nvar, const RealArray& conc, const Input& in, ChemotaxisTools& ct,
               Diffusion& d)
{
    grad1(nvar, conc, ct.concgrad, in);
    flux_from_gradient(nvar, in, ct, d);
}

void diff_flux2(int nvar, const RealArray& conc, const Input& in, const InitCond& ic,
                ChemotaxisTools& ct, Diffusion& d)
{
    if (!d.new_input.exists()) d.new_input.create("new_input", nvar, in.l + 1);
    molfrac_onesite(in, ic, ct);
    spatial_diff(2, in, ct, d);
    for (int i = 1; i <= nvar; ++i) {
        for (int j = 1; j <= in.l + 1; ++j) d.new_input(i, j) = -(d.dcoeff(i, j) * conc(i, j));
    }
    grad1(nvar, d.new_input, d.dflux2, in);
}

void diff_force(int nvar, const RealArray& conc, const Input& in, ChemotaxisTools& ct,
                Diffusion& d)
{
    grad1(nvar, conc, ct.concgrad, in);
    force_from_gradient(nvar, conc, in, ct, d);
}

double diff_helmholtz(const Input& in, const RealArray& concs, const RealArray& mean,
                      RealArray* mu_trans)
{
    return integrate_rows(in.ns, in.l + 1, in.width, [&](int k, std::int64_t j) {
        const double c = concs(k, j);
        const double mu = diff_chempotl(c, mean(k));
        if (mu_trans != nullptr) (*mu_trans)(k, j) = mu;
        return mu * c;
    });
}

double diff_dual(const Input& in, const RealArray& concs, RealArray* dpsi)
{
    const double h = 1.0 / in.dx;
    return integrate_rows(1, in.l + 1, in.width, [&](int, std::int64_t j) {
        double density = 0.0;
        for (int k = 1; k <= in.ns; ++k) {
            const double gradient = grad1_at(concs, k, j, in.l, h);
            const double flux = -(gradient * in.dc(k));
            const double force = diffusive_force(gradient, concs(k, j));
            density = flux * (force * 0.5) + density;
        }
        if (dpsi != nullptr) (*dpsi)(1, j) = density;
        return density;
    });
}

}  // namespace gradbind
