#include "block_tridiagonal.hpp"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace gradbind {

namespace {

// 2 x 2 blocks stored row by row: a[0] a[1] / a[2] a[3].
inline void multiply(const double* a, const double* b, double* out)
{
    out[0] = a[0] * b[0] + a[1] * b[2];
    out[1] = a[0] * b[1] + a[1] * b[3];
    out[2] = a[2] * b[0] + a[3] * b[2];
    out[3] = a[2] * b[1] + a[3] * b[3];
}

inline bool invert(const double* a, double* out)
{
    const double det = a[0] * a[3] - a[1] * a[2];
    if (!(std::fabs(det) > 0.0) || !(std::fabs(det) <= DBL_MAX)) return false;
    const double inverse = 1.0 / det;
    out[0] = a[3] * inverse;
    out[1] = -a[1] * inverse;
    out[2] = -a[2] * inverse;
    out[3] = a[0] * inverse;
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]) &&
           std::isfinite(out[3]);
}

// The factors are kept column by column, a[0] a[2] / a[1] a[3], so that a
// product with a vector is two products of a column and a number in two
// lanes: lane r computes row r with the operations, in the order, of the
// scalar code.
inline void store_by_columns(const double* a, double* out)
{
    out[0] = a[0];
    out[1] = a[2];
    out[2] = a[1];
    out[3] = a[3];
}

// -gamma times a block of J: the off-diagonal blocks of I - gamma J.
inline void scaled(double gamma, const double* j, double* out)
{
    out[0] = -(gamma * j[0]);
    out[1] = -(gamma * j[1]);
    out[2] = -(gamma * j[2]);
    out[3] = -(gamma * j[3]);
}

using Lanes = double __attribute__((vector_size(16)));

inline Lanes lanes(const double* a)
{
    Lanes v;
    std::memcpy(&v, a, sizeof v);
    return v;
}

}  // namespace

BlockTridiagonal::BlockTridiagonal(int blocks)
    : blocks_(blocks),
      lower_(4 * static_cast<std::size_t>(blocks), 0.0),
      diagonal_(lower_),
      upper_(lower_),
      pivot_inverse_(lower_),
      sweep_factor_(lower_),
      back_factor_(lower_)
{
}

bool BlockTridiagonal::eliminate(double gamma, int m, int previous, const double* towards,
                                 const double* away, const double* previous_back)
{
    const double* d = &diagonal_[index(m, 0, 0)];
    double pivot[4] = {1.0 - gamma * d[0], -(gamma * d[1]), -(gamma * d[2]), 1.0 - gamma * d[3]};
    double a_towards[4], a_away[4];
    scaled(gamma, towards, a_towards);
    scaled(gamma, away, a_away);
    if (previous >= 0) {
        // The back factor of the block before, stored by columns.
        const double g[4] = {previous_back[0], previous_back[2], previous_back[1], previous_back[3]};
        double product[4];
        multiply(a_towards, g, product);
        for (int e = 0; e < 4; ++e) pivot[e] -= product[e];
    }
    return keep_factors(m, pivot, a_towards, a_away);
}

bool BlockTridiagonal::keep_factors(int m, const double* pivot, const double* a_sweep,
                                    const double* a_back)
{
    double w[4], product[4];
    if (!invert(pivot, w)) return false;
    store_by_columns(w, &pivot_inverse_[index(m, 0, 0)]);
    multiply(w, a_sweep, product);
    store_by_columns(product, &sweep_factor_[index(m, 0, 0)]);
    multiply(w, a_back, product);
    store_by_columns(product, &back_factor_[index(m, 0, 0)]);
    return true;
}

bool BlockTridiagonal::factor(double gamma)
{
    // Block k is eliminated last; blocks 0 .. k - 1 from the top and
    // blocks k + 1 .. B - 1 from the bottom, each pivot
    //   P_m = A_m - A_towards(m) P_n^-1 A_away(n)
    // with n the block eliminated before m on its side (P_n^-1 A_away(n)
    // its back factor).
    const int k = blocks_ / 2;
    const int top = k, bottom = blocks_ - 1 - k;  // blocks on either side
    for (int i = 0; i < top || i < bottom; ++i) {
        if (i < top) {
            const int m = i;
            if (!eliminate(gamma, m, m - 1, &lower_[index(m, 0, 0)], &upper_[index(m, 0, 0)],
                           m > 0 ? &back_factor_[index(m - 1, 0, 0)] : nullptr)) {
                return false;
            }
        }
        if (i < bottom) {
            const int m = blocks_ - 1 - i;
            if (!eliminate(gamma, m, i == 0 ? -1 : m + 1, &upper_[index(m, 0, 0)], &lower_[index(m, 0, 0)],
                           i > 0 ? &back_factor_[index(m + 1, 0, 0)] : nullptr)) {
                return false;
            }
        }
    }
    // The middle block meets both sides.
    const double* d = &diagonal_[index(k, 0, 0)];
    double pivot[4] = {1.0 - gamma * d[0], -(gamma * d[1]), -(gamma * d[2]), 1.0 - gamma * d[3]};
    double a_lower[4], a_upper[4], product[4];
    scaled(gamma, &lower_[index(k, 0, 0)], a_lower);
    scaled(gamma, &upper_[index(k, 0, 0)], a_upper);
    for (const int side : {k - 1, k + 1}) {
        if (side < 0 || side >= blocks_) continue;
        const double* b = &back_factor_[index(side, 0, 0)];
        const double g[4] = {b[0], b[2], b[1], b[3]};
        multiply(side < k ? a_lower : a_upper, g, product);
        for (int e = 0; e < 4; ++e) pivot[e] -= product[e];
    }
    return keep_factors(k, pivot, a_lower, a_upper);
}

namespace {

// P^-1 b - F y: a step of a sweep (w = P^-1 and f = F by columns).
inline Lanes sweep_step(const double* w, const double* f, const double* b, Lanes y)
{
    const double b0 = b[0], b1 = b[1], y0 = y[0], y1 = y[1];
    return (lanes(w) * b0 + lanes(w + 2) * b1) - (lanes(f) * y0 + lanes(f + 2) * y1);
}

// y - G x_next: a step of the back substitution (g = G by columns).
inline Lanes back_step(const double* g, Lanes y, Lanes next)
{
    const double x0 = next[0], x1 = next[1];
    return y - (lanes(g) * x0 + lanes(g + 2) * x1);
}

inline void put(Lanes v, double* x) { std::memcpy(x, &v, sizeof v); }

}  // namespace

void BlockTridiagonal::solve(const double* b, double* x) const
{
    const double* w = pivot_inverse_.data();
    const double* sweep = sweep_factor_.data();
    const double* back = back_factor_.data();
    const int k = blocks_ / 2;
    const int top = k, bottom = blocks_ - 1 - k;
    const int both = top < bottom ? top : bottom;
    // Sweeps towards the middle, y_m = P_m^-1 b_m - F_m y_previous, the last
    // y of either side kept in registers.
    Lanes upper = {0.0, 0.0}, lower = {0.0, 0.0};
    const auto top_sweep = [&](int m) {
        upper = sweep_step(w + 4 * m, sweep + 4 * m, b + 2 * m, upper);
        put(upper, x + 2 * m);
    };
    const auto bottom_sweep = [&](int m) {
        lower = sweep_step(w + 4 * m, sweep + 4 * m, b + 2 * m, lower);
        put(lower, x + 2 * m);
    };
    for (int i = 0; i < both; ++i) {
        top_sweep(i);
        bottom_sweep(blocks_ - 1 - i);
    }
    for (int i = both; i < top; ++i) top_sweep(i);
    for (int i = both; i < bottom; ++i) bottom_sweep(blocks_ - 1 - i);
    // The middle block: x_k = P^-1 b_k - (P^-1 A_lower) y_{k-1} - (P^-1 A_upper) y_{k+1}.
    const Lanes middle = sweep_step(w + 4 * k, sweep + 4 * k, b + 2 * k, upper) -
                         (lanes(back + 4 * k) * lower[0] + lanes(back + 4 * k + 2) * lower[1]);
    put(middle, x + 2 * k);
    // Back substitution outwards: x_m = y_m - G_m x_(the block nearer the middle).
    upper = lower = middle;
    const auto top_back = [&](int m) {
        upper = back_step(back + 4 * m, lanes(x + 2 * m), upper);
        put(upper, x + 2 * m);
    };
    const auto bottom_back = [&](int m) {
        lower = back_step(back + 4 * m, lanes(x + 2 * m), lower);
        put(lower, x + 2 * m);
    };
    for (int i = 1; i <= both; ++i) {
        top_back(k - i);
        bottom_back(k + i);
    }
    for (int i = both + 1; i <= top; ++i) top_back(k - i);
    for (int i = both + 1; i <= bottom; ++i) bottom_back(k + i);
}

}  // namespace gradbind
