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
      multiplier_(lower_)
{
}

bool BlockTridiagonal::factor(double gamma)
{
    gamma_ = gamma;
    for (int m = 0; m < blocks_; ++m) {
        const double* d = &diagonal_[index(m, 0, 0)];
        double pivot[4] = {1.0 - gamma * d[0], -(gamma * d[1]), -(gamma * d[2]), 1.0 - gamma * d[3]};
        if (m > 0) {
            // pivot = D_m - (L_m W_{m-1}) U_{m-1}, with L and U the blocks of I - gamma J.
            const double* j_lower = &lower_[index(m, 0, 0)];
            const double* j_upper = &upper_[index(m - 1, 0, 0)];
            const double l[4] = {-(gamma * j_lower[0]), -(gamma * j_lower[1]),
                                 -(gamma * j_lower[2]), -(gamma * j_lower[3])};
            const double u[4] = {-(gamma * j_upper[0]), -(gamma * j_upper[1]),
                                 -(gamma * j_upper[2]), -(gamma * j_upper[3])};
            double* g = &multiplier_[index(m, 0, 0)];
            multiply(l, &pivot_inverse_[index(m - 1, 0, 0)], g);
            double product[4];
            multiply(g, u, product);
            for (int e = 0; e < 4; ++e) pivot[e] -= product[e];
        }
        if (!invert(pivot, &pivot_inverse_[index(m, 0, 0)])) return false;
    }
    return true;
}

void BlockTridiagonal::solve(const double* b, double* x) const
{
    const double* g = multiplier_.data();
    const double* w = pivot_inverse_.data();
    const double* u = upper_.data();
    // Forward: z_m = b_m - G_m z_{m-1}.
    double z0 = b[0], z1 = b[1];
    x[0] = z0;
    x[1] = z1;
    for (int m = 1; m < blocks_; ++m) {
        const double* gm = g + 4 * m;
        const double n0 = b[2 * m] - (gm[0] * z0 + gm[1] * z1);
        const double n1 = b[2 * m + 1] - (gm[2] * z0 + gm[3] * z1);
        x[2 * m] = z0 = n0;
        x[2 * m + 1] = z1 = n1;
    }
    // Backward: x_m = W_m (z_m - U_m x_{m+1}), U_m = -gamma J_upper.
    const int last = blocks_ - 1;
    const double* wl = w + 4 * last;
    double x0 = wl[0] * x[2 * last] + wl[1] * x[2 * last + 1];
    double x1 = wl[2] * x[2 * last] + wl[3] * x[2 * last + 1];
    x[2 * last] = x0;
    x[2 * last + 1] = x1;
    for (int m = last - 1; m >= 0; --m) {
        const double* um = u + 4 * m;
        const double* wm = w + 4 * m;
        const double r0 = x[2 * m] + gamma_ * (um[0] * x0 + um[1] * x1);
        const double r1 = x[2 * m + 1] + gamma_ * (um[2] * x0 + um[3] * x1);
        x0 = wm[0] * r0 + wm[1] * r1;
        x1 = wm[2] * r0 + wm[3] * r1;
        x[2 * m] = x0;
        x[2 * m + 1] = x1;
    }
}

}  // namespace gradbind
