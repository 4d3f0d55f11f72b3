// The logarithm of many values (natural_log) against libm's log on a large
// pseudo-random sample, bit for bit: every argument of the sample goes
// through natural_log in rows of 4096 and through libm's log one by one.
// The sample is spread over the whole range of doubles in six classes of
// equal share: any bit pattern (negative, infinite and NaN ones included),
// positive normal doubles of uniformly random exponent, subnormals of
// uniformly random leading digit, arguments within 2^-4 of 1 (the
// polynomial near 1), arguments of [0.5, 4) (the reduction with small k)
// and arguments on the edges of the subintervals of the reduction; then
// the special values. Prints the kernel in use, the count and the
// differences of each class; exit status 1 when there is any difference.
//
//   gradbind_log_agreement [COUNT [THREADS [KERNEL]]]
//
// (default 1e9 arguments, 8 threads, natural_log with the kernel its
// self-check picks; KERNEL fused-avx512, fused-avx2 or plain checks that
// kernel instead, with libm's tables).

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "natural_log.hpp"

namespace {

constexpr int classes = 6;
const char* const class_names[classes] = {"any bit pattern", "positive normal, every exponent",
                                          "subnormal", "within 2^-4 of 1", "[0.5, 4)",
                                          "edges of the subintervals"};

double double_of(std::uint64_t b) { return std::bit_cast<double>(b); }

struct Sequence {
    std::mt19937_64 engine;
    std::uint64_t next() { return engine(); }
};

double argument(int kind, Sequence& random)
{
    const std::uint64_t digits = random.next() >> 12;
    switch (kind) {
    case 0: return double_of(random.next());
    case 1: return double_of(((1 + random.next() % 2046) << 52) | digits);
    case 2: return double_of(std::max<std::uint64_t>(digits >> (random.next() % 52), 1));
    case 3: return 1.0 + (static_cast<double>(random.next() >> 11) * 0x1p-53 - 0.5) * 0x1.1p-3;
    case 4: return double_of(((1022 + random.next() % 3) << 52) | digits);
    default: {
        // Within 8 ulps of the edge of one of the 128 subintervals of z,
        // scaled by 2^s for s in [-1000, 1000).
        const std::uint64_t edge = 0x3fe6000000000000 + ((random.next() % 129) << 45);
        const std::uint64_t scale = (random.next() % 2000 - 1000) << 52;  // modulo 2^64
        return double_of(edge - 8 + random.next() % 17 + scale);
    }
    }
}

struct Tally {
    std::int64_t count[classes] = {};
    std::int64_t differences[classes] = {};
};

using gradbind::natural_log_detail::Kernel;

// natural_log, or one kernel with the tables of libm.
struct Logarithm {
    bool whole = true;
    Kernel kernel = Kernel::libm;
    gradbind::natural_log_detail::LogTable table;
    void operator()(const double* x, double* y, std::int64_t n) const
    {
        if (whole) {
            gradbind::natural_log(x, y, n);
        } else {
            gradbind::natural_log_detail::kernel_log(kernel, table, x, y, n);
        }
    }
};

void check(const Logarithm& logarithm, std::int64_t arguments, std::uint64_t seed, Tally& tally,
           std::atomic<int>& reported)
{
    constexpr int row = 4096;
    std::vector<double> x(row), y(row);
    Sequence random{std::mt19937_64(seed)};
    for (std::int64_t done = 0; done < arguments; done += row) {
        const int n = static_cast<int>(std::min<std::int64_t>(row, arguments - done));
        for (int i = 0; i < n; ++i) x[i] = argument(static_cast<int>((done + i) % classes), random);
        logarithm(x.data(), y.data(), n);
        for (int i = 0; i < n; ++i) {
            const double expected = std::log(x[i]);
            const int kind = static_cast<int>((done + i) % classes);
            ++tally.count[kind];
            if (std::memcmp(&expected, &y[i], sizeof expected) != 0) {
                ++tally.differences[kind];
                if (reported.fetch_add(1) < 10) {
                    std::printf("difference: log(%a) = %a, libm %a\n", x[i], y[i], expected);
                }
            }
        }
    }
}

std::int64_t special_differences(const Logarithm& logarithm)
{
    const double x[] = {0.0, -0.0, 1.0, -1.0, HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan(""),
                        double_of(0x7ff0000000000001), double_of(0xfff0000000000001), double_of(1),
                        double_of(0x000fffffffffffff), double_of(0x0010000000000000),
                        double_of(0x7fefffffffffffff), double_of(0x8000000000000001),
                        std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 1.0 - 0x1p-4,
                        std::nextafter(1.0 - 0x1p-4, 0.0), 1.0 + 0x1.09p-4,
                        std::nextafter(1.0 + 0x1.09p-4, 0.0), 0x1.6p-1, std::nextafter(0x1.6p-1, 0.0),
                        2.718281828459045, 0.5, 2.0};
    constexpr int n = sizeof x / sizeof x[0];
    double y[n];
    logarithm(x, y, n);
    std::int64_t differences = 0;
    for (int i = 0; i < n; ++i) {
        const double expected = std::log(x[i]);
        if (std::memcmp(&expected, &y[i], sizeof expected) != 0) {
            std::printf("difference: log(%a) = %a, libm %a\n", x[i], y[i], expected);
            ++differences;
        }
    }
    std::printf("%-34s %14d %12lld\n", "special values", n, static_cast<long long>(differences));
    return differences;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::int64_t arguments = argc > 1 ? static_cast<std::int64_t>(std::atof(argv[1])) : 1000000000;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    const auto start = std::chrono::steady_clock::now();
    Logarithm logarithm;
    if (argc > 3) {
        using namespace gradbind::natural_log_detail;
        logarithm.whole = false;
        bool known = false;
        for (const Kernel k : {Kernel::plain, Kernel::fused_avx2, Kernel::fused_avx512}) {
            if (std::strcmp(argv[3], kernel_name(k)) == 0) logarithm.kernel = k, known = true;
        }
        if (!known || !find_libm_table(logarithm.table) || !runs_here(logarithm.kernel)) {
            std::fprintf(stderr, "gradbind_log_agreement: %s: no such kernel, or it cannot run here\n", argv[3]);
            return 2;
        }
        std::printf("kernel: %s (the self-check %s it)\n", argv[3],
                    agrees_with_libm(logarithm.kernel, logarithm.table) ? "takes" : "refuses");
    } else {
        std::printf("natural_log kernel: %s\n", gradbind::natural_log_kernel());
    }
    std::vector<Tally> tallies(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    std::atomic<int> reported{0};
    for (int t = 0; t < threads; ++t) {
        const std::int64_t share = arguments / threads + (t < arguments % threads ? 1 : 0);
        workers.emplace_back(check, std::cref(logarithm), share, 0x6c6f67 + 0x1000000 * static_cast<std::uint64_t>(t),
                             std::ref(tallies[t]), std::ref(reported));
    }
    for (std::thread& worker : workers) worker.join();
    std::printf("%-34s %14s %12s\n", "arguments", "count", "differences");
    std::int64_t total = 0, differences = 0;
    for (int c = 0; c < classes; ++c) {
        std::int64_t count = 0, differ = 0;
        for (const Tally& tally : tallies) count += tally.count[c], differ += tally.differences[c];
        std::printf("%-34s %14lld %12lld\n", class_names[c], static_cast<long long>(count),
                    static_cast<long long>(differ));
        total += count, differences += differ;
    }
    differences += special_differences(logarithm);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lld arguments, %lld differences, %.1f s on %d threads\n", static_cast<long long>(total),
                static_cast<long long>(differences), seconds, threads);
    return differences == 0 ? 0 : 1;
}
