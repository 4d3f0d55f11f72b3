#pragma once
// Transport by diffusion: the explicit diffusion step of the totals, the
// flux-form operator that carries the binding transport, the effective
// coefficients, diffusive fluxes and forces, and the diffusive energetics
// (transport chemical potentials, free energy, its release and the
// diffusive dual potential).

#include <cstdint>

#include "chemotaxis_tools.hpp"
#include "field_array.hpp"
#include "functions.hpp"
#include "init_cond.hpp"
#include "input.hpp"

namespace gradbind {

struct Diffusion {
    double df = 0.0;            // dt / dx^2
    RealArray alpha;            // (ns) diffusion number dc(k) df of each species
    RealArray diff_term;        // (ncq, l+1) diffusion increment of each total, points 2 .. l
    RealArray dcoeff;           // (ncq+ns, l+1) coefficient of each row of conctot
    RealArray dflux;            // (ncq+ns, l+1) diffusive flux of each row
    RealArray dflux2;           // (numtot, l+1) gradient of -D c of each row
    RealArray dforce;           // (ncq+ns, l+1) diffusive force of each row
    RealArray new_input;        // (numtot, l+1) -D c, kept for reuse
    RealArray conc_avg;         // (ns) grid mean of each species
    RealArray mu_trans;         // (ns, l+1) transport chemical potential
    RecentSeries he_trans;      // transport free energy of the recent states
    RecentSeries he_derivd;     // its time derivative
    RunningArea he_derivd_area; // time integral of he_derivd since time zero
    double e2_diff = 0.0;       // transport free energy released since time zero
    RealArray dpsi;             // (1, l+1) diffusive dual-potential density
    RecentSeries duald;         // diffusive dual potential of the recent states
    int n = 0;                  // state index of the time loop
};

// df = dt / dx^2 and alpha(k) = dc(k) df.
void diff_alpha(const Input& in, Diffusion& d);

// diff_term(row, j) = alpha(row) (c(j+1) + (c(j-1) - 2 c(j))) at the interior points.
void diff_expl(int row, const RealArray& conc, const Input& in, Diffusion& d);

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
               RealArray& result, const Input& in, const Diffusion& d);

// diff_vard(k, k, coef, field, result) for every row k of the three arrays,
// which have the same number of rows, in one pass over the grid: the flux
// through each half-point, 1/2 (coef(j) + coef(j+1)) (field(j+1) - field(j)) df,
// is the upper term of point j and the lower term of point j + 1 (the sum of
// the two coefficients is the same in either order), so it is taken once.
void diff_vard_rows(const RealArray& coef, const RealArray& field, RealArray& result,
                    const Input& in, const Diffusion& d);

// dcoeff: species rows their own dc; totals dc(i) (mode 1) or the
// mole-fraction weighted mean of the species coefficients (mode 2).
void spatial_diff(int mode, const Input& in, const ChemotaxisTools& ct, Diffusion& d);

// Fick's flux -D dc/dx of rows 1 .. nvar (dc with the species alone, else dcoeff).
void diff_flux(int nvar, const RealArray& conc, const Input& in, ChemotaxisTools& ct,
               Diffusion& d);

// dflux2 = d(-D c)/dx with the mole-fraction weighted coefficients of the totals.
void diff_flux2(int nvar, const RealArray& conc, const Input& in, const InitCond& ic,
                ChemotaxisTools& ct, Diffusion& d);

// Force -(dc/dx)/c, cut to 0 where |dc/dx| <= 1e-10 or c <= -9.
void diff_force(int nvar, const RealArray& conc, const Input& in, ChemotaxisTools& ct,
                Diffusion& d);

// conc_avg and mu_trans(k, j) = ln(c / mean), 0 where c is below 1e-15.
void diff_chempotl(const Input& in, const InitCond& ic, Diffusion& d);

// he_trans(step) = sum over species of the integral of c mu_trans.
void diff_helmholtz(std::int64_t step, const Input& in, const InitCond& ic, ChemotaxisTools& ct,
                    Diffusion& d);

// he_derivd at the state and e2_diff, the transport free energy released.
void diff_derivhelm(std::int64_t step, double time, const Input& in, Diffusion& d);

// dpsi = sum over species of flux times force / 2, and duald(step) its integral.
void diff_dual(std::int64_t step, const Input& in, const InitCond& ic, ChemotaxisTools& ct,
               Diffusion& d);

}  // namespace gradbind
