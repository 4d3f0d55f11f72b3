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

bool BlockTridiagonal::factor()
{
    for (int m = 0; m < blocks_; ++m) {
        double pivot[4] = {diagonal_[index(m, 0, 0)], diagonal_[index(m, 0, 1)],
                           diagonal_[index(m, 1, 0)], diagonal_[index(m, 1, 1)]};
        if (m > 0) {
            // pivot = D_m - (L_m W_{m-1}) U_{m-1}
            double* g = &multiplier_[index(m, 0, 0)];
            multiply(&lower_[index(m, 0, 0)], &pivot_inverse_[index(m - 1, 0, 0)], g);
            double product[4];
            multiply(g, &upper_[index(m - 1, 0, 0)], product);
            for (int e = 0; e < 4; ++e) pivot[e] -= product[e];
        }
        if (!invert(pivot, &pivot_inverse_[index(m, 0, 0)])) return false;
    }
    return true;
}

void BlockTridiagonal::solve(double* b) const
{
    for (int m = 1; m < blocks_; ++m) {
        const double* g = &multiplier_[index(m, 0, 0)];
        const double z0 = b[2 * m - 2], z1 = b[2 * m - 1];
        b[2 * m] -= g[0] * z0 + g[1] * z1;
        b[2 * m + 1] -= g[2] * z0 + g[3] * z1;
    }
    for (int m = blocks_ - 1; m >= 0; --m) {
        double r0 = b[2 * m], r1 = b[2 * m + 1];
        if (m + 1 < blocks_) {
            const double* u = &upper_[index(m, 0, 0)];
            r0 -= u[0] * b[2 * m + 2] + u[1] * b[2 * m + 3];
            r1 -= u[2] * b[2 * m + 2] + u[3] * b[2 * m + 3];
        }
        const double* w = &pivot_inverse_[index(m, 0, 0)];
        b[2 * m] = w[0] * r0 + w[1] * r1;
        b[2 * m + 1] = w[2] * r0 + w[3] * r1;
    }
}

}  // namespace gradbind
