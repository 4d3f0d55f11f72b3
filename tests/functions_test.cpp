// The numerical toolkit: quadrature, stencils, the smooth step, the root
// finders, the block-tridiagonal solve, and the running time integral that stands in for the quadrature
// of a whole per-state series.

#include <gtest/gtest.h>

#include <cmath>

#include "block_tridiagonal.hpp"
#include "functions.hpp"
#include "reference_forms.hpp"
#include "run_builder.hpp"

namespace {

using namespace gradbind;
using run_builder::row;

TEST(Quadrature, ConstantsLinesAndTheSmallestGrids)
{
    RealArray constant("c", 1, 11);
    constant.fill(2.5);
    EXPECT_NEAR(areasimp(0.0, 4.0, 11, constant, 1), 10.0, 1e-14);
    RealArray line("line", 1, 7);
    for (int p = 1; p <= 7; ++p) line(1, p) = 1.0 + 0.5 * (p - 1);  // 1 + x on [0, 3]
    EXPECT_NEAR(areasimp(0.0, 3.0, 7, line, 1), 7.5, 1e-14);
    const RealArray two = row({1.0, 3.0});
    EXPECT_EQ(areasimp(0.0, 2.0, 2, two, 1), 2.0 * (1.0 + 3.0) / 2.0);
    const RealArray one = row({4.0});
    EXPECT_TRUE(std::isnan(areasimp(0.0, 0.0, 1, one, 1)));  // zero width, one sample
    EXPECT_TRUE(std::isinf(areasimp(0.0, 1.0, 1, one, 1)));
}

TEST(Quadrature, Average)
{
    const RealArray values = row({1.0, 2.0, 6.0});
    EXPECT_EQ(average(1, 3, values), 3.0);
    EXPECT_TRUE(std::isnan(average(1, 0, values)));
}

TEST(Stencils, GuardsAndDifferences)
{
    EXPECT_EQ(ratio(1.0, 1e-15), 0.0);
    EXPECT_EQ(ratio(1.0, std::nextafter(1e-15, 1.0)), 1.0 / std::nextafter(1e-15, 1.0));
    EXPECT_EQ(ratio(1.0, -2.0), 0.0);
    EXPECT_EQ(ratio(1.0, std::nan("")), 0.0);
    EXPECT_EQ(boundary_2(1.0, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(boundary_2(2.0, 2.3), 2.0 - 0.3 / 3.0);  // f1 - d/3, not f1 - d
    EXPECT_EQ(deriv2_c2(1.0, 0.0, 1.0, 4.0), 2.0);
    EXPECT_EQ(deriv2_c2(0.7, 3.0, 3.0, 3.0), 0.0);
    // x^2 sampled at 0, 1, 2: exact first derivatives at both ends and inside.
    EXPECT_EQ(deriv1_f2(1.0, 0.0, 1.0, 4.0), 0.0);
    EXPECT_EQ(deriv1_b2(1.0, 4.0, 1.0, 0.0), 4.0);
    EXPECT_EQ(deriv1_c2(1.0, 4.0, 0.0), 2.0);
    EXPECT_EQ(deriv1_c1(2.0, 5.0, 3.0), 4.0);
}

TEST(Stencils, RealPowerGivesThePowDigitsForEveryExponent)
{
    // The shortcut for the exponents 0 and 1 must not change a single bit.
    const double bases[] = {0.0, -0.0, 1e-310, 0.3, 0.7071067811865476, 1.0, 2.5, 1e300, -0.5, -3.0};
    const double exponents[] = {0.0, 1.0, 2.0, 3.0, 0.5};
    for (double base : bases) {
        for (double exponent : exponents) {
            const double expected = std::pow(base, exponent);
            const double got = real_power(base, exponent);
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(got)) << base << "^" << exponent;
            } else {
                EXPECT_EQ(std::signbit(got), std::signbit(expected)) << base << "^" << exponent;
                EXPECT_EQ(got, expected) << base << "^" << exponent;
            }
        }
    }
}

TEST(SmoothStep, FallsRisesAndDegenerates)
{
    EXPECT_EQ(hypertan(0.1, 0.5, 0.5, 0), 0.5);
    EXPECT_NEAR(hypertan(0.1, 0.45, 0.5, 0), 0.5 + 0.5 * std::tanh(pi / 2.0), 1e-15);
    EXPECT_GT(hypertan(0.1, 0.0, 0.5, 0), 0.999);
    EXPECT_LT(hypertan(0.1, 0.0, 0.5, 1), 0.001);
    EXPECT_LT(hypertan(-0.1, 0.0, 0.5, 0), 0.001);  // a negative width mirrors the step
    EXPECT_EQ(hypertan(0.0, 0.2, 0.5, 0), 1.0);      // a zero width is a sharp step
    EXPECT_TRUE(std::isnan(hypertan(0.0, 0.5, 0.5, 0)));
    EXPECT_EQ(hypertan(0.1, 0.2, 0.5, 2), 0.0);
}

TEST(RootFinders, QuadraticChoosesItsRootByTheBounds)
{
    EXPECT_EQ(quadform(1.0, -3.0, 2.0, 10.0, 10.0), 2.0);
    EXPECT_EQ(quadform(1.0, -3.0, 2.0, 1.5, 10.0), 1.0);
    EXPECT_EQ(quadform(1.0, -3.0, 2.0, 3.0, 1.9), 1.0);
    EXPECT_TRUE(std::isnan(quadform(1.0, 0.0, 1.0, 10.0, 10.0)));  // no real root
    EXPECT_TRUE(std::isnan(quadform(1.0, 0.0, 0.0, 10.0, 10.0)));  // t = 0: c / t = 0 / 0
    // The sign of b is its sign bit: b = -0 takes t = 2 (r1 = 2 rejected by the
    // bounds, r2 = -2), b = +0 takes t = -2 (r2 = 2).
    EXPECT_EQ(quadform(1.0, -0.0, -4.0, 1.0, 1.0), -2.0);
    EXPECT_EQ(quadform(1.0, 0.0, -4.0, 1.0, 1.0), 2.0);
}

TEST(RootFinders, NewtonKeepsTheIterateBeforeTheLastUpdate)
{
    double root = 0.0;
    newtons_method(0.0, 0.0, -1.0, 2.0, root);
    EXPECT_EQ(root, 1.0000000000000002);
    newtons_method(0.0, 0.0, -8.0, 2.0, root);  // already a root
    EXPECT_EQ(root, 2.0);
    newtons_method(0.0, 0.0, -1.0, -3.0, root);  // negative start: relative change < 0
    EXPECT_EQ(root, -3.0);
    // x^3 - 2x + 2 from 0 cycles between 0 and 1: after 19 updates the result
    // is the last iterate, without any message.
    newtons_method(0.0, -2.0, 2.0, 0.0, root);
    EXPECT_EQ(root, 1.0);
    double f = 0.0, dfdx = 0.0;
    func_deriv(1.0, 2.0, 3.0, 2.0, f, dfdx);
    EXPECT_EQ(f, 3.0 + ((8.0 + 4.0) + 4.0));
    EXPECT_EQ(dfdx, 2.0 + (12.0 + 4.0));
}

TEST(RunningArea, EqualsTheQuadratureOfTheWholeSeriesBitForBit)
{
    // An irregular series: the running sum must make the same additions in
    // the same order as the quadrature over all samples.
    const int count = 2000;
    RealArray series("series", 1, count);
    RunningArea running;
    const double dt = 3.7e-3;
    for (int n = 1; n <= count; ++n) {
        series(1, n) = std::sin(0.37 * n) * std::exp(-1e-3 * n) + 1e-9 * n * n;
        running.push(series(1, n));
        const double t = dt * (n - 1);
        const double expected = areasimp(0.0, t, n, series, 1);
        if (n == 1) {
            EXPECT_EQ(running.area(t), 0.0);  // nothing over an interval of zero length
            EXPECT_TRUE(std::isnan(expected));
        } else {
            ASSERT_EQ(running.area(t), expected) << "state " << n;
        }
    }
}

TEST(EnergyAccount, TimeDerivativeAndReleasedEnergy)
{
    // he = 10, 9, 8.5 at states 1, 2, 3 with dt = 0.5: derivatives -2, -2, -0.5.
    EnergyAccount account;
    account.extend(1, 0.0, 0.5, 10.0);
    EXPECT_EQ(account.released, 0.0);
    EXPECT_FALSE(std::signbit(account.released));  // written as 0, not -0
    account.extend(2, 0.5, 0.5, 9.0);
    EXPECT_EQ(account.derivative(1), -2.0);
    EXPECT_EQ(account.derivative(2), -2.0);
    EXPECT_DOUBLE_EQ(account.released, 1.0);  // -(he(2) - he(1))
    account.extend(3, 1.0, 0.5, 8.5);
    EXPECT_EQ(account.derivative(3), -0.5);
    const RealArray samples = row({-2.0, -2.0, -0.5});
    EXPECT_EQ(account.released, -areasimp(0.0, 1.0, 3, samples, 1));
    // A constant energy releases nothing more from then on.
    EnergyAccount constant;
    for (int n = 1; n <= 5; ++n) constant.extend(n, 0.25 * (n - 1), 0.25, 7.0);
    EXPECT_EQ(constant.released, 0.0);
}

// The integrals of rows fed point by point, several together, are those of
// areasimp bit for bit, and so are the means of row_means those of average.
TEST(RowIntegrals, EqualAreasimpAndAverageBitForBit)
{
    for (int rows : {1, 3, 4, 6, 9, 13, 17}) {
        for (int points : {3, 64, 65, 201}) {
            RealArray table("table", rows, points);
            for (int k = 1; k <= rows; ++k) {
                for (int j = 1; j <= points; ++j) table(k, j) = std::sin(0.3 * j + k) * std::exp(0.01 * j * k);
            }
            double expected = 0.0;
            for (int k = 1; k <= rows; ++k) expected = areasimp(0.0, 1.7, points, table, k) + expected;
            // Fed in blocks of points, the rows of a block one after the
            // other, four or (with AVX-512) eight rows to a vector.
            for (const bool wide : {false, true}) {
                RowIntegrals integrals;
                integrals.create(rows, wide);
                integrals.start(points);
                for (int first = 1; first <= points; first += grid_block) {
                    const int count = std::min<int>(grid_block, points - first + 1);
                    RealArray block("block", grid_block, rows);
                    for (int k = 1; k <= rows; ++k) {
                        for (int b = 0; b < count; ++b) block(b + 1, k) = table(k, first + b);
                    }
                    integrals.add(0, rows, &block.flat(1), grid_block, first, count);
                }
                double summed = 0.0;
                for (int k = 0; k < rows; ++k) summed = integrals.area(k, 1.7) + summed;
                EXPECT_EQ(summed, expected) << rows << " rows, " << points << " points, wide " << wide;
            }
            RealArray means("means", rows);
            row_means(rows, points, table, means);
            for (int k = 1; k <= rows; ++k) EXPECT_EQ(means(k), average(k, points, table));
            GridArea one;
            for (int j = 1; j <= points; ++j) one.add(table(1, j), j, points);
            EXPECT_EQ(one.area(1.7, points), areasimp(0.0, 1.7, points, table, 1));
        }
    }
}

// Block elimination solves (I - gamma J) x = b with coupled, non-symmetric
// blocks (one block row and many) to rounding, in place or into another
// array, for two gammas from the same J, and reports a singular pivot block.
TEST(BlockTridiagonalSolve, SolvesCoupledBlocksAndReportsASingularPivot)
{
    for (int blocks : {1, 2, 7, 8}) {
        BlockTridiagonal system(blocks);
        const auto entry = [](int m, int r, int c, int offset) {
            return 0.3 * std::sin(1.0 + m + 2.0 * r + 3.0 * c + 5.0 * offset);
        };
        for (int m = 0; m < blocks; ++m) {
            for (int r = 0; r < 2; ++r) {
                for (int c = 0; c < 2; ++c) {
                    system.lower(m, r, c) = m > 0 ? entry(m, r, c, -1) : 0.0;
                    system.diagonal(m, r, c) = (r == c ? -2.0 : 0.0) + entry(m, r, c, 0);
                    system.upper(m, r, c) = m + 1 < blocks ? entry(m, r, c, 1) : 0.0;
                }
            }
        }
        for (double gamma : {0.7, 3.0}) {
            std::vector<double> x(2 * static_cast<std::size_t>(blocks)), b(x.size(), 0.0);
            for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.0 + 0.5 * static_cast<double>(i);
            for (int m = 0; m < blocks; ++m) {
                for (int r = 0; r < 2; ++r) {
                    double sum = x[2 * m + r];
                    for (int c = 0; c < 2; ++c) {
                        sum -= gamma * system.diagonal(m, r, c) * x[2 * m + c];
                        if (m > 0) sum -= gamma * system.lower(m, r, c) * x[2 * m - 2 + c];
                        if (m + 1 < blocks) sum -= gamma * system.upper(m, r, c) * x[2 * m + 2 + c];
                    }
                    b[2 * m + r] = sum;
                }
            }
            ASSERT_TRUE(system.factor(gamma));
            std::vector<double> solution(x.size());
            system.solve(b.data(), solution.data());
            system.solve(b.data(), b.data());
            for (std::size_t i = 0; i < x.size(); ++i) {
                EXPECT_NEAR(solution[i], x[i], 1e-13) << blocks << " " << gamma << " " << i;
                EXPECT_EQ(b[i], solution[i]);
            }
        }
    }
    // I - J = [1 1; 1 1] in the second block row: rank one.
    BlockTridiagonal singular(2);
    singular.diagonal(1, 0, 1) = singular.diagonal(1, 1, 0) = -1.0;
    EXPECT_FALSE(singular.factor(1.0));
}

}  // namespace
