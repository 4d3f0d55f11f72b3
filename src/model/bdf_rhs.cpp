#include "bdf_rhs.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "chemotaxis_tools.hpp"
#include "dissipation_rate.hpp"
#include "functions.hpp"
#include "state_rows.hpp"
#include "vector_clones.hpp"

namespace gradbind {

double twosite_free_l(double total_p, double total_l, double k1, double k2, double guess)
{
    const double a = k2 + (2.0 * total_p - total_l);
    const double b = k2 * k1 + (k2 * total_p - k2 * total_l);
    const double c = -(k2 * (total_l * k1));
    // f(0) = c <= 0 and f(Lt) = Pt Lt (2 Lt + K2) >= 0 for non-negative totals.
    double low = 0.0, high = total_l;
    const bool bracketed = total_l > 0.0 && total_p >= 0.0;
    if (!bracketed) {
        if (total_l == 0.0) return 0.0;
        low = -DBL_MAX;
        high = DBL_MAX;
    }
    double x = guess >= low && guess <= high ? guess : 0.5 * (low + high);
    if (!bracketed) x = total_l;
    const double a_size = std::fabs(a), b_size = std::fabs(b), c_size = std::fabs(c);
    for (int iteration = 0; iteration < 100; ++iteration) {
        const double f = ((x + a) * x + b) * x + c;
        // The rounding of the cubic at x: below it f is no better than zero.
        const double size = std::fabs(x);
        const double noise = 8.0 * DBL_EPSILON * (((size + a_size) * size + b_size) * size + c_size);
        if (std::fabs(f) <= noise) return x;
        if (f < 0.0) {
            low = x;
        } else {
            high = x;
        }
        const double slope = (3.0 * x + 2.0 * a) * x + b;
        const double step = f / slope;
        double next = x - step;
        if (next >= low && next <= high) {
            // Newton converges quadratically: the root is within
            // |f'' / 2 f'| step^2 of the new value, below its rounding here.
            const double curvature = std::fabs(3.0 * x + a);
            if (curvature * (step * step) <= DBL_EPSILON * std::fabs(next * slope)) return next;
        } else {
            next = 0.5 * (low + high);
        }
        if (std::fabs(next - x) <= 4.0 * DBL_EPSILON * size) return next;
        x = next;
    }
    return x;
}

TransportRhs::TransportRhs(const Input& in, const Grid& grid, Ends ends)
    : points_(grid.points),
      reactions_(in.nrxn),
      ends_(ends),
      k1_(in.kd(1)),
      k2_(in.nrxn == 2 ? in.kd(2) : 0.0),
      dc_p_(in.dc(1)),
      dc_l_(in.dc(2)),
      dx_(grid.dx),
      width_(grid.width),
      inverse_dx_squared_(1.0 / (grid.dx * grid.dx)),
      free_l_guess_(reactions_ == 2 ? points_ : 0, -1.0)
{
}

void TransportRhs::hold_ends(const RealArray& totals)
{
    const std::int64_t ends[2] = {1, points_};
    for (int e = 0; e < 2; ++e) {
        held_p_[e] = totals(1, ends[e]);
        held_l_[e] = totals(2, ends[e]);
    }
}

bool TransportRhs::holds_ends(const RealArray& totals) const
{
    const std::int64_t ends[2] = {1, points_};
    for (int e = 0; e < 2; ++e) {
        const double p = totals(1, ends[e]), l = totals(2, ends[e]);
        if (std::memcmp(&p, &held_p_[e], sizeof p) != 0 || std::memcmp(&l, &held_l_[e], sizeof l) != 0) {
            return false;
        }
    }
    return true;
}

void TransportRhs::totals_from_unknowns(const double* y, double* total_p, double* total_l) const
{
    const int l = points_ - 1;
    for (int m = 1; m < l; ++m) {  // point m + 1
        total_p[m] = y[2 * (m - 1)];
        total_l[m] = y[2 * (m - 1) + 1];
    }
    const EndTotals ends = end_totals(y);
    total_p[0] = ends.total_p[0];
    total_l[0] = ends.total_l[0];
    total_p[l] = ends.total_p[1];
    total_l[l] = ends.total_l[1];
}

TransportRhs::EndTotals TransportRhs::end_totals(const double* y) const
{
    const int l = points_ - 1;
    EndTotals ends{};
    if (ends_ == Ends::reservoir) {
        for (int e = 0; e < 2; ++e) {
            ends.total_p[e] = held_p_[e];
            ends.total_l[e] = held_l_[e];
        }
        return ends;
    }
    if (l == 2) {  // one interior point: both ends level with it
        ends.total_p[0] = ends.total_p[1] = y[0];
        ends.total_l[0] = ends.total_l[1] = y[1];
        return ends;
    }
    // Point 2 is unknown 0, point l unknown l - 2.
    ends.total_p[0] = boundary_2(y[0], y[2]);
    ends.total_l[0] = boundary_2(y[1], y[3]);
    ends.total_p[1] = boundary_2(y[2 * (l - 2)], y[2 * (l - 3)]);
    ends.total_l[1] = boundary_2(y[2 * (l - 2) + 1], y[2 * (l - 3) + 1]);
    return ends;
}

namespace {

// The one-reaction equilibrium of the window entries from .. count - 1.
GRADBIND_VECTOR_CLONES void onesite_rows(double k1, int from, int count,
                                         const double* __restrict total_p,
                                         const double* __restrict total_l, double* __restrict pl,
                                         double* __restrict p, double* __restrict l)
{
    for (int b = from; b < count; ++b) onesite_equilibrium(total_p[b], total_l[b], k1, pl[b], p[b], l[b]);
}

// The two-reaction free L of the window entries from .. count - 1 by
// Newton steps from `guess` taken together over the entries (so that they
// vectorise): three steps, each kept in [0, total L], an entry settled when
// its last step passes the tests of twosite_free_l. settled[b] is 1 for an
// entry settled, 0 for one left to the bracketed solve (totals that bracket
// no root, or no convergence in three steps). Returns whether every entry
// settled.
GRADBIND_VECTOR_CLONES bool twosite_rows(double k1, double k2, int from, int count,
                                         const double* __restrict total_p,
                                         const double* __restrict total_l,
                                         const double* __restrict guess, double* __restrict l,
                                         double* __restrict settled)
{
    std::int64_t unsettled = 0;
    for (int b = from; b < count; ++b) {
        const double tp = total_p[b], tl = total_l[b];
        const double a = k2 + (2.0 * tp - tl);
        const double bq = k2 * k1 + (k2 * tp - k2 * tl);
        const double c = -(k2 * (tl * k1));
        const double a_size = std::fabs(a), b_size = std::fabs(bq), c_size = std::fabs(c);
        const std::int64_t bracketed = (tl > 0.0) & (tp >= 0.0);
        // The start kept in the bracket (no arithmetic under a condition, so
        // that the loop vectorises).
        double x = guess[b] < 0.0 ? 0.0 : guess[b];
        x = x > tl ? tl : x;
        // Flags as wide as the values, so that every lane of a vector holds both.
        std::int64_t converged = 0;
        const auto newton_step = [&]() __attribute__((always_inline)) {
            const double f = ((x + a) * x + bq) * x + c;
            const double size = std::fabs(x);
            const double noise = 8.0 * DBL_EPSILON * (((size + a_size) * size + b_size) * size + c_size);
            const double slope = (3.0 * x + 2.0 * a) * x + bq;
            const double change = f / slope;
            const double newton = x - change;
            // A step kept in the bracket proves nothing about convergence.
            const std::int64_t inside = (newton >= 0.0) & (newton <= tl);
            double next = newton < 0.0 ? 0.0 : newton;
            next = next > tl ? tl : next;
            const std::int64_t zero = std::fabs(f) <= noise;
            const std::int64_t quadratic = std::fabs(3.0 * x + a) * (change * change) <=
                                           DBL_EPSILON * std::fabs(next * slope);
            const std::int64_t unchanged = std::fabs(next - x) <= 4.0 * DBL_EPSILON * size;
            converged = zero | (inside & (quadratic | unchanged));
            x = next;
        };
        // From a converged value a step moves it by no more than its rounding.
        newton_step();
        newton_step();
        newton_step();
        const std::int64_t good = bracketed & converged;
        l[b] = x;
        settled[b] = good != 0 ? 1.0 : 0.0;
        unsettled += 1 - good;
    }
    return unsettled == 0;
}

// Free P of the two reactions from total P and free L (total P over free P
// is D / (K1 K2)), and free L kept as the next evaluation's start.
GRADBIND_VECTOR_CLONES void twosite_free_p(double k1, double k2, int from, int count,
                                           const double* __restrict total_p,
                                           const double* __restrict l, double* __restrict guess,
                                           double* __restrict p)
{
    for (int b = from; b < count; ++b) {
        const double free_l = l[b];
        const double d = k2 * k1 + (free_l * free_l + free_l * k2);
        p[b] = total_p[b] * (k2 * k1) / d;
        guess[b] = free_l;
    }
}

}  // namespace

void TransportRhs::equilibrium(const double* y, const EndTotals& ends, int base, int from, int count)
{
    const int l = points_ - 1;
    int inside = from, beyond = count;  // the entries of interior points
    if (base + inside == 0) {
        total_p_[0] = ends.total_p[0];
        total_l_[0] = ends.total_l[0];
        inside = 1;
    }
    if (base + beyond - 1 == l) {
        total_p_[static_cast<std::size_t>(beyond - 1)] = ends.total_p[1];
        total_l_[static_cast<std::size_t>(beyond - 1)] = ends.total_l[1];
        beyond -= 1;
    }
    // Point m + 1 of the grid holds the unknowns 2 (m - 1) and 2 (m - 1) + 1.
    for (int b = inside; b < beyond; ++b) {
        const int unknown = 2 * (base + b - 1);
        total_p_[static_cast<std::size_t>(b)] = y[unknown];
        total_l_[static_cast<std::size_t>(b)] = y[unknown + 1];
    }
    if (reactions_ == 1) {
        onesite_rows(k1_, from, count, total_p_.data(), total_l_.data(), pl_.data(), p_.data(),
                     l_.data());
        return;
    }
    double* guess = free_l_guess_.data() + base;
    const bool all_done = twosite_rows(k1_, k2_, from, count, total_p_.data(), total_l_.data(),
                                       guess, l_.data(), pl_.data());
    for (int b = from; b < count && !all_done; ++b) {
        // A point the vector steps left unsettled: the bracketed solve.
        if (pl_[static_cast<std::size_t>(b)] != 0.0) continue;
        l_[static_cast<std::size_t>(b)] =
            twosite_free_l(total_p_[static_cast<std::size_t>(b)], total_l_[static_cast<std::size_t>(b)],
                           k1_, k2_, guess[b]);
    }
    twosite_free_p(k1_, k2_, from, count, total_p_.data(), l_.data(), guess, p_.data());
}

void TransportRhs::carry_last_two()
{
    for (Row* row : {&total_p_, &total_l_, &p_, &l_, &xi_p_, &xi_l_, &d_p_, &d_l_}) {
        (*row)[0] = (*row)[window - 2];
        (*row)[1] = (*row)[window - 1];
    }
}

namespace {

// The binding sums of the P and L rows and dc times the free species at
// the window entries from .. count - 1.
GRADBIND_VECTOR_CLONES void binding_rows(int reactions, double k1, double k2, double dc_p, double dc_l, int from, int count,
                  const double* __restrict p, const double* __restrict l, double* __restrict xi_p,
                  double* __restrict xi_l, double* __restrict d_p, double* __restrict d_l)
{
    const double beta1 = 1.0 / k1;
    if (reactions == 1) {
        for (int b = from; b < count; ++b) {
            xi_p[b] = 1.0 + l[b] * beta1;
            xi_l[b] = 1.0 + p[b] * beta1;
            d_p[b] = dc_p * p[b];
            d_l[b] = dc_l * l[b];
        }
        return;
    }
    const double beta2 = beta1 / k2;
    for (int b = from; b < count; ++b) {
        xi_p[b] = 1.0 + l[b] * beta1 + l[b] * l[b] * beta2;
        xi_l[b] = 1.0 + p[b] * beta1 + l[b] * (2.0 * beta2 * p[b]);
        d_p[b] = dc_p * p[b];
        d_l[b] = dc_l * l[b];
    }
}

}  // namespace

namespace {

// The rates of the points strictly inside a window of `count` entries,
// into ydot (two per point, from the first point after the window's start).
// Returns whether one is not finite.
GRADBIND_VECTOR_CLONES int window_rates(int count, double h, double diffusion_p,
                                        double diffusion_l, const double* __restrict tp,
                                        const double* __restrict tl,
                                        const double* __restrict xi_p,
                                        const double* __restrict xi_l,
                                        const double* __restrict d_p,
                                        const double* __restrict d_l, double* __restrict ydot)
{
    int bad = 0;
    for (int b = 1; b + 1 < count; ++b) {
        const double laplacian_p = tp[b + 1] + (tp[b - 1] - 2.0 * tp[b]);
        const double laplacian_l = tl[b + 1] + (tl[b - 1] - 2.0 * tl[b]);
        // Binding-driven flux through the half-points on either side.
        const double bind_p = 0.5 * (d_p[b] + d_p[b + 1]) * (xi_p[b + 1] - xi_p[b]) -
                              0.5 * (d_p[b] + d_p[b - 1]) * (xi_p[b] - xi_p[b - 1]);
        const double bind_l = 0.5 * (d_l[b] + d_l[b + 1]) * (xi_l[b + 1] - xi_l[b]) -
                              0.5 * (d_l[b] + d_l[b - 1]) * (xi_l[b] - xi_l[b - 1]);
        const double rate_p = diffusion_p * laplacian_p - h * bind_p;
        const double rate_l = diffusion_l * laplacian_l - h * bind_l;
        ydot[2 * (b - 1)] = rate_p;
        ydot[2 * (b - 1) + 1] = rate_l;
        bad |= !(std::fabs(rate_p) <= DBL_MAX) | !(std::fabs(rate_l) <= DBL_MAX);
    }
    return bad;
}

}  // namespace

template <class Visit>
void TransportRhs::over_windows(const double* y, bool binding, Visit&& visit)
{
    const EndTotals ends = end_totals(y);
    const int l = points_ - 1;
    // Windows of points base .. last; the next starts two points before the
    // end of the one before, whose last two entries it takes over.
    int base = 0, from = 0;
    for (;;) {
        const int last = std::min(base + window - 1, l);
        const int count = last - base + 1;
        equilibrium(y, ends, base, from, count);
        if (binding) {
            binding_rows(reactions_, k1_, k2_, dc_p_, dc_l_, from, count, p_.data(), l_.data(),
                         xi_p_.data(), xi_l_.data(), d_p_.data(), d_l_.data());
        }
        visit(base, count, last == l);
        if (last == l) break;
        carry_last_two();
        base += window - 2;
        from = 2;
    }
}

bool TransportRhs::evaluate(const double* y, double* ydot)
{
    const double h = inverse_dx_squared_;
    const double diffusion_p = dc_p_ * h, diffusion_l = dc_l_ * h;
    int bad = 0;
    // Each window gives the rates of the points strictly inside it.
    over_windows(y, true, [&](int base, int count, bool) {
        bad |= window_rates(count, h, diffusion_p, diffusion_l, total_p_.data(), total_l_.data(),
                            xi_p_.data(), xi_l_.data(), d_p_.data(), d_l_.data(), ydot + 2 * base);
    });
    return bad == 0;
}

double TransportRhs::point_dissipation(const double* y)
{
    const std::int64_t points = points_;
    const double inv_dx = 1.0 / dx_;
    GridArea area;
    over_windows(y, false, [&](int base, int count, bool last_window) {
        const double* p = p_.data();
        const double* lf = l_.data();
        if (base == 0) {
            area.add(force_density(dc_p_, total_p_[0], p[0], end_gradient(p, 1, 1, points, inv_dx)) +
                         force_density(dc_l_, total_l_[0], lf[0], end_gradient(lf, 1, 1, points, inv_dx)),
                     1, points);
        }
        for (int b = 1; b + 1 < count; ++b) {
            const double gp = deriv1_c2(inv_dx, p[b + 1], p[b - 1]);
            const double gl = deriv1_c2(inv_dx, lf[b + 1], lf[b - 1]);
            area.add(force_density(dc_p_, total_p_[b], p[b], gp) +
                         force_density(dc_l_, total_l_[b], lf[b], gl),
                     base + b + 1, points);
        }
        if (last_window) {
            // The last point, by the one-sided difference that ends there.
            const int b = count - 1;
            area.add(force_density(dc_p_, total_p_[b], p[b], deriv1_b2(inv_dx, p[b], p[b - 1], p[b - 2])) +
                         force_density(dc_l_, total_l_[b], lf[b],
                                       deriv1_b2(inv_dx, lf[b], lf[b - 1], lf[b - 2])),
                     points, points);
        }
    });
    return area.area(width_, points);
}

TransportRhs::BalanceRates TransportRhs::interval_balance(const double* y)
{
    const int l = points_ - 1;
    double dissipation = 0.0;
    double first_flux[2] = {0.0, 0.0}, last_flux[2] = {0.0, 0.0};  // F(3/2), F(l+1/2) of P, L
    double first_c[2] = {0.0, 0.0}, last_c[2] = {0.0, 0.0};        // free P, L at the ends
    over_windows(y, true, [&](int base, int count, bool) {
        // The intervals from each entry to the next; that from the first
        // entry of a later window ended the window before.
        for (int b = base == 0 ? 0 : 1; b + 1 < count; ++b) {
            const std::size_t e = static_cast<std::size_t>(b);
            const double flux_p = interval_flux(dc_p_, xi_p_[e], xi_p_[e + 1], p_[e], p_[e + 1], dx_);
            const double flux_l = interval_flux(dc_l_, xi_l_[e], xi_l_[e + 1], l_[e], l_[e + 1], dx_);
            dissipation = dissipation + (interval_dissipation(flux_p, p_[e], p_[e + 1]) +
                                         interval_dissipation(flux_l, l_[e], l_[e + 1]));
            if (base + b == 0) {
                first_flux[0] = flux_p;
                first_flux[1] = flux_l;
                first_c[0] = p_[e];
                first_c[1] = l_[e];
            }
            if (base + b + 1 == l) {
                last_flux[0] = flux_p;
                last_flux[1] = flux_l;
                last_c[0] = p_[e + 1];
                last_c[1] = l_[e + 1];
            }
        }
    });
    BalanceRates rates;
    rates.dissipation = dissipation;
    // What flows in at x = 0 brings mu(1) per unit, what flows out at x =
    // width takes mu(l+1).
    for (int k = 0; k < 2; ++k) {
        if (first_c[k] > 0.0) rates.exchange = rates.exchange + std::log(first_c[k]) * first_flux[k];
        if (last_c[k] > 0.0) rates.exchange = rates.exchange - std::log(last_c[k]) * last_flux[k];
    }
    return rates;
}

TransportRhs::BalanceRates TransportRhs::balance_rates(const double* y)
{
    if (ends_ == Ends::reservoir) return interval_balance(y);
    BalanceRates rates;
    rates.dissipation = point_dissipation(y);
    return rates;
}

namespace {

inline int not_finite(double value) { return !(std::fabs(value) <= DBL_MAX); }

// The rows of the state at `count` grid points from the window's entries
// (one reaction): totals two to a point, species `rows` to a point. Returns
// whether every value is finite.
GRADBIND_VECTOR_CLONES bool onesite_state_rows(int count, std::int64_t rows,
                                               const double* __restrict total_p,
                                               const double* __restrict total_l,
                                               const double* __restrict p,
                                               const double* __restrict l,
                                               const double* __restrict pl,
                                               double* __restrict totals,
                                               double* __restrict species)
{
    // Three species rows (P, L, PL), the usual layout, as a constant: the
    // stores of a vector's points then interleave in registers.
    if (rows == 3) return interleave_state<3, false>(count, total_p, total_l, p, l, pl, nullptr, totals, species);
    return interleave_state<0, false>(count, total_p, total_l, p, l, pl, nullptr, totals, species, rows);
}

}  // namespace

bool TransportRhs::write_state(const double* y, RealArray& totals, RealArray& species)
{
    const int l = points_ - 1;
    const EndTotals ends = end_totals(y);
    const auto rows = static_cast<std::int64_t>(species.extent1());
    int bad = 0;
    // Window after window, the equilibrium of the evaluations.
    for (int base = 0; base <= l; base += window) {
        const int count = std::min(window, l + 1 - base);
        equilibrium(y, ends, base, 0, count);
        if (reactions_ == 1) {
            bad |= !onesite_state_rows(count, rows, total_p_.data(), total_l_.data(), p_.data(),
                                       l_.data(), pl_.data(), &totals(1, base + 1),
                                       &species(1, base + 1));
            continue;
        }
        for (int b = 0; b < count; ++b) {
            const std::size_t e = static_cast<std::size_t>(b);
            const int j = base + b + 1;
            totals(1, j) = total_p_[e];
            totals(2, j) = total_l_[e];
            species(2, j) = l_[e];
            twosite_species(total_p_[e], l_[e], k1_, k2_, species(4, j), species(3, j), species(1, j));
            for (int k = 1; k <= 2; ++k) bad |= not_finite(totals(k, j));
            for (int k = 1; k <= 4; ++k) bad |= not_finite(species(k, j));
        }
    }
    return bad == 0;
}

}  // namespace gradbind
