#include "thermo_driving.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "vector_clones.hpp"

namespace gradbind {

namespace {

// Integer power by repeated multiplication, base^0 = 1.
inline double integer_power(double base, int exponent)
{
    double result = 1.0;
    for (int m = 1; m <= exponent; ++m) result = result * base;
    return result;
}

// Binding sums of one grid point from the association constants
// k_b[0 .. reactions - 1].
inline void binding_sums(double p, double l, const double* k_b, int reactions, double& xi1,
                         double& xi2)
{
    double s1 = 1.0, s2 = 1.0;
    for (int i = 1; i <= reactions; ++i) {
        double beta = 1.0;  // product of the first i association constants
        for (int m = 1; m <= i; ++m) beta = k_b[m - 1] * beta;
        s1 = integer_power(l, i) * beta + s1;
        s2 = integer_power(l, i - 1) * ((static_cast<double>(i) * beta) * p) + s2;
    }
    xi1 = s1;
    xi2 = s2;
}

// xi and d_bind = dc times P and L (two rows each) from P and L (rows 1 and
// 2 of concs, `ns` rows), in one pass over the grid. The constants are
// copied to locals, so that the products of the binding sums, the same at
// every point, are taken out of the loop.
template <int reactions, int ns>
inline void binding_pass(int points, const double* __restrict concs, const double* k_b_in,
                         double* __restrict xi, double dp, double dl, double* __restrict d_bind)
{
    double k_b[reactions];
    for (int i = 0; i < reactions; ++i) k_b[i] = k_b_in[i];
    for (int j = 0; j < points; ++j) {
        const double p = concs[j * ns];
        const double l = concs[j * ns + 1];
        binding_sums(p, l, k_b, reactions, xi[2 * j], xi[2 * j + 1]);
        d_bind[2 * j] = p * dp;
        d_bind[2 * j + 1] = l * dl;
    }
}

// The usual layouts, one reaction with 3 species and two with 4, with the
// stride of concs known, so that its loads are whole vectors.
GRADBIND_VECTOR_CLONES void binding_pass_onesite(int points, const double* concs,
                                                 const double* k_b, double* xi, double dp,
                                                 double dl, double* d_bind)
{
    binding_pass<1, 3>(points, concs, k_b, xi, dp, dl, d_bind);
}
GRADBIND_VECTOR_CLONES void binding_pass_twosite(int points, const double* concs,
                                                 const double* k_b, double* xi, double dp,
                                                 double dl, double* d_bind)
{
    binding_pass<2, 4>(points, concs, k_b, xi, dp, dl, d_bind);
}

void fill_association_constants(const Input& in, ThermoDriving& td)
{
    for (int i = 1; i <= in.nrxn; ++i) td.k_b(i) = 1.0 / in.kd(i);
}

}  // namespace

void bind_poly(const Input& in, const Grid& grid, const State& state, ThermoDriving& td)
{
    fill_association_constants(in, td);
    const double* k_b = in.nrxn > 0 ? &td.k_b(1) : nullptr;
    for (int j = 1; j <= grid.points; ++j) {
        binding_sums(state.species(1, j), state.species(2, j), k_b, in.nrxn, td.xi(1, j), td.xi(2, j));
    }
}

void bind_coefficients(const Input& in, const Grid& grid, const State& state, ThermoDriving& td)
{
    for (int k = 1; k <= in.ncq; ++k) {
        for (int j = 1; j <= grid.points; ++j) td.d_bind(k, j) = state.species(k, j) * in.dc(k);
    }
}

void bind_ftcs(const Input& in, const Grid& grid, const State& state, const Diffusion& d, ThermoDriving& td)
{
    // bind_poly and bind_coefficients in one pass where the layout is the
    // usual one (two totals; 3 species with one reaction, 4 with two).
    const std::size_t ns = state.species.extent1();
    const bool two_totals = in.ncq == 2 && td.xi.extent1() == 2 && td.d_bind.extent1() == 2;
    if (two_totals && ((in.nrxn == 1 && ns == 3) || (in.nrxn == 2 && ns == 4))) {
        fill_association_constants(in, td);
        (in.nrxn == 1 ? binding_pass_onesite : binding_pass_twosite)(
            grid.points, &state.species(1, 1), &td.k_b(1), &td.xi(1, 1), in.dc(1), in.dc(2),
            &td.d_bind(1, 1));
    } else {
        bind_poly(in, grid, state, td);
        bind_coefficients(in, grid, state, td);
    }
    diff_vard_rows(td.d_bind, td.xi, td.bind_term, grid, d);
}

void thermodriving_flux(int n, const Grid& grid, ThermoDriving& td)
{
    grad1(n, td.xi, td.xi_grad, grid);
    for (int k = 1; k <= n; ++k) {
        for (int j = 1; j <= grid.points; ++j) td.bind_flux(k, j) = td.xi_grad(k, j) * td.d_bind(k, j);
    }
}

void thermodriving_force(int n, const Grid& grid, ThermoDriving& td)
{
    grad1(n, td.xi, td.xi_grad, grid);
    for (int k = 1; k <= n; ++k) {
        for (int j = 1; j <= grid.points; ++j) td.bind_force(k, j) = td.xi_grad(k, j) / td.xi(k, j);
    }
}

double transport_eigenvalue(double p, double l, const Input& in)
{
    const double k2 = in.nrxn == 1 ? 0.0 : in.kd(2);
    const TransportInvariants m =
        in.nrxn == 1 ? transport_invariants<1>(p, l, in.kd(1), k2, in.dc(1), in.dc(2))
                     : transport_invariants<2>(p, l, in.kd(1), k2, in.dc(1), in.dc(2));
    return m.trace / 2.0 + std::sqrt(std::max(m.trace * m.trace / 4.0 - m.det_m, 0.0));
}

namespace {

// The exact test of the grid points j = first .. last, in order. The first
// point whose lambda is not finite decides the verdict at once: false then.
bool check_points(const Input& in, double dx, double dt, const State& state, int first, int last,
                  StabilityVerdict& verdict)
{
    const double dx_squared = dx * dx;
    for (int j = first; j <= last; ++j) {
        const double lambda = transport_eigenvalue(state.species(1, j), state.species(2, j), in);
        if (!std::isfinite(lambda)) {
            verdict = {false, j, lambda, true};
            return false;
        }
        if (dt * lambda / dx_squared > 0.5 && (verdict.stable || lambda > verdict.lambda)) {
            verdict.stable = false;
            verdict.point = j;
            verdict.lambda = lambda;
        }
    }
    return true;
}

// Cheap proofs that a point is stable, without the square root. With
// trace >= 0 and det_m >= 0 the eigenvalue trace / 2 + sqrt(max(trace^2 / 4 -
// det_m, 0)) is at most the trace, to two roundings. A trace below
// bound = (1 - 1e-8) dx^2 / (2 dt) therefore gives a lambda whose dt lambda /
// dx^2, as the exact test rounds it, stays below 1/2 by far more than any
// rounding error: the point is stable. Every comparison is false for a
// not-a-number, so such a point is never proved stable; it takes the exact
// test, as does every point the proof cannot settle.
struct StabilityBound {
    double k1, k2, dp, dl;
    double k1_inverse;  // 1 / k1
    double dc_factor;   // max(dp + dl, 1e-5 bound)
    double bound;       // negative: no point can be proved stable
};

StabilityBound stability_bound(const Input& in, double dx, double dt)
{
    StabilityBound b{in.kd(1), in.nrxn == 1 ? 0.0 : in.kd(2), in.dc(1), in.dc(2),
                     1.0 / in.kd(1), 0.0, -1.0};
    const double limit = (0.5 * (dx * dx)) / dt;
    // Far from underflow of the margin and from overflow of trace^2; with a
    // negative coefficient det_m may be negative and lambda above the trace.
    if (limit >= 1e-290 && limit <= 1e150 && b.dp >= 0.0 && b.dl >= 0.0) {
        b.bound = limit * (1.0 - 1e-8);
        b.dc_factor = std::max(b.dp + b.dl, 1e-5 * b.bound);
    }
    return b;
}

// Two reactions: the trace and det_m of the exact test, up to the last two
// divisions, by det_a > 0, which the comparison with bound det_a replaces.
template <int nrxn>
inline bool proved_stable(double p, double l, const StabilityBound& b)
{
    const TransportInvariants m = transport_invariants<nrxn>(p, l, b.k1, b.k2, b.dp, b.dl);
    return (m.det_a > 0.0) & (m.det_a <= DBL_MAX) & (m.det_m_num >= 0.0) &
           (m.trace_num >= 0.0) & (m.trace_num <= DBL_MAX) & (m.trace_num <= b.bound * m.det_a);
}

// One reaction, without any division. With a = L / K1 and b = P / K1 (both
// >= 0), the exact test computes det_a = xi1 xi2 - a b, which is 1 + a + b,
// and trace = (dp + dl) xi1 xi2 / det_a = (dp + dl) R with R = (1 + a)(1 + b)
// / (1 + a + b) >= 1. Its rounding errors, cancellation in det_a included,
// stay below 1e-15 (1 + R) relative to R, and R grows with a and b. So with a and b
// from the reciprocal of K1 (three roundings each) and max(dp + dl, 1e-5
// bound) R <= bound, all rounded (so R <= 1e5 and (dp + dl) R <= bound), the
// trace of the exact test is below (1 - 1e-8 + 1e-9) dx^2 / (2 dt): the point
// is stable. a + b <= 1e100 keeps every product finite; a, b >= 0 also
// rejects negative concentrations.
inline bool onesite_proof(double a_, double b_, const StabilityBound& b)
{
    const double xi_product = (1.0 + a_) * (1.0 + b_);
    const double det = (1.0 + a_) + b_;
    return (a_ >= 0.0) & (b_ >= 0.0) & (a_ + b_ <= 1e100) &
           (b.dc_factor * xi_product <= b.bound * det);
}
template <>
inline bool proved_stable<1>(double p, double l, const StabilityBound& b)
{
    return onesite_proof(l * b.k1_inverse, p * b.k1_inverse, b);
}

// The binding pass of one reaction (3 species) with the proof of every
// point on the way: L k_b(1) and P k_b(1) of the binding sums are the a and
// b of the proof (k_b(1) = 1 / K1 is its reciprocal of K1). True when every
// point is proved stable.
GRADBIND_VECTOR_CLONES bool binding_pass_proving_onesite(int points, const double* __restrict concs,
                                                         double k_b, double* __restrict xi,
                                                         double dp, double dl,
                                                         double* __restrict d_bind,
                                                         StabilityBound b)
{
    int unproved = 0;
    for (int j = 0; j < points; ++j) {
        const double p = concs[3 * j];
        const double l = concs[3 * j + 1];
        const double a_ = l * k_b;
        const double b_ = p * k_b;
        // The binding sums 1 + L k_b(1) and 1 + P k_b(1) (bind_poly's powers
        // and products by 1 are exact).
        xi[2 * j] = a_ + 1.0;
        xi[2 * j + 1] = b_ + 1.0;
        d_bind[2 * j] = p * dp;
        d_bind[2 * j + 1] = l * dl;
        unproved |= !onesite_proof(a_, b_, b);
    }
    return unproved == 0;
}

// Whether some point j = first .. last (counted from 0) is not proved stable.
template <int nrxn, int ns>
inline bool some_point_unproved(const double* concs, int first, int last, const StabilityBound& b)
{
    int unproved = 0;
    for (int j = first; j <= last; ++j) {
        unproved |= !proved_stable<nrxn>(concs[j * ns], concs[j * ns + 1], b);
    }
    return unproved != 0;
}

// The usual layouts (3 species with one reaction, 4 with two), vectorised;
// any other leaves every point to the exact test.
GRADBIND_VECTOR_CLONES bool unproved_onesite(const double* concs, int first, int last,
                                             StabilityBound b)
{
    return some_point_unproved<1, 3>(concs, first, last, b);
}
GRADBIND_VECTOR_CLONES bool unproved_twosite(const double* concs, int first, int last,
                                             StabilityBound b)
{
    return some_point_unproved<2, 4>(concs, first, last, b);
}
bool unproved_other(const double*, int, int, StabilityBound) { return true; }

}  // namespace

StabilityVerdict check_step_stability(const Input& in, const Grid& grid, double dt, const State& state)
{
    StabilityVerdict verdict;
    const int points = grid.points;
    const StabilityBound bound = stability_bound(in, grid.dx, dt);
    const int rows = static_cast<int>(state.species.extent1());
    // Blocks of points: the proof runs vectorised over a block, and only a
    // block with a point it cannot prove stable takes the exact test, in the
    // order of the points. A proved point has a finite lambda, so the first
    // point with a lambda that is not finite is always found.
    constexpr int block = 256;
    const auto scan = in.nrxn == 1 && rows == 3   ? unproved_onesite
                      : in.nrxn == 2 && rows == 4 ? unproved_twosite
                                                  : unproved_other;
    for (int first = 1; first <= points; first += block) {
        const int last = first + block - 1 < points ? first + block - 1 : points;
        const bool unproved = scan(&state.species(1, 1), first - 1, last - 1, bound);
        if (unproved && !check_points(in, grid.dx, dt, state, first, last, verdict)) break;
    }
    return verdict;
}

bool bind_ftcs_proving_stable(const Input& in, const Grid& grid, double dt, const State& state,
                              const Diffusion& d, ThermoDriving& td)
{
    const bool usual = in.nrxn == 1 && in.ncq == 2 && state.species.extent1() == 3 &&
                       td.xi.extent1() == 2 && td.d_bind.extent1() == 2;
    if (!usual) {
        bind_ftcs(in, grid, state, d, td);
        return false;
    }
    fill_association_constants(in, td);
    const bool proved = binding_pass_proving_onesite(grid.points, &state.species(1, 1), td.k_b(1),
                                                     &td.xi(1, 1), in.dc(1), in.dc(2),
                                                     &td.d_bind(1, 1), stability_bound(in, grid.dx, dt));
    diff_vard_rows(td.d_bind, td.xi, td.bind_term, grid, d);
    return proved;
}

}  // namespace gradbind
