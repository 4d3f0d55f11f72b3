/*
 * Computes diffusion on the grid: flux-form increments, coefficients, fluxes, forces and the
 * energy densities that follow from them. The Diffusion struct carries results between calls:
 * diff_alpha sets the df that diff_vard and diff_vard_rows multiply by, and spatial_diff fills the
 * dcoeff that the flux routines read. diff_flux and diff_force both leave their gradients in
 * ct.concgrad, each overwriting what the other put there. The two block routines at the end work
 * on a run of grid points and write only to the caller's buffers.
 */
#include "diffusion.hpp"

#include <cmath>

#include "vector_clones.hpp"

namespace gradbind {

void diff_alpha(const Input& in, const Grid& grid, double dt, Diffusion& d)
{
    // alpha is sized once, by the ns of the first call; later calls only refill it, so a new dt
    // needs no new storage.
    if (!d.alpha.exists()) d.alpha.create("alpha", in.ns);
    // dx^2.0 as the correctly rounded square (see func_deriv).
    d.df = dt / (grid.dx * grid.dx);
    for (int k = 1; k <= in.ns; ++k) d.alpha(k) = in.dc(k) * d.df;
}

// Columns 1 and intervals + 1 are read as neighbours but not written, so the end values of result
// stay as the caller left them. With df = 0.5, coefficients 1, 3, 5 and field 0, 2, 6, the upper
// flux is 4 * 0.5 * 4 = 8, the lower 2 * 0.5 * 2 = 2, and the increment 6.
void diff_vard(int row_d, int row_x, const RealArray& coef, const RealArray& field,
               RealArray& result, const Grid& grid, const Diffusion& d)
{
    for (int j = 2; j <= grid.intervals; ++j) {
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
    // Adding rows to e reaches the same row at the next grid point.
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
    constexpr std::int64_t block = 256;
    // The extra 8 places hold the fluxes carried over from the previous block, which is why
    // diff_vard_rows sends tables of more than 8 rows elsewhere.
    double flux[block + 8];
    // Seeds the buffer with the fluxes between points 1 and 2, the lower terms of the first
    // interior point.
    for (std::int64_t i = 0; i < rows; ++i) flux[i] = half_point_flux(coef, field, i, rows, df);
    const std::int64_t end = l * rows;
    // Blocks need not end on a whole point, since all offsets count elements. With rows = 3 and l
    // = 200 they cover elements 3 to 258, 259 to 514 and 515 to 599.
    for (std::int64_t e0 = rows; e0 < end; e0 += block) {
        const std::int64_t e1 = e0 + block < end ? e0 + block : end;
        for (std::int64_t e = e0; e < e1; ++e) {
            flux[e - e0 + rows] = half_point_flux(coef, field, e, rows, df);
        }
        for (std::int64_t e = e0; e < e1; ++e) result[e] = flux[e - e0 + rows] - flux[e - e0];
        // After a full block of 256 with 3 rows, flux[256..258] move to flux[0..2]. The ascending
        // order keeps the copy right even when a short last block makes the two ranges overlap.
        for (std::int64_t i = 0; i < rows; ++i) flux[i] = flux[e1 - e0 + i];
    }
}

}  // namespace

void diff_vard_rows(const RealArray& coef, const RealArray& field, RealArray& result,
                    const Grid& grid, const Diffusion& d)
{
    const std::int64_t rows = static_cast<std::int64_t>(result.extent1());
    // The single pass uses one element offset for all three arrays, so unequal row counts must go
    // row by row through diff_vard.
    if (coef.extent1() != result.extent1() || field.extent1() != result.extent1() || rows > 8) {
        for (int k = 1; k <= static_cast<int>(rows); ++k) diff_vard(k, k, coef, field, result, grid, d);
        return;
    }
    if (grid.intervals < 2) return;
    flux_form_rows(grid.intervals, rows, d.df, &coef(1, 1), &field(1, 1), &result(1, 1));
}

// A mode other than 1 or 2 refreshes the species rows and leaves the rows of the totals as they
// were.
void spatial_diff(int mode, const Input& in, const Grid& grid, const ChemotaxisTools& ct, Diffusion& d)
{
    const int points = grid.points;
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
                // Mode 2 needs ct.chi to be current. Coefficients 2 and 4 with fractions 0.25 and
                // 0.75 give 3.5.
                for (int m = 1; m <= in.ns; ++m) sum = sum + in.dc(m) * ct.chi(i, m, j);
                d.dcoeff(i, j) = sum;
            }
        }
    }
}

namespace {

// Fick's flux of rows 1 .. nvar from the gradients already in concgrad.
void flux_from_gradient(int nvar, const Input& in, const Grid& grid, const ChemotaxisTools& ct, Diffusion& d)
{
    for (int k = 1; k <= nvar; ++k) {
        for (int j = 1; j <= grid.points; ++j) {
            // The row count alone picks the coefficients: nvar equal to ns means conc holds the
            // species. For any other nvar, dcoeff must already be filled, as diff_flux does not
            // call spatial_diff.
            if (nvar == in.ns) {
                d.dflux(k, j) = -(ct.concgrad(k, j) * in.dc(k));
            } else {
                d.dflux(k, j) = -(ct.concgrad(k, j) * d.dcoeff(k, j));
            }
        }
    }
}

// The force of rows 1 .. nvar from the gradients already in concgrad.
void force_from_gradient(int nvar, const RealArray& conc, const Grid& grid,
                         const ChemotaxisTools& ct, Diffusion& d)
{
    for (int k = 1; k <= nvar; ++k) {
        for (int j = 1; j <= grid.points; ++j) {
            d.dforce(k, j) = diffusive_force(ct.concgrad(k, j), conc(k, j));
        }
    }
}

}  // namespace

void diff_flux(int nvar, const RealArray& conc, const Input& in, const Grid& grid, ChemotaxisTools& ct,
               Diffusion& d)
{
    grad1(nvar, conc, ct.concgrad, grid);
    flux_from_gradient(nvar, in, grid, ct, d);
}

// Differentiating the product -D c also includes the term from a coefficient that varies along x,
// which diff_flux leaves out. The fractions must be updated before spatial_diff weights by them.
// minus_d_conc keeps the row count of the first call, so later calls must not pass a larger nvar.
void diff_flux2(int nvar, const RealArray& conc, const Input& in, const Grid& grid, const State& state,
                ChemotaxisTools& ct, Diffusion& d)
{
    if (!d.minus_d_conc.exists()) d.minus_d_conc.create("minus_d_conc", nvar, grid.points);
    molfrac_onesite(grid, state, ct);
    spatial_diff(2, in, grid, ct, d);
    for (int i = 1; i <= nvar; ++i) {
        for (int j = 1; j <= grid.points; ++j) d.minus_d_conc(i, j) = -(d.dcoeff(i, j) * conc(i, j));
    }
    grad1(nvar, d.minus_d_conc, d.dflux2, grid);
}

void diff_force(int nvar, const RealArray& conc, const Grid& grid, ChemotaxisTools& ct, Diffusion& d)
{
    grad1(nvar, conc, ct.concgrad, grid);
    force_from_gradient(nvar, conc, grid, ct, d);
}

namespace {

// diff_helmholtz_block, built for each vector width.
GRADBIND_VECTOR_CLONES void diff_helmholtz_block_lanes(const Input& in, const RealArray& concs, const RealArray& mean,
                          std::int64_t first, std::int64_t count, double* mu_trans,
                          double* density, std::int64_t stride)
{
    const std::int64_t ns = in.ns;
    for (int k = 1; k <= in.ns; ++k) {
        const double* species = &concs(k, first);
        double c[grid_block];
        // Gathers one species, whose values lie ns apart, into a contiguous row for log_ratio_row.
        // count must not exceed grid_block, and concs must have exactly ns rows for this stride to
        // hold.
        for (std::int64_t b = 0; b < count; ++b) c[b] = species[b * ns];
        double* mu = mu_trans + (k - 1) * stride;
        log_ratio_row(c, mean(k), count, mu);
        double* out = density + (k - 1) * stride;
        for (std::int64_t b = 0; b < count; ++b) out[b] = mu[b] * c[b];
    }
}

}  // namespace

void diff_helmholtz_block(const Input& in, const RealArray& concs, const RealArray& mean,
                          std::int64_t first, std::int64_t count, double* mu_trans,
                          double* density, std::int64_t stride)
{
    diff_helmholtz_block_lanes(in, concs, mean, first, count, mu_trans, density, stride);
}

namespace {

// diff_dual_block, built for each vector width.
GRADBIND_VECTOR_CLONES void diff_dual_block_lanes(const Input& in, const Grid& grid, const RealArray& concs,
                                                  std::int64_t first, std::int64_t count, double* dpsi)
{
    const std::int64_t ns = in.ns;
    const double h = 1.0 / grid.dx;
    // The species loop accumulates into dpsi, so it has to start from zero.
    for (std::int64_t b = 0; b < count; ++b) dpsi[b] = 0.0;
    for (int k = 1; k <= in.ns; ++k) {
        double gradient[grid_block];
        grad1_block(concs, k, grid.intervals, h, first, count, gradient);
        const double dc = in.dc(k);
        const double* c = &concs(k, first);
        for (std::int64_t b = 0; b < count; ++b) {
            const double flux = -(gradient[b] * dc);
            const double force = diffusive_force(gradient[b], c[b * ns]);
            // Flux and force share the sign of -gradient, so a positive concentration adds zero or
            // more. Gradient 2, dc 3 and c 4 give flux -6, force -0.5 and a contribution of 1.5.
            dpsi[b] = flux * (force * 0.5) + dpsi[b];
        }
    }
}

}  // namespace

void diff_dual_block(const Input& in, const Grid& grid, const RealArray& concs, std::int64_t first,
                     std::int64_t count, double* dpsi)
{
    diff_dual_block_lanes(in, grid, concs, first, count, dpsi);
}

}  // namespace gradbind
