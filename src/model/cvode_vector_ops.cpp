#include "cvode_vector_ops.hpp"

#include <cmath>

#include "vector_clones.hpp"

namespace gradbind {

namespace {

inline double* data(N_Vector v) { return NV_DATA_S(v); }
inline sunindextype length(N_Vector v) { return NV_LENGTH_S(v); }

// z = a x + b y on distinct arrays, and z = a z + b y in place: CVODE
// updates most vectors in place, where a loop over possibly overlapping
// arrays would not vectorise.
GRADBIND_VECTOR_CLONES void sum_into(sunindextype n, double a, const double* __restrict x,
                                     double b, const double* __restrict y,
                                     double* __restrict z)
{
    for (sunindextype i = 0; i < n; ++i) z[i] = a * x[i] + b * y[i];
}

GRADBIND_VECTOR_CLONES void sum_in_place(sunindextype n, double a, double* __restrict z,
                                         double b, const double* __restrict y)
{
    for (sunindextype i = 0; i < n; ++i) z[i] = a * z[i] + b * y[i];
}

// z = z + y, the update of the Nordsieck history that CVODE's predictor
// makes q (q + 1) / 2 times a step: the products by 1 are exact, so left out.
GRADBIND_VECTOR_CLONES void add_in_place(sunindextype n, double* __restrict z,
                                         const double* __restrict y)
{
    for (sunindextype i = 0; i < n; ++i) z[i] = z[i] + y[i];
}

// z = a x + b y whichever of x and y z is.
void linear_sum_of(sunindextype n, double a, const double* x, double b, const double* y,
                   double* z)
{
    if (z != x && z != y) {
        sum_into(n, a, x, b, y, z);
    } else if (z == x && z != y) {
        if (a == 1.0 && b == 1.0) {
            add_in_place(n, z, y);
        } else {
            sum_in_place(n, a, z, b, y);
        }
    } else if (z == y && z != x) {
        sum_in_place(n, b, z, a, x);
    } else {
        for (sunindextype i = 0; i < n; ++i) z[i] = a * z[i] + b * z[i];
    }
}

void linear_sum(double a, N_Vector x, double b, N_Vector y, N_Vector z)
{
    linear_sum_of(length(z), a, data(x), b, data(y), data(z));
}

GRADBIND_VECTOR_CLONES void fill(sunindextype n, double c, double* __restrict z)
{
    for (sunindextype i = 0; i < n; ++i) z[i] = c;
}

void constant(double c, N_Vector z) { fill(length(z), c, data(z)); }

void product(N_Vector x, N_Vector y, N_Vector z)
{
    const double* xd = data(x);
    const double* yd = data(y);
    double* zd = data(z);
    const sunindextype n = length(z);
    for (sunindextype i = 0; i < n; ++i) zd[i] = xd[i] * yd[i];
}

void quotient(N_Vector x, N_Vector y, N_Vector z)
{
    const double* xd = data(x);
    const double* yd = data(y);
    double* zd = data(z);
    const sunindextype n = length(z);
    for (sunindextype i = 0; i < n; ++i) zd[i] = xd[i] / yd[i];
}

GRADBIND_VECTOR_CLONES void scale_into(sunindextype n, double c, const double* __restrict x,
                                       double* __restrict z)
{
    for (sunindextype i = 0; i < n; ++i) z[i] = c * x[i];
}

GRADBIND_VECTOR_CLONES void scale_in_place(sunindextype n, double c, double* __restrict z)
{
    for (sunindextype i = 0; i < n; ++i) z[i] = c * z[i];
}

void scale(double c, N_Vector x, N_Vector z)
{
    if (data(x) == data(z)) {
        scale_in_place(length(z), c, data(z));
    } else {
        scale_into(length(z), c, data(x), data(z));
    }
}

void absolute(N_Vector x, N_Vector z)
{
    const double* xd = data(x);
    double* zd = data(z);
    const sunindextype n = length(z);
    for (sunindextype i = 0; i < n; ++i) zd[i] = std::fabs(xd[i]);
}

void inverse(N_Vector x, N_Vector z)
{
    const double* xd = data(x);
    double* zd = data(z);
    const sunindextype n = length(z);
    for (sunindextype i = 0; i < n; ++i) zd[i] = 1.0 / xd[i];
}

void add_constant(N_Vector x, double b, N_Vector z)
{
    const double* xd = data(x);
    double* zd = data(z);
    const sunindextype n = length(z);
    for (sunindextype i = 0; i < n; ++i) zd[i] = xd[i] + b;
}

// The sum of (x w)^2 in four partial sums: element i goes to sum i mod 4.
GRADBIND_VECTOR_CLONES double square_sum(sunindextype n, const double* __restrict xd,
                                         const double* __restrict wd)
{
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    sunindextype i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; ++k) {
            const double p = xd[i + k] * wd[i + k];
            sum[k] += p * p;
        }
    }
    for (; i < n; ++i) {
        const double p = xd[i] * wd[i];
        sum[i % 4] += p * p;
    }
    return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

double weighted_square_sum(N_Vector x, N_Vector w) { return square_sum(length(x), data(x), data(w)); }

double weighted_rms_norm(N_Vector x, N_Vector w)
{
    return std::sqrt(weighted_square_sum(x, w) / static_cast<double>(length(x)));
}

double max_norm(N_Vector x)
{
    const double* xd = data(x);
    const sunindextype n = length(x);
    double largest = 0.0;
    for (sunindextype i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(xd[i]));
    return largest;
}

// z = sum of c[j] X[j], the sum of each element taken in the order of j.
// CVODE interpolates its Nordsieck history so (q + 1 terms, at most 6) at
// every output time. Every X[j](i) is read before z(i) is written, so z may
// be any of the X[j]; a z distinct from them all takes loops of fixed
// length, which vectorise.
void combine(sunindextype n, int count, const double* c, const double* const* x, double* z)
{
    for (sunindextype i = 0; i < n; ++i) {
        double sum = c[0] * x[0][i];
        for (int j = 1; j < count; ++j) sum += c[j] * x[j][i];
        z[i] = sum;
    }
}

GRADBIND_VECTOR_CLONES void combine_distinct(sunindextype n, int count, const double* c,
                                             const double* const* x, double* __restrict z)
{
    const double* __restrict x0 = x[0];
    const double* __restrict x1 = count > 1 ? x[1] : x0;
    const double* __restrict x2 = count > 2 ? x[2] : x0;
    const double* __restrict x3 = count > 3 ? x[3] : x0;
    const double* __restrict x4 = count > 4 ? x[4] : x0;
    const double* __restrict x5 = count > 5 ? x[5] : x0;
    const double c0 = c[0], c1 = count > 1 ? c[1] : 0.0, c2 = count > 2 ? c[2] : 0.0;
    const double c3 = count > 3 ? c[3] : 0.0, c4 = count > 4 ? c[4] : 0.0;
    const double c5 = count > 5 ? c[5] : 0.0;
    switch (count) {
    case 1:
        for (sunindextype i = 0; i < n; ++i) z[i] = c0 * x0[i];
        break;
    case 2:
        for (sunindextype i = 0; i < n; ++i) z[i] = c0 * x0[i] + c1 * x1[i];
        break;
    case 3:
        for (sunindextype i = 0; i < n; ++i) z[i] = c0 * x0[i] + c1 * x1[i] + c2 * x2[i];
        break;
    case 4:
        for (sunindextype i = 0; i < n; ++i) {
            z[i] = c0 * x0[i] + c1 * x1[i] + c2 * x2[i] + c3 * x3[i];
        }
        break;
    case 5:
        for (sunindextype i = 0; i < n; ++i) {
            z[i] = c0 * x0[i] + c1 * x1[i] + c2 * x2[i] + c3 * x3[i] + c4 * x4[i];
        }
        break;
    case 6:
        for (sunindextype i = 0; i < n; ++i) {
            z[i] = c0 * x0[i] + c1 * x1[i] + c2 * x2[i] + c3 * x3[i] + c4 * x4[i] + c5 * x5[i];
        }
        break;
    default: combine(n, count, c, x, z);
    }
}

int linear_combination(int count, double* c, N_Vector* vectors, N_Vector z)
{
    constexpr int most = 16;
    if (count > most || count < 1) return -1;
    const double* x[most];
    bool distinct = true;
    for (int j = 0; j < count; ++j) {
        x[j] = data(vectors[j]);
        distinct = distinct && x[j] != data(z);
    }
    if (distinct) {
        combine_distinct(length(z), count, c, x, data(z));
    } else {
        combine(length(z), count, c, x, data(z));
    }
    return 0;
}

// Z[j] = Z[j] + a[j] x for up to three vectors Z (count 1 .. 3), in one
// pass over x: the update of the Nordsieck history by the correction at the
// end of a step, which touches q + 1 of them.
GRADBIND_VECTOR_CLONES void add_scaled_in_place(sunindextype n, int count, const double* __restrict x,
                                                double a0, double* __restrict z0, double a1,
                                                double* __restrict z1, double a2,
                                                double* __restrict z2)
{
    switch (count) {
    case 3:
        for (sunindextype i = 0; i < n; ++i) {
            z0[i] = z0[i] + a0 * x[i];
            z1[i] = z1[i] + a1 * x[i];
            z2[i] = z2[i] + a2 * x[i];
        }
        break;
    case 2:
        for (sunindextype i = 0; i < n; ++i) {
            z0[i] = z0[i] + a0 * x[i];
            z1[i] = z1[i] + a1 * x[i];
        }
        break;
    default:
        for (sunindextype i = 0; i < n; ++i) z0[i] = z0[i] + a0 * x[i];
    }
}

// Z[j] = a[j] x + Y[j] for every j: 1 Y + a x, the product by 1 exact.
// CVODE updates its history in place (Z = Y), on vectors distinct from x
// and from one another, which one pass serves.
int scale_add_multi(int count, double* a, N_Vector x, N_Vector* y, N_Vector* z)
{
    const double* xd = data(x);
    const sunindextype n = length(x);
    constexpr int most = 6;
    bool in_place = count <= most;
    double* zd[most];
    for (int j = 0; j < count && in_place; ++j) {
        zd[j] = data(z[j]);
        in_place = zd[j] == data(y[j]) && zd[j] != xd;
        for (int i = 0; i < j && in_place; ++i) in_place = zd[i] != zd[j];
    }
    if (in_place) {
        for (int j = 0; j < count; j += 3) {
            const int group = count - j < 3 ? count - j : 3;
            add_scaled_in_place(n, group, xd, a[j], zd[j], group > 1 ? a[j + 1] : 0.0,
                                group > 1 ? zd[j + 1] : nullptr, group > 2 ? a[j + 2] : 0.0,
                                group > 2 ? zd[j + 2] : nullptr);
        }
        return 0;
    }
    for (int j = 0; j < count; ++j) linear_sum_of(n, a[j], xd, 1.0, data(y[j]), data(z[j]));
    return 0;
}

// Z[j] = c[j] X[j] for every j.
int scale_vector_array(int count, double* c, N_Vector* x, N_Vector* z)
{
    for (int j = 0; j < count; ++j) scale(c[j], x[j], z[j]);
    return 0;
}

}  // namespace

void use_own_vector_operations(N_Vector v)
{
    N_Vector_Ops ops = v->ops;
    ops->nvlinearsum = linear_sum;
    ops->nvconst = constant;
    ops->nvprod = product;
    ops->nvdiv = quotient;
    ops->nvscale = scale;
    ops->nvabs = absolute;
    ops->nvinv = inverse;
    ops->nvaddconst = add_constant;
    ops->nvwrmsnorm = weighted_rms_norm;
    ops->nvwsqrsumlocal = weighted_square_sum;
    ops->nvmaxnorm = max_norm;
    ops->nvmaxnormlocal = max_norm;
    ops->nvlinearcombination = linear_combination;
    ops->nvscaleaddmulti = scale_add_multi;
    ops->nvscalevectorarray = scale_vector_array;
}

}  // namespace gradbind
