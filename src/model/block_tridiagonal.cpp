#include "block_tridiagonal.hpp"

#include <cfloat>
#include <cmath>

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

namespace {

// -gamma times a block of J: the off-diagonal blocks of I - gamma J.
inline void scaled(double gamma, const double* j, double* out)
{
    for (int e = 0; e < 4; ++e) out[e] = -(gamma * j[e]);
}

}  // namespace

bool BlockTridiagonal::factor(double gamma)
{
    // Block k is eliminated last; blocks 0 .. k - 1 from the top and
    // blocks k + 1 .. B - 1 from the bottom, each pivot
    //   P_m = A_m - A_towards(m) P_n^-1 A_away(n)
    // with n the block eliminated before m on its side.
    const int k = blocks_ / 2;
    // One block: `m` on its side, `previous` eliminated before it (-1:
    // none), `towards` the block of A coupling m to previous, `away` to the
    // next block.
    const auto eliminate = [&](int m, int previous, const double* towards, const double* away) {
        const double* d = &diagonal_[index(m, 0, 0)];
        double pivot[4] = {1.0 - gamma * d[0], -(gamma * d[1]), -(gamma * d[2]), 1.0 - gamma * d[3]};
        double a_towards[4], a_away[4];
        scaled(gamma, towards, a_towards);
        scaled(gamma, away, a_away);
        if (previous >= 0) {
            double product[4];
            multiply(a_towards, &back_factor_[index(previous, 0, 0)], product);
            for (int e = 0; e < 4; ++e) pivot[e] -= product[e];
        }
        double* w = &pivot_inverse_[index(m, 0, 0)];
        if (!invert(pivot, w)) return false;
        multiply(w, a_towards, &sweep_factor_[index(m, 0, 0)]);
        multiply(w, a_away, &back_factor_[index(m, 0, 0)]);
        return true;
    };
    const int top = k, bottom = blocks_ - 1 - k;  // blocks on either side
    for (int i = 0; i < top || i < bottom; ++i) {
        if (i < top) {
            const int m = i;
            if (!eliminate(m, m - 1, &lower_[index(m, 0, 0)], &upper_[index(m, 0, 0)])) return false;
        }
        if (i < bottom) {
            const int m = blocks_ - 1 - i;
            if (!eliminate(m, i == 0 ? -1 : m + 1, &upper_[index(m, 0, 0)], &lower_[index(m, 0, 0)])) {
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
    if (k > 0) {
        multiply(a_lower, &back_factor_[index(k - 1, 0, 0)], product);
        for (int e = 0; e < 4; ++e) pivot[e] -= product[e];
    }
    if (k + 1 < blocks_) {
        multiply(a_upper, &back_factor_[index(k + 1, 0, 0)], product);
        for (int e = 0; e < 4; ++e) pivot[e] -= product[e];
    }
    double* w = &pivot_inverse_[index(k, 0, 0)];
    if (!invert(pivot, w)) return false;
    multiply(w, a_lower, &sweep_factor_[index(k, 0, 0)]);
    multiply(w, a_upper, &back_factor_[index(k, 0, 0)]);
    return true;
}

namespace {

// out = P^-1 b - F y: a step of a sweep (w = P^-1, f = F); out may be b.
inline void sweep_step(const double* w, const double* f, const double* b, double y0, double y1,
                       double* out)
{
    const double b0 = b[0], b1 = b[1];
    const double out0 = (w[0] * b0 + w[1] * b1) - (f[0] * y0 + f[1] * y1);
    const double out1 = (w[2] * b0 + w[3] * b1) - (f[2] * y0 + f[3] * y1);
    out[0] = out0;
    out[1] = out1;
}

// x = y - F x_next: a step of the back substitution, in place.
inline void back_step(const double* f, double x0, double x1, double* x)
{
    x[0] = x[0] - (f[0] * x0 + f[1] * x1);
    x[1] = x[1] - (f[2] * x0 + f[3] * x1);
}

}  // namespace

void BlockTridiagonal::solve(const double* b, double* x) const
{
    const double* w = pivot_inverse_.data();
    const double* sweep = sweep_factor_.data();
    const double* back = back_factor_.data();
    const int k = blocks_ / 2;
    const int top = k, bottom = blocks_ - 1 - k;
    // Sweeps towards the middle: y_m = P_m^-1 b_m - F_m y_previous, the last
    // y of either side kept in registers.
    double top0 = 0.0, top1 = 0.0, bottom0 = 0.0, bottom1 = 0.0;
    const auto top_sweep = [&](int m) {
        sweep_step(w + 4 * m, sweep + 4 * m, b + 2 * m, top0, top1, x + 2 * m);
        top0 = x[2 * m];
        top1 = x[2 * m + 1];
    };
    const auto bottom_sweep = [&](int m) {
        sweep_step(w + 4 * m, sweep + 4 * m, b + 2 * m, bottom0, bottom1, x + 2 * m);
        bottom0 = x[2 * m];
        bottom1 = x[2 * m + 1];
    };
    const int both = top < bottom ? top : bottom;
    for (int i = 0; i < both; ++i) {
        top_sweep(i);
        bottom_sweep(blocks_ - 1 - i);
    }
    for (int i = both; i < top; ++i) top_sweep(i);
    for (int i = both; i < bottom; ++i) bottom_sweep(blocks_ - 1 - i);
    // The middle block: x_k = P^-1 b_k - (P^-1 A_lower) y_{k-1} - (P^-1 A_upper) y_{k+1}.
    {
        const double* wk = w + 4 * k;
        const double* lk = sweep + 4 * k;
        const double* uk = back + 4 * k;
        const double b0 = b[2 * k], b1 = b[2 * k + 1];
        const double l0 = top0, l1 = top1, u0 = bottom0, u1 = bottom1;
        x[2 * k] = ((wk[0] * b0 + wk[1] * b1) - (lk[0] * l0 + lk[1] * l1)) - (uk[0] * u0 + uk[1] * u1);
        x[2 * k + 1] =
            ((wk[2] * b0 + wk[3] * b1) - (lk[2] * l0 + lk[3] * l1)) - (uk[2] * u0 + uk[3] * u1);
    }
    // Back substitution outwards: x_m = y_m - G_m x_(the block nearer the middle).
    const auto top_back = [&](int m) { back_step(back + 4 * m, x[2 * m + 2], x[2 * m + 3], x + 2 * m); };
    const auto bottom_back = [&](int m) { back_step(back + 4 * m, x[2 * m - 2], x[2 * m - 1], x + 2 * m); };
    for (int i = 1; i <= both; ++i) {
        top_back(k - i);
        bottom_back(k + i);
    }
    for (int i = both + 1; i <= top; ++i) top_back(k - i);
    for (int i = both + 1; i <= bottom; ++i) bottom_back(k + i);
}

}  // namespace gradbind
