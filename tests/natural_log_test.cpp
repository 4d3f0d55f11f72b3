// The logarithm of many values at once against libm's log, bit for bit: the
// special values and the edges of its paths, a million pseudo-random
// arguments over the whole range of doubles, every length of a short row
// and in place; and the self-check that picks the build, which must tell
// the fused and the plain ones apart.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "natural_log.hpp"

namespace {

using namespace gradbind;
using namespace gradbind::natural_log_detail;

std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }
double double_of(std::uint64_t b) { return std::bit_cast<double>(b); }

// natural_log of the whole of x gives libm's log of every argument.
void expect_libm_values(const std::vector<double>& x)
{
    std::vector<double> y(x.size());
    natural_log(x.data(), y.data(), static_cast<std::int64_t>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (bits_of(y[i]) == bits_of(std::log(x[i]))) continue;
        char text[160];
        std::snprintf(text, sizeof text, "log(%a) = %a, libm %a (kernel %s)", x[i], y[i], std::log(x[i]),
                      natural_log_kernel());
        ADD_FAILURE() << text;
        return;
    }
}

// Arguments of the kinds that take each path: any bit pattern (negative,
// NaN and infinite ones included), positive doubles of uniformly random
// exponent, subnormals, values within 2^-4 of 1, and values of [0.5, 4).
std::vector<double> random_arguments(std::size_t n, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t digits = random() >> 12;
        switch (i % 5) {
        case 0: x[i] = double_of(random()); break;
        case 1: x[i] = double_of(((1 + random() % 2046) << 52) | digits); break;
        case 2: x[i] = double_of(digits >> (random() % 52)); break;
        case 3: x[i] = 1.0 + (static_cast<double>(random() >> 11) * 0x1p-53 - 0.5) * 0x1.1p-3; break;
        default: x[i] = double_of(((1022 + random() % 3) << 52) | digits); break;
        }
    }
    return x;
}

TEST(NaturalLog, SpecialValuesAndEdgesOfThePaths)
{
    const std::vector<double> x = {0.0, -0.0, 1.0, -1.0, HUGE_VAL, -HUGE_VAL, std::nan(""),
                                   -std::nan(""), double_of(0x7ff0000000000001), double_of(1),
                                   double_of(0x000fffffffffffff), double_of(0x0010000000000000),
                                   double_of(0x7fefffffffffffff), std::nextafter(1.0, 0.0),
                                   std::nextafter(1.0, 2.0), 1.0 - 0x1p-4, std::nextafter(1.0 - 0x1p-4, 0.0),
                                   1.0 + 0x1.09p-4, std::nextafter(1.0 + 0x1.09p-4, 0.0), 0x1.6p-1,
                                   std::nextafter(0x1.6p-1, 0.0), -1e-300, 2.0, 0.5};
    expect_libm_values(x);
}

TEST(NaturalLog, MillionRandomArgumentsAsLibm) { expect_libm_values(random_arguments(1000000, 20261224)); }

// Rows of every length up to 9 at every offset (the lanes of the last,
// partial vector), into another array and in place.
TEST(NaturalLog, EveryShortLengthAndInPlace)
{
    const std::vector<double> x = random_arguments(64, 7);
    for (std::int64_t first = 0; first < 4; ++first) {
        for (std::int64_t n = 0; n <= 9; ++n) {
            std::vector<double> y(12, -7.0), in_place(x.begin(), x.begin() + 12);
            natural_log(x.data() + first, y.data(), n);
            natural_log(in_place.data() + first, in_place.data() + first, n);
            for (std::int64_t i = 0; i < 12; ++i) {
                const double expected = i < n ? std::log(x[first + i]) : -7.0;
                EXPECT_EQ(bits_of(y[i]), bits_of(expected)) << "first " << first << " n " << n << " i " << i;
                if (i >= first && i < first + n) {
                    EXPECT_EQ(bits_of(in_place[i]), bits_of(std::log(x[i]))) << "in place, i " << i;
                } else {
                    EXPECT_EQ(bits_of(in_place[i]), bits_of(x[i])) << "untouched, i " << i;
                }
            }
        }
    }
}

// With glibc on x86-64 the tables are found, the self-check takes exactly
// one of the fused and the plain builds for libm's (they differ in about
// one argument in 7000), the fused build as wide as the processor runs it,
// and the fast path is in use whenever it runs here.
TEST(NaturalLog, SelfCheckTellsTheBuildsApart)
{
#if defined(__GLIBC__) && defined(__x86_64__)
    LogTable table;
    ASSERT_TRUE(find_libm_table(table));
    EXPECT_EQ(table.poly1[0], -0.5);
    if (!runs_here(Kernel::fused_avx2)) GTEST_SKIP() << "no AVX2 and FMA here";
    const bool fused_agrees = agrees_with_libm(Kernel::fused_avx2, table);
    EXPECT_NE(fused_agrees, agrees_with_libm(Kernel::plain, table));
    const bool wide = runs_here(Kernel::fused_avx512);
    if (wide) {
        EXPECT_EQ(agrees_with_libm(Kernel::fused_avx512, table), fused_agrees);
    }
    EXPECT_STREQ(natural_log_kernel(), !fused_agrees ? "plain" : wide ? "fused-avx512" : "fused-avx2");
#else
    GTEST_SKIP() << "the tables are looked for in glibc on x86-64";
#endif
}

}  // namespace
