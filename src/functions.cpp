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

double extend_time_derivative(std::int64_t n, double t, double dt, const RecentSeries& energy,
                              RecentSeries& derivative, RunningArea& derivative_area)
{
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
    if (derivative_area.count() == 0) {
        // No entry is written yet: the single sample is the zero of creation.
        RunningArea single;
        single.push(0.0);
        return -single.area(t);
    }
    return -derivative_area.area(t);
}

}  // namespace gradbind
