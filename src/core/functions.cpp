#include "functions.hpp"

#include "vector_clones.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gradbind {

double areasimp(double lower, double upper, std::int64_t npts, const RealArray& values, int row)
{
    const std::int64_t refined = 2 * npts - 1;
    const double h = (upper - lower) / static_cast<double>(refined - 1);
    // The refined samples are the given ones at the odd positions (weight 1 at
    // the two ends, 2 inside) and the midpoints at the even ones (weight 4).
    double sum = 0.0;
    for (std::int64_t p = 1; p <= npts; ++p) {
        const std::int64_t i = 2 * p - 1;
        const double weight = (i == 1 || i == refined) ? 1.0 : 2.0;
        sum = sum + values(row, p) * weight;
        if (p < npts) {
            const double midpoint = (values(row, p) + values(row, p + 1)) / 2.0;
            sum = sum + midpoint * 4.0;
        }
    }
    return sum * h / 3.0;
}

double hypertan(double spread, double pos, double centre, int dir)
{
    double q = 0.0;
    if (dir == 0) {
        q = (pi / spread) * (centre - pos);
    } else if (dir == 1) {
        q = (pi / spread) * (pos - centre);
    } else {
        return 0.0;
    }
    return 0.5 + std::tanh(q) * 0.5;
}

void func_deriv(double a, double b, double c, double x, double& f, double& dfdx)
{
    // The cube is the library's real power x^3.0. The real power x^2.0 is the
    // correctly rounded square x * x, written out so that every build type
    // gives the same digits (an optimising compiler turns pow(x, 2.0) into
    // x * x, an unoptimised build would call the library's pow).
    const double square = x * x;
    f = c + ((std::pow(x, 3.0) + square * a) + x * b);
    dfdx = b + (3.0 * square + x * (a + a));
}

void newtons_method(double a, double b, double c, double x0, double& root)
{
    double x = x0;
    for (int iteration = 1; iteration <= 19; ++iteration) {
        double f = 0.0, dfdx = 0.0;
        func_deriv(a, b, c, x, f, dfdx);
        const double x_new = x - f / dfdx;
        const double change = std::fabs(x_new - x) / x;
        if (change < 1e-15) break;
        x = x_new;
    }
    root = x;
}

void EnergyAccount::extend(std::int64_t n, double t, double dt, double energy_n)
{
    energy(n) = energy_n;
    const double h = 1.0 / dt;
    if (n == 2) {
        derivative(1) = deriv1_c1(h, energy(2), energy(1));
        derivative(2) = derivative(1);
        derivative_area.push(derivative(1));
        derivative_area.push(derivative(2));
    } else if (n > 2) {
        derivative(n) = deriv1_b2(h, energy(n), energy(n - 1), energy(n - 2));
        derivative_area.push(derivative(n));
    }
    released = n >= 2 ? -derivative_area.area(t) : 0.0;
}

namespace {

// Rows side by side, four or eight: each lane takes exactly the operations
// of its row.
typedef double RowQuad __attribute__((vector_size(32)));
typedef double RowOct __attribute__((vector_size(64)));
typedef long long QuadIndex __attribute__((vector_size(32)));
typedef long long OctIndex __attribute__((vector_size(64)));

#if defined(__clang__)
#define GRADBIND_SHUFFLE4(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#define GRADBIND_SHUFFLE8(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define GRADBIND_SHUFFLE4(a, b, ...) __builtin_shuffle(a, b, QuadIndex{__VA_ARGS__})
#define GRADBIND_SHUFFLE8(a, b, ...) __builtin_shuffle(a, b, OctIndex{__VA_ARGS__})
#endif

// The values of four rows at four consecutive points, as the rows at each
// point (a 4 x 4 transposition).
[[gnu::always_inline]] inline void transpose(const double* const* rows, std::int64_t b, RowQuad v[4])
{
    RowQuad r[4];  // four consecutive values of each row
    for (int i = 0; i < 4; ++i) std::memcpy(&r[i], rows[i] + b, sizeof r[i]);
    const RowQuad ab_even = GRADBIND_SHUFFLE4(r[0], r[1], 0, 4, 2, 6);
    const RowQuad ab_odd = GRADBIND_SHUFFLE4(r[0], r[1], 1, 5, 3, 7);
    const RowQuad cd_even = GRADBIND_SHUFFLE4(r[2], r[3], 0, 4, 2, 6);
    const RowQuad cd_odd = GRADBIND_SHUFFLE4(r[2], r[3], 1, 5, 3, 7);
    v[0] = GRADBIND_SHUFFLE4(ab_even, cd_even, 0, 1, 4, 5);
    v[1] = GRADBIND_SHUFFLE4(ab_odd, cd_odd, 0, 1, 4, 5);
    v[2] = GRADBIND_SHUFFLE4(ab_even, cd_even, 2, 3, 6, 7);
    v[3] = GRADBIND_SHUFFLE4(ab_odd, cd_odd, 2, 3, 6, 7);
}

// The same for eight rows at eight points.
[[gnu::always_inline]] inline void transpose(const double* const* rows, std::int64_t b, RowOct v[8])
{
    RowOct r[8], t[8], u[8];
    for (int i = 0; i < 8; ++i) std::memcpy(&r[i], rows[i] + b, sizeof r[i]);
    for (int i = 0; i < 8; i += 2) {  // rows i, i + 1 at points 0 2 4 6, then 1 3 5 7
        t[i] = GRADBIND_SHUFFLE8(r[i], r[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        t[i + 1] = GRADBIND_SHUFFLE8(r[i], r[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    for (int i = 0; i < 8; i += 4) {  // rows i .. i + 3 at points (0 4), (1 5), (2 6), (3 7)
        u[i] = GRADBIND_SHUFFLE8(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = GRADBIND_SHUFFLE8(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 2] = GRADBIND_SHUFFLE8(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 3] = GRADBIND_SHUFFLE8(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int p = 0; p < 4; ++p) {
        v[p] = GRADBIND_SHUFFLE8(u[p], u[p + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        v[p + 4] = GRADBIND_SHUFFLE8(u[p], u[p + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Integrals of `rows` rows (at most `lanes` Q) over one block of points,
// the rows `lanes` at a time, with the running sums held in registers: at
// the first grid point the value alone (weight 1), at every later one the
// midpoint with the previous value (weight 4) and then the value (weight 2,
// the last grid point 1), as areasimp adds them. Lanes past the last row
// repeat it and are dropped.
template <typename Lanes, int Q>
[[gnu::always_inline]] inline void add_integrals(double* sum, double* last, int rows, const double* values, std::int64_t stride,
                   std::int64_t first, std::int64_t count, std::int64_t points)
{
    constexpr int lanes = sizeof(Lanes) / sizeof(double);
    Lanes s[Q] = {}, previous[Q] = {};
    const double* row[Q][lanes];
    for (int q = 0; q < Q; ++q) {
        for (int i = 0; i < lanes; ++i) {
            const int r = lanes * q + i < rows ? lanes * q + i : rows - 1;
            row[q][i] = values + r * stride;
            s[q][i] = sum[r];
            previous[q][i] = last[r];
        }
    }
    // The rows of quad q at point b.
    auto at = [&](int q, std::int64_t b, Lanes& v) {
        for (int i = 0; i < lanes; ++i) v[i] = row[q][i][b];
    };
    std::int64_t b = 0;
    if (first == 1) {
        for (int q = 0; q < Q; ++q) {
            Lanes v;
            at(q, 0, v);
            s[q] = s[q] + v * 1.0;
            previous[q] = v;
        }
        b = 1;
    }
    const std::int64_t inner = std::min(count, points - first);  // points before the last
    // `lanes` points at a time, the rows read as rows and transposed; the
    // same operations, point after point.
    for (; b + lanes <= inner; b += lanes) {
        for (int q = 0; q < Q; ++q) {
            Lanes v[lanes];
            transpose(row[q], b, v);
            for (int p = 0; p < lanes; ++p) {
                s[q] = s[q] + ((previous[q] + v[p]) / 2.0) * 4.0;
                s[q] = s[q] + v[p] * 2.0;
                previous[q] = v[p];
            }
        }
    }
    for (; b < inner; ++b) {
        for (int q = 0; q < Q; ++q) {
            Lanes v;
            at(q, b, v);
            s[q] = s[q] + ((previous[q] + v) / 2.0) * 4.0;
            s[q] = s[q] + v * 2.0;
            previous[q] = v;
        }
    }
    if (b < count) {  // the last grid point
        for (int q = 0; q < Q; ++q) {
            Lanes v;
            at(q, b, v);
            s[q] = s[q] + ((previous[q] + v) / 2.0) * 4.0;
            s[q] = s[q] + v * 1.0;
            previous[q] = v;
        }
    }
    for (int q = 0; q < Q; ++q) {
        for (int i = 0; i < lanes && lanes * q + i < rows; ++i) {
            sum[lanes * q + i] = s[q][i], last[lanes * q + i] = previous[q][i];
        }
    }
}

// The means of rows first .. first + N - 1, summed together as independent sums.
template <int N>
[[gnu::always_inline]] inline void add_means(int first, std::int64_t points, const RealArray& values, RealArray& means)
{
    double sum[N];
    for (int m = 0; m < N; ++m) sum[m] = 0.0;
    for (std::int64_t j = 1; j <= points; ++j) {
        for (int m = 0; m < N; ++m) sum[m] = sum[m] + values(first + m, j);
    }
    for (int m = 0; m < N; ++m) means(first + m) = sum[m] / static_cast<double>(points);
}

}  // namespace

namespace {
bool wide_integrals();
}  // namespace

void RowIntegrals::create(int rows, bool wide)
{
    sum_.create("row integrals", rows);
    last_.create("row integrals", rows);
    wide_ = wide && wide_integrals();
}

void RowIntegrals::start(std::int64_t points)
{
    sum_.fill(0.0);
    last_.fill(0.0);
    points_ = points;
}

namespace {

// RowIntegrals::add on the running sums: up to 16 rows at a time, `Lanes`
// rows to a vector.
template <typename Lanes>
[[gnu::always_inline]] inline void add_rows(double* sums, double* lasts, std::int64_t points, int from, int to,
                                            const double* values, std::int64_t stride, std::int64_t first,
                                            std::int64_t count)
{
    constexpr int lanes = sizeof(Lanes) / sizeof(double);
    for (int r = from; r < to; r += 16) {
        const int rows = to - r < 16 ? to - r : 16;
        double* sum = sums + r;
        double* last = lasts + r;
        const double* block = values + (r - from) * stride;
        switch ((rows + lanes - 1) / lanes) {
        case 4: add_integrals<Lanes, 4>(sum, last, rows, block, stride, first, count, points); break;
        case 3: add_integrals<Lanes, 3>(sum, last, rows, block, stride, first, count, points); break;
        case 2: add_integrals<Lanes, 2>(sum, last, rows, block, stride, first, count, points); break;
        default: add_integrals<Lanes, 1>(sum, last, rows, block, stride, first, count, points); break;
        }
    }
}

// Four rows to a vector, built for each vector width.
GRADBIND_VECTOR_CLONES void add_row_integrals(double* sums, double* lasts, std::int64_t points, int from, int to,
                                              const double* values, std::int64_t stride, std::int64_t first,
                                              std::int64_t count)
{
    add_rows<RowQuad>(sums, lasts, points, from, to, values, stride, first, count);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(GRADBIND_NO_CLONES)
// Eight rows to a vector with AVX-512: the chains of sums of up to 16 rows
// in two vectors.
__attribute__((target("avx512f"))) void add_row_integrals_wide(double* sums, double* lasts, std::int64_t points,
                                                             int from, int to, const double* values,
                                                             std::int64_t stride, std::int64_t first,
                                                             std::int64_t count)
{
    add_rows<RowOct>(sums, lasts, points, from, to, values, stride, first, count);
}

bool wide_integrals() { return __builtin_cpu_supports("avx512f"); }
#else
void add_row_integrals_wide(double*, double*, std::int64_t, int, int, const double*, std::int64_t, std::int64_t,
                            std::int64_t)
{
}
bool wide_integrals() { return false; }
#endif

// row_means, built for each vector width.
GRADBIND_VECTOR_CLONES void row_means_lanes(int rows, std::int64_t points, const RealArray& values,
                                            RealArray& means)
{
    int first = 1;
    for (; first + 3 <= rows; first += 4) add_means<4>(first, points, values, means);
    switch (rows - first + 1) {
    case 3: add_means<3>(first, points, values, means); break;
    case 2: add_means<2>(first, points, values, means); break;
    case 1: add_means<1>(first, points, values, means); break;
    default: break;
    }
}

}  // namespace

void RowIntegrals::add(int from, int to, const double* values, std::int64_t stride,
                       std::int64_t first, std::int64_t count)
{
    if (wide_) {
        add_row_integrals_wide(&sum_.flat(1), &last_.flat(1), points_, from, to, values, stride, first, count);
    } else {
        add_row_integrals(&sum_.flat(1), &last_.flat(1), points_, from, to, values, stride, first, count);
    }
}

double RowIntegrals::area(int row, double width) const
{
    const double h = (width - 0.0) / static_cast<double>(2 * points_ - 2);
    return sum_.flat(static_cast<std::size_t>(row) + 1) * h / 3.0;
}

void row_means(int rows, std::int64_t points, const RealArray& values, RealArray& means)
{
    row_means_lanes(rows, points, values, means);
}

}  // namespace gradbind
