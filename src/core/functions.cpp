#include "functions.hpp"

#include "vector_clones.hpp"

#include <algorithm>
#include <cmath>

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

// Four rows side by side: each lane takes exactly the operations of its row.
typedef double RowQuad __attribute__((vector_size(32)));

// Integrals of `rows` rows (at most 4 Q) over one block of points, the rows
// four at a time, with the running sums held in registers: at the first
// grid point the value alone (weight 1), at every later one the midpoint
// with the previous value (weight 4) and then the value (weight 2, the last
// grid point 1), as areasimp adds them. Lanes past the last row repeat it
// and are dropped.
template <int Q>
[[gnu::always_inline]] inline void add_integrals(double* sum, double* last, int rows, const double* values, std::int64_t stride,
                   std::int64_t first, std::int64_t count, std::int64_t points)
{
    RowQuad s[Q] = {}, previous[Q] = {};
    const double* row[Q][4];
    for (int q = 0; q < Q; ++q) {
        int r[4];
        for (int i = 0; i < 4; ++i) {
            r[i] = 4 * q + i < rows ? 4 * q + i : rows - 1;
            row[q][i] = values + r[i] * stride;
        }
        s[q] = RowQuad{sum[r[0]], sum[r[1]], sum[r[2]], sum[r[3]]};
        previous[q] = RowQuad{last[r[0]], last[r[1]], last[r[2]], last[r[3]]};
    }
#define GRADBIND_ROW_QUAD(q, b) RowQuad{row[q][0][b], row[q][1][b], row[q][2][b], row[q][3][b]}
    std::int64_t b = 0;
    if (first == 1) {
        for (int q = 0; q < Q; ++q) {
            const RowQuad v = GRADBIND_ROW_QUAD(q, 0);
            s[q] = s[q] + v * 1.0;
            previous[q] = v;
        }
        b = 1;
    }
    const std::int64_t inner = std::min(count, points - first);  // points before the last
    for (; b < inner; ++b) {
        for (int q = 0; q < Q; ++q) {
            const RowQuad v = GRADBIND_ROW_QUAD(q, b);
            s[q] = s[q] + ((previous[q] + v) / 2.0) * 4.0;
            s[q] = s[q] + v * 2.0;
            previous[q] = v;
        }
    }
    if (b < count) {  // the last grid point
        for (int q = 0; q < Q; ++q) {
            const RowQuad v = GRADBIND_ROW_QUAD(q, b);
            s[q] = s[q] + ((previous[q] + v) / 2.0) * 4.0;
            s[q] = s[q] + v * 1.0;
            previous[q] = v;
        }
    }
#undef GRADBIND_ROW_QUAD
    for (int q = 0; q < Q; ++q) {
        for (int i = 0; i < 4 && 4 * q + i < rows; ++i) sum[4 * q + i] = s[q][i], last[4 * q + i] = previous[q][i];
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

void RowIntegrals::create(int rows)
{
    sum_.create("row integrals", rows);
    last_.create("row integrals", rows);
}

void RowIntegrals::start(std::int64_t points)
{
    sum_.fill(0.0);
    last_.fill(0.0);
    points_ = points;
}

namespace {

// RowIntegrals::add on the running sums, built for each vector width.
GRADBIND_VECTOR_CLONES void add_row_integrals(double* sums, double* lasts, std::int64_t points,
                                              int from, int to, const double* values,
                                              std::int64_t stride, std::int64_t first,
                                              std::int64_t count)
{
    for (int r = from; r < to; r += 16) {
        const int rows = to - r < 16 ? to - r : 16;
        double* sum = sums + r;
        double* last = lasts + r;
        const double* block = values + (r - from) * stride;
        switch ((rows + 3) / 4) {
        case 4: add_integrals<4>(sum, last, rows, block, stride, first, count, points); break;
        case 3: add_integrals<3>(sum, last, rows, block, stride, first, count, points); break;
        case 2: add_integrals<2>(sum, last, rows, block, stride, first, count, points); break;
        default: add_integrals<1>(sum, last, rows, block, stride, first, count, points); break;
        }
    }
}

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
    add_row_integrals(&sum_.flat(1), &last_.flat(1), points_, from, to, values, stride, first, count);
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
