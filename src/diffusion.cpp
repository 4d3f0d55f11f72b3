/*
 * Computes explicit diffusion increments and the diffusive energetics on grid points 1 .. l+1,
 * leaving its results in Diffusion and using ChemotaxisTools for shared scratch tables. diff_alpha
 * comes first, since the increments read its df and alpha. The energetics form a chain within a
 * state: diff_chempotl gives the potentials, diff_helmholtz integrates them and diff_derivhelm
 * follows that integral in time. The gradient table concgrad is overwritten by diff_flux,
 * diff_force and diff_dual alike.
 */
#include "diffusion.hpp"

#include <cmath>

#include "vector_clones.hpp"

namespace gradbind {

void diff_alpha(const Input& in, Diffusion& d)
{
    if (!d.alpha.exists()) d.alpha.create("alpha", in.ns);
    // dx^2.0 as the correctly rounded square (see func_deriv).
    d.df = in.dt / (in.dx * in.dx);
    for (int k = 1; k <= in.ns; ++k) d.alpha(k) = in.dc(k) * d.df;
}

void diff_expl(int row, const RealArray& conc, const Input& in, Diffusion& d)
{
    const double alpha = d.alpha(row);
    // Points 1 and l + 1 have a neighbour on one side only and are left untouched here.
    for (int j = 2; j <= in.l; ++j) {
        d.diff_term(row, j) = deriv2_c2(alpha, conc(row, j - 1), conc(row, j), conc(row, j + 1));
    }
}

void diff_vard(int row_d, int row_x, const RealArray& coef, const RealArray& field,
               RealArray& result, const Input& in, const Diffusion& d)
{
    for (int j = 2; j <= in.l; ++j) {
        result(row_d, j) = flux_form_increment(d.df, coef(row_d, j - 1), coef(row_d, j),
                                               coef(row_d, j + 1), field(row_x, j - 1),
                                               field(row_x, j), field(row_x, j + 1));
    }
}

namespace {

// The flux through the half-point after element e of a table of `rows`
// rows stored point after point.
inline double half_point_flux(const double* coef, const double* field, std::int64_t e,
                              std::int64_t rows, double df)
{
    return 0.5 * (coef[e] + coef[e + rows]) * deriv1_c1(df, field[e + rows], field[e]);
}

// The flux-form increments at the elements e = rows .. l rows - 1 (points
// 2 .. l), block by block through a buffer that stays in the cache: flux[i]
// is the flux after element e0 - rows + i, so element e takes
// flux[e - e0 + rows] (after it) minus flux[e - e0] (before it). The last
// `rows` fluxes of a block are the first of the next one.
GRADBIND_VECTOR_CLONES void flux_form_rows(std::int64_t l, std::int64_t rows, double df,
                                           const double* __restrict coef,
                                           const double* __restrict field,
                                           double* __restrict result)
{
    // The 8 spare places hold the carried fluxes: with at most 8 rows the highest index used is
    // 256 + 8 - 1 = 263. A caller with more rows would overrun the buffer.
    constexpr std::int64_t block = 256;
    double flux[block + 8];
    // Fluxes between points 1 and 2, the lower terms of point 2.
    for (std::int64_t i = 0; i < rows; ++i) flux[i] = half_point_flux(coef, field, i, rows, df);
    const std::int64_t end = l * rows;
    // With l = 200 and 2 rows, end is 400 and the blocks are e = 2 .. 257 and 258 .. 399.
    for (std::int64_t e0 = rows; e0 < end; e0 += block) {
        const std::int64_t e1 = e0 + block < end ? e0 + block : end;
        for (std::int64_t e = e0; e < e1; ++e) {
            flux[e - e0 + rows] = half_point_flux(coef, field, e, rows, df);
        }
        for (std::int64_t e = e0; e < e1; ++e) result[e] = flux[e - e0 + rows] - flux[e - e0];
        // For a full block source and target cannot overlap, as 256 exceeds the 8 rows allowed.
        // After the last block the copy is not used.
        for (std::int64_t i = 0; i < rows; ++i) flux[i] = flux[e1 - e0 + i];
    }
}

}  // namespace

void diff_vard_rows(const RealArray& coef, const RealArray& field, RealArray& result,
                    const Input& in, const Diffusion& d)
{
    const std::int64_t rows = static_cast<std::int64_t>(result.extent1());
    // The fast path steps through all three arrays with one stride, so their row counts must
    // agree, and must fit the flux buffer. Otherwise each row is done by itself through diff_vard.
    if (coef.extent1() != result.extent1() || field.extent1() != result.extent1() || rows > 8) {
        for (int k = 1; k <= static_cast<int>(rows); ++k) diff_vard(k, k, coef, field, result, in, d);
        return;
    }
    // Without interior points there is nothing to write, and the first fluxes must not be read.
    if (in.l < 2) return;
    flux_form_rows(in.l, rows, d.df, &coef(1, 1), &field(1, 1), &result(1, 1));
}

// Fills the species rows, ncq + 1 onwards, in every mode. A mode other than 1 or 2 leaves the rows
// of the totals as they were.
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
                // Reads the fractions in chi as they stand. Coefficients 1 and 3 with fractions
                // 0.25 and 0.75 give 0.25 + 2.25 = 2.5.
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
            // The row count alone decides: with nvar equal to ns, row k is taken as species k and
            // dcoeff is not read. For other counts spatial_diff must have filled dcoeff
            // beforehand.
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
            const double gradient = ct.concgrad(k, j);
            // A gradient of 2 at concentration 4 gives a force of -0.5; a gradient of 1e-11 counts
            // as flat and gives 0.
            d.dforce(k, j) =
                std::fabs(gradient) > 1e-10 && conc(k, j) > -9.0 ? -(gradient / conc(k, j)) : 0.0;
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
    // Sized by the first call and then reused, so later calls must not ask for more rows.
    if (!d.new_input.exists()) d.new_input.create("new_input", nvar, in.l + 1);
    // The mole fractions come before the coefficients weighted with them, and those before the
    // products below.
    molfrac_onesite(in, ic, ct);
    spatial_diff(2, in, ct, d);
    for (int i = 1; i <= nvar; ++i) {
        // The coefficient is inside the differentiated product, so its own variation along the
        // grid contributes, unlike in diff_flux, which multiplies the gradient afterwards.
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

void diff_chempotl(const Input& in, const InitCond& ic, Diffusion& d)
{
    const int points = in.l + 1;
    for (int k = 1; k <= in.ns; ++k) {
        d.conc_avg(k) = average(k, points, ic.concs);
        for (int j = 1; j <= points; ++j) {
            const double c = ic.concs(k, j);
            // The cut keeps the logarithm away from zero and negative concentrations. At twice the
            // mean the potential is ln 2, about 0.693; at the mean it is 0.
            d.mu_trans(k, j) = c < 1e-15 ? 0.0 : std::log(c / d.conc_avg(k));
        }
    }
}

// Needs mu_trans of the same state, so diff_chempotl must run before it.
void diff_helmholtz(std::int64_t step, const Input& in, const InitCond& ic, ChemotaxisTools& ct,
                    Diffusion& d)
{
    // Each species is added onto this entry, so it has to start from zero.
    d.he_trans(step) = 0.0;
    for (int k = 1; k <= in.ns; ++k) {
        for (int j = 1; j <= in.l + 1; ++j) ct.he_sum(k, j) = d.mu_trans(k, j) * ic.concs(k, j);
        d.he_trans(step) = areasimp(0.0, in.width, in.l + 1, ct.he_sum, k) + d.he_trans(step);
    }
}

// Works from he_trans, so diff_helmholtz must have filled this step first. he_derivd_area carries
// the running integral from one call to the next.
void diff_derivhelm(std::int64_t step, double time, const Input& in, Diffusion& d)
{
    d.e2_diff = extend_time_derivative(step, time, in.dt, d.he_trans, d.he_derivd, d.he_derivd_area);
}

void diff_dual(std::int64_t step, const Input& in, const InitCond& ic, ChemotaxisTools& ct,
               Diffusion& d)
{
    // Force and flux of the species from the same gradients, taken once.
    grad1(in.ns, ic.concs, ct.concgrad, in);
    force_from_gradient(in.ns, ic.concs, in, ct, d);
    flux_from_gradient(in.ns, in, ct, d);
    for (int j = 1; j <= in.l + 1; ++j) {
        d.dpsi(1, j) = 0.0;
        for (int k = 1; k <= in.ns; ++k) {
            // Gradient 2, concentration 4 and coefficient 3 give flux -6 and force -0.5, hence a
            // contribution of -6 * -0.25 = 1.5. Flux and force have the same sign when
            // concentration and coefficient are positive.
            d.dpsi(1, j) = d.dflux(k, j) * (d.dforce(k, j) * 0.5) + d.dpsi(1, j);
        }
    }
    d.duald(1, step) = areasimp(0.0, in.width, in.l + 1, d.dpsi, 1);
}

}  // namespace gradbind
