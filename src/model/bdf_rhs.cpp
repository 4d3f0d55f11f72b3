#include "bdf_rhs.hpp"

#include <cfloat>
#include <cmath>

#include "chemotaxis_tools.hpp"
#include "functions.hpp"

namespace gradbind {

double twosite_free_l(double total_p, double total_l, double k1, double k2, double guess)
{
    const double a = k2 + (2.0 * total_p - total_l);
    const double b = k2 * k1 + (k2 * total_p - k2 * total_l);
    const double c = -(k2 * (total_l * k1));
    const auto cubic = [&](double x) { return x * x * x + a * x * x + b * x + c; };
    // f(0) = c <= 0 and f(Lt) = Pt Lt (2 Lt + K2) >= 0 for non-negative totals.
    double low = 0.0, high = total_l;
    const bool bracketed = total_l > 0.0 && total_p >= 0.0;
    if (!bracketed) {
        if (total_l == 0.0) return 0.0;
        low = -DBL_MAX;
        high = DBL_MAX;
    }
    double x = guess > low && guess < high ? guess : 0.5 * (low + high);
    if (!bracketed) x = total_l;
    for (int iteration = 0; iteration < 100; ++iteration) {
        const double f = cubic(x);
        if (f == 0.0) return x;
        if (f < 0.0) {
            low = x;
        } else {
            high = x;
        }
        const double slope = (3.0 * x + 2.0 * a) * x + b;
        double next = x - f / slope;
        if (!(next > low && next < high)) next = 0.5 * (low + high);
        if (std::fabs(next - x) <= 4.0 * DBL_EPSILON * std::fabs(x)) return next;
        x = next;
    }
    return x;
}

TransportRhs::TransportRhs(const Input& in, Ends ends)
    : points_(in.l + 1),
      reactions_(in.nrxn),
      ends_(ends),
      k1_(in.kd(1)),
      k2_(in.nrxn == 2 ? in.kd(2) : 0.0),
      dc_p_(in.dc(1)),
      dc_l_(in.dc(2)),
      inverse_dx_squared_(1.0 / (in.dx * in.dx)),
      total_p_(points_),
      total_l_(points_),
      xi_p_(points_),
      xi_l_(points_),
      d_p_(points_),
      d_l_(points_),
      free_l_guess_(reactions_ == 2 ? points_ : 0, -1.0)
{
}

void TransportRhs::hold_ends(double total_p_0, double total_l_0, double total_p_w, double total_l_w)
{
    held_p_[0] = total_p_0;
    held_l_[0] = total_l_0;
    held_p_[1] = total_p_w;
    held_l_[1] = total_l_w;
}

void TransportRhs::totals_from_unknowns(const double* y, double* total_p, double* total_l) const
{
    const int l = points_ - 1;
    for (int m = 1; m < l; ++m) {  // point m + 1
        total_p[m] = y[2 * (m - 1)];
        total_l[m] = y[2 * (m - 1) + 1];
    }
    if (ends_ == Ends::reservoir) {
        total_p[0] = held_p_[0];
        total_l[0] = held_l_[0];
        total_p[l] = held_p_[1];
        total_l[l] = held_l_[1];
        return;
    }
    if (l == 2) {  // one interior point: both ends level with it
        total_p[0] = total_p[2] = total_p[1];
        total_l[0] = total_l[2] = total_l[1];
        return;
    }
    total_p[0] = boundary_2(total_p[1], total_p[2]);
    total_l[0] = boundary_2(total_l[1], total_l[2]);
    total_p[l] = boundary_2(total_p[l - 1], total_p[l - 2]);
    total_l[l] = boundary_2(total_l[l - 1], total_l[l - 2]);
}

void TransportRhs::equilibrium_at_points()
{
    const double beta1 = 1.0 / k1_;
    if (reactions_ == 1) {
        for (int m = 0; m < points_; ++m) {
            double pl = 0.0, p = 0.0, l = 0.0;
            onesite_equilibrium(total_p_[m], total_l_[m], k1_, pl, p, l);
            xi_p_[m] = 1.0 + l * beta1;
            xi_l_[m] = 1.0 + p * beta1;
            d_p_[m] = dc_p_ * p;
            d_l_[m] = dc_l_ * l;
        }
        return;
    }
    const double beta2 = beta1 / k2_;
    for (int m = 0; m < points_; ++m) {
        const double tp = total_p_[m];
        const double l = twosite_free_l(tp, total_l_[m], k1_, k2_, free_l_guess_[m]);
        free_l_guess_[m] = l;
        // Total P over free P is D / (K1 K2).
        const double d = k2_ * k1_ + (l * l + l * k2_);
        const double p = tp * (k2_ * k1_) / d;
        xi_p_[m] = 1.0 + l * beta1 + l * l * beta2;
        xi_l_[m] = 1.0 + p * beta1 + l * (2.0 * beta2 * p);
        d_p_[m] = dc_p_ * p;
        d_l_[m] = dc_l_ * l;
    }
}

bool TransportRhs::evaluate(const double* y, double* ydot)
{
    totals_from_unknowns(y, total_p_.data(), total_l_.data());
    equilibrium_at_points();
    const double h = inverse_dx_squared_;
    const double diffusion_p = dc_p_ * h, diffusion_l = dc_l_ * h;
    const int l = points_ - 1;
    int bad = 0;
    for (int m = 1; m < l; ++m) {
        const double laplacian_p = total_p_[m + 1] + (total_p_[m - 1] - 2.0 * total_p_[m]);
        const double laplacian_l = total_l_[m + 1] + (total_l_[m - 1] - 2.0 * total_l_[m]);
        // Binding-driven flux through the half-points on either side.
        const double bind_p = 0.5 * (d_p_[m] + d_p_[m + 1]) * (xi_p_[m + 1] - xi_p_[m]) -
                              0.5 * (d_p_[m] + d_p_[m - 1]) * (xi_p_[m] - xi_p_[m - 1]);
        const double bind_l = 0.5 * (d_l_[m] + d_l_[m + 1]) * (xi_l_[m + 1] - xi_l_[m]) -
                              0.5 * (d_l_[m] + d_l_[m - 1]) * (xi_l_[m] - xi_l_[m - 1]);
        const double rate_p = diffusion_p * laplacian_p - h * bind_p;
        const double rate_l = diffusion_l * laplacian_l - h * bind_l;
        ydot[2 * (m - 1)] = rate_p;
        ydot[2 * (m - 1) + 1] = rate_l;
        bad |= !(std::fabs(rate_p) <= DBL_MAX) | !(std::fabs(rate_l) <= DBL_MAX);
    }
    return bad == 0;
}

}  // namespace gradbind
