#include "functions.hpp"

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

void normalize_area(double lower, double upper, std::int64_t npts, const RealArray& values,
                    int row, RealArray& normalized)
{
    const double area = areasimp(lower, upper, npts, values, row);
    const std::int64_t samples = static_cast<std::int64_t>(values.extent2());
    for (std::int64_t p = 1; p <= samples; ++p) normalized(row, p) = values(row, p) / area;
}

double average(int row, std::int64_t count, const RealArray& values)
{
    double sum = 0.0;
    for (std::int64_t p = 1; p <= count; ++p) sum = sum + values(row, p);
    return sum / static_cast<double>(count);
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

double quadform(double a, double b, double c, double bound1, double bound2)
{
    const double discriminant = b * b - c * (a * 4.0);
    const double s = std::sqrt(discriminant);
    const double t = -(0.5 * (b + std::copysign(std::fabs(s), b)));
    const double r1 = t / a;
    const double r2 = c / t;
    if (r1 > 0.0 && r1 < bound1 && r1 < bound2) return r1;
    return r2;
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

// Integrals of N rows, from row `from`, over one block of points, with the
// running sums held in registers.
template <int N>
void add_integrals(double* sum, double* last, const double* values, std::int64_t stride,
                   std::int64_t first, std::int64_t count, std::int64_t points)
{
    double s[N], v_last[N];
    for (int m = 0; m < N; ++m) s[m] = sum[m], v_last[m] = last[m];
    for (std::int64_t b = 0; b < count; ++b) {
        const std::int64_t j = first + b;
        const double weight = (j == 1 || j == points) ? 1.0 : 2.0;
        for (int m = 0; m < N; ++m) {
            const double v = values[m * stride + b];
            if (j > 1) s[m] = s[m] + ((v_last[m] + v) / 2.0) * 4.0;
            s[m] = s[m] + v * weight;
            v_last[m] = v;
        }
    }
    for (int m = 0; m < N; ++m) sum[m] = s[m], last[m] = v_last[m];
}

// The means of rows first .. first + N - 1, summed together as independent sums.
template <int N>
void add_means(int first, std::int64_t points, const RealArray& values, RealArray& means)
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

void RowIntegrals::add(int from, int to, const double* values, std::int64_t stride,
                       std::int64_t first, std::int64_t count)
{
    for (int r = from; r < to; r += 4) {
        double* sum = &sum_.flat(static_cast<std::size_t>(r) + 1);
        double* last = &last_.flat(static_cast<std::size_t>(r) + 1);
        const double* rows = values + (r - from) * stride;
        switch (to - r < 4 ? to - r : 4) {
        case 4: add_integrals<4>(sum, last, rows, stride, first, count, points_); break;
        case 3: add_integrals<3>(sum, last, rows, stride, first, count, points_); break;
        case 2: add_integrals<2>(sum, last, rows, stride, first, count, points_); break;
        default: add_integrals<1>(sum, last, rows, stride, first, count, points_); break;
        }
    }
}

double RowIntegrals::area(int row, double width) const
{
    const double h = (width - 0.0) / static_cast<double>(2 * points_ - 2);
    return sum_.flat(static_cast<std::size_t>(row) + 1) * h / 3.0;
}

void row_means(int rows, std::int64_t points, const RealArray& values, RealArray& means)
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

}  // namespace gradbind
