#pragma once
// Numerical toolkit: quadrature and normalisation of one row of a table,
// means, a guarded quotient, finite-difference stencils, the zero-gradient
// boundary extrapolation, a smooth step and the two scalar root finders of
// the binding equilibrium. Every operation fixes its order of evaluation,
// since results are printed to the last digit.

#include <cmath>
#include <cstdint>

#include "field_array.hpp"

namespace gradbind {

inline constexpr double pi = 3.141592653589793;

// Integral of row `row` of `values` over [lower, upper], sampled at `npts`
// equally spaced points: Simpson's rule on the grid refined by linear
// interpolation at the midpoints (weights 1 4 2 4 ... 2 4 1), accumulated in
// ascending order. Equal, in exact arithmetic, to the trapezoid rule.
double areasimp(double lower, double upper, std::int64_t npts, const RealArray& values, int row);

// The integral areasimp(0, upper, points, values, row) of values fed one
// grid point at a time: the same additions in the same order, without the
// row being stored. Several of them advance together through a grid, each
// an independent sum.
class GridArea {
public:
    // Appends the value at grid point j of `points`.
    void add(double value, std::int64_t j, std::int64_t points)
    {
        if (j > 1) sum_ = sum_ + ((last_ + value) / 2.0) * 4.0;
        const double weight = (j == 1 || j == points) ? 1.0 : 2.0;
        sum_ = sum_ + value * weight;
        last_ = value;
    }
    double area(double upper, std::int64_t points) const
    {
        const double h = (upper - 0.0) / static_cast<double>(2 * points - 2);
        return sum_ * h / 3.0;
    }

private:
    double sum_ = 0.0;
    double last_ = 0.0;
};

// Grid points are taken a block at a time by the evaluation of a state.
inline constexpr std::int64_t grid_block = 64;

// The integrals over [0, width] of several rows of densities, fed a block of
// grid points at a time: each exactly as areasimp takes it of its row, the
// same additions in the same order, without the rows being stored. The rows
// advance together, as independent sums.
class RowIntegrals {
public:
    // `wide`: eight rows to a vector where the processor has AVX-512 (else
    // four; the same sums).
    void create(int rows, bool wide = true);
    // Before the first block of a grid of `points` points.
    void start(std::int64_t points);
    // Rows from .. to - 1 at the points first .. first + count - 1, row r at
    // values[r * stride + b] for point first + b.
    void add(int from, int to, const double* values, std::int64_t stride, std::int64_t first,
             std::int64_t count);
    double area(int row, double width) const;

private:
    RealArray sum_, last_;
    std::int64_t points_ = 0;
    bool wide_ = false;  // AVX-512 here: eight rows to a vector
};

// means(k) = mean of values(k, 1 .. points) for k = 1 .. rows, each the sum
// in ascending j divided by the count.
void row_means(int rows, std::int64_t points, const RealArray& values, RealArray& means);

// numer / denom, or 0 unless denom exceeds 1e-15.
inline double ratio(double numer, double denom) { return denom > 1e-15 ? numer / denom : 0.0; }

// End value that makes the second-order one-sided first difference vanish.
inline double boundary_2(double near, double far) { return (4.0 * near - far) / 3.0; }

// Difference stencils; `scale` is 1/spacing, or the diffusion number.
inline double deriv1_f2(double scale, double f0, double fp1, double fp2)
{
    return (4.0 * fp1 - 3.0 * f0 - fp2) * scale / 2.0;
}
inline double deriv1_b2(double scale, double f0, double fm1, double fm2)
{
    return (fm2 + (3.0 * f0 - 4.0 * fm1)) * scale / 2.0;
}
inline double deriv1_c2(double scale, double fp1, double fm1) { return (fp1 - fm1) * scale / 2.0; }
inline double deriv1_c1(double scale, double fa, double fb) { return (fa - fb) * scale; }
inline double deriv2_c2(double scale, double fm1, double f0, double fp1)
{
    return (fp1 + (fm1 - 2.0 * f0)) * scale;
}

// base^exponent as the library's pow gives it. The exponents 1 and 0 of the
// stoichiometric coefficients give the base and 1 exactly, whatever pow's
// rounding, so they skip the call: the digits are the same, the time saved
// is most of the cost of the reaction rates.
inline double real_power(double base, double exponent)
{
    if (exponent == 1.0) return base;
    if (exponent == 0.0) return 1.0;
    return std::pow(base, exponent);
}

// Smooth step 0.5 + tanh(q) / 2 with q = (pi / spread) (centre - pos) for a
// falling step (dir 0) or (pi / spread) (pos - centre) for a rising one
// (dir 1); 0 for any other direction.
double hypertan(double spread, double pos, double centre, int dir);

// Root of a x^2 + b x + c by the cancellation-free formula: the root of larger
// magnitude when it lies in (0, min(bound1, bound2)), otherwise the other one.
// Inline, so that a loop over the grid that calls it vectorises (square root
// and division are correctly rounded at every vector width).
inline double quadform(double a, double b, double c, double bound1, double bound2)
{
    const double discriminant = b * b - c * (a * 4.0);
    const double s = std::sqrt(discriminant);
    const double t = -(0.5 * (b + std::copysign(std::fabs(s), b)));
    const double r1 = t / a;
    const double r2 = c / t;
    return r1 > 0.0 && r1 < bound1 && r1 < bound2 ? r1 : r2;
}

// The monic cubic x^3 + a x^2 + b x + c and its derivative at x.
void func_deriv(double a, double b, double c, double x, double& f, double& dfdx);

// Newton's method on the monic cubic from x0: at most 19 updates, stopping
// when the relative change |x_new - x| / x falls below 1e-15 (keeping x).
void newtons_method(double a, double b, double c, double x0, double& root);

// Time integral of a per-state series over [0, t], as areasimp(0, t, n,
// series, 1) computes it, kept as a running sum so that neither the series
// nor the refined grid is stored: the terms of the weighted sum that do not
// change when a sample is appended are added once, in the same order.
class RunningArea {
public:
    // Appends the sample of the next state.
    void push(double sample)
    {
        if (count_ > 0) {
            const double weight = count_ == 1 ? 1.0 : 2.0;
            head_ = head_ + last_ * weight;
            head_ = head_ + ((last_ + sample) / 2.0) * 4.0;
        }
        last_ = sample;
        ++count_;
    }
    std::int64_t count() const { return count_; }
    // Integral of the samples so far over [0, upper]; 0 for a single sample
    // (an interval of zero length).
    double area(double upper) const
    {
        if (count_ < 2) return 0.0;
        const double sum = head_ + last_ * 1.0;
        const double h = (upper - 0.0) / static_cast<double>(2 * count_ - 2);
        return sum * h / 3.0;
    }

private:
    double head_ = 0.0;  // weighted sum up to the midpoint before the newest sample
    double last_ = 0.0;
    std::int64_t count_ = 0;
};

// The last three states of a per-state series: the backward differences in
// time need no more, so memory does not grow with the number of states.
class RecentSeries {
public:
    double& operator()(std::int64_t state) { return values_[state % 3]; }
    double operator()(std::int64_t state) const { return values_[state % 3]; }

private:
    double values_[3] = {0.0, 0.0, 0.0};
};

// The account of one free energy of the run: its value at the recent
// states, its time derivative, and the energy it has released since time
// zero, minus the time integral of the derivative.
struct EnergyAccount {
    RecentSeries energy;
    RecentSeries derivative;
    RunningArea derivative_area;
    double released = 0.0;

    // Enters the energy of state n at time t (states in ascending order from
    // 1, time step dt). At n = 2 the first difference fills the derivative of
    // states 1 and 2; later states take the second-order backward difference.
    // At time zero nothing has been released.
    void extend(std::int64_t n, double t, double dt, double energy_n);
};

}  // namespace gradbind
