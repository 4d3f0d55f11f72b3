#pragma once
// Transport by diffusion: the explicit diffusion step of the totals, the
// flux-form operator that carries the binding transport, the effective
// coefficients, diffusive fluxes and forces, and the diffusive energetics
// (transport chemical potentials, free energy, its release and the
// diffusive dual potential).

#include <cmath>
#include <cstdint>

#include "chemotaxis_tools.hpp"
#include "field_array.hpp"
#include "functions.hpp"
#include "state.hpp"
#include "input.hpp"

namespace gradbind {

struct Diffusion {
    double df = 0.0;            // dt / dx^2
    RealArray alpha;            // (ns) diffusion number dc(k) df of each species
    RealArray dcoeff;           // (ncq+ns, l+1) coefficient of each row of conctot
    RealArray dflux;            // (ncq+ns, l+1) diffusive flux of each row
    RealArray dflux2;           // (numtot, l+1) gradient of -D c of each row
    RealArray dforce;           // (ncq+ns, l+1) diffusive force of each row
    RealArray minus_d_conc;     // (numtot, l+1) -D c of each row, whose gradient is dflux2
};

// df = dt / dx^2 and alpha(k) = dc(k) df.
void diff_alpha(const Input& in, const Grid& grid, double dt, Diffusion& d);

// The flux-form increment of one interior point from the coefficient c and
// the field f at the point and its two neighbours: each half-point
// coefficient the mean of its two neighbours.
inline double flux_form_increment(double df, double c_minus, double c, double c_plus,
                                  double f_minus, double f, double f_plus)
{
    const double upper = 0.5 * (c + c_plus) * deriv1_c1(df, f_plus, f);
    const double lower = 0.5 * (c + c_minus) * deriv1_c1(df, f, f_minus);
    return upper - lower;
}

// result(row_d, j) = df [D(j+1/2) (X(j+1) - X(j)) - D(j-1/2) (X(j) - X(j-1))] at
// the interior points, each half-point coefficient the mean of its neighbours.
void diff_vard(int row_d, int row_x, const RealArray& coef, const RealArray& field,
               RealArray& result, const Grid& grid, const Diffusion& d);

// diff_vard(k, k, coef, field, result) for every row k of the three arrays,
// which have the same number of rows, in one pass over the grid: the flux
// through each half-point, 1/2 (coef(j) + coef(j+1)) (field(j+1) - field(j)) df,
// is the upper term of point j and the lower term of point j + 1 (the sum of
// the two coefficients is the same in either order), so it is taken once.
void diff_vard_rows(const RealArray& coef, const RealArray& field, RealArray& result,
                    const Grid& grid, const Diffusion& d);

// dcoeff: species rows their own dc; totals dc(i) (mode 1) or the
// mole-fraction weighted mean of the species coefficients (mode 2).
void spatial_diff(int mode, const Input& in, const Grid& grid, const ChemotaxisTools& ct, Diffusion& d);

// Fick's flux -D dc/dx of rows 1 .. nvar (dc with the species alone, else dcoeff).
void diff_flux(int nvar, const RealArray& conc, const Input& in, const Grid& grid, ChemotaxisTools& ct,
               Diffusion& d);

// dflux2 = d(-D c)/dx with the mole-fraction weighted coefficients of the totals.
void diff_flux2(int nvar, const RealArray& conc, const Input& in, const Grid& grid, const State& state,
                ChemotaxisTools& ct, Diffusion& d);

// Force -(dc/dx)/c, cut to 0 where |dc/dx| <= 1e-10 or c <= -9.
void diff_force(int nvar, const RealArray& conc, const Grid& grid, ChemotaxisTools& ct, Diffusion& d);

// Force -(dc/dx)/c from the gradient, cut to 0 where |dc/dx| <= 1e-10 or c <= -9.
inline double diffusive_force(double gradient, double c)
{
    // The quotient is taken in any case (a vector lane where the guard
    // fails divides too), then kept or dropped.
    const double force = -(gradient / c);
    return (std::fabs(gradient) > 1e-10) & (c > -9.0) ? force : 0.0;
}

// The transport free-energy densities c mu_trans of every species at the
// grid points first .. first + count - 1, with mu_trans = ln(c / mean(k)),
// 0 where c is below 1e-15 (mean: the grid means of the species); row k at
// [(k - 1) * stride + b] for point first + b, the potentials in mu_trans.
void diff_helmholtz_block(const Input& in, const RealArray& concs, const RealArray& mean,
                          std::int64_t first, std::int64_t count, double* mu_trans,
                          double* density, std::int64_t stride);

// The diffusive dual-potential density dpsi = sum over species of flux times
// force / 2, with Fick's flux -dc(k) dc/dx and the force of the same
// gradient, at the grid points first .. first + count - 1 into dpsi[b].
void diff_dual_block(const Input& in, const Grid& grid, const RealArray& concs, std::int64_t first,
                     std::int64_t count, double* dpsi);

}  // namespace gradbind
