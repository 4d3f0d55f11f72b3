// Fuzz harness of the logarithm of many values: the input, read as doubles
// (8 bytes each, little-endian, the last one zero-padded), goes through
// natural_log as a whole row, in place, and from every offset of the first
// four (so that every argument falls into every lane of a vector and into
// the partial vector at the end); every logarithm must be libm's, bit for
// bit, NaNs included. Then the same row through every kernel that the
// self-check takes for libm's here.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "natural_log.hpp"

namespace {

using namespace gradbind::natural_log_detail;

constexpr std::size_t most = 256;

void check_row(const char* what, const double* x, const double* y, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const double expected = std::log(x[i]);
        if (std::memcmp(&expected, &y[i], sizeof expected) != 0) {
            std::fprintf(stderr, "log: %s: log(%a) = %a, libm %a (argument %zu of %zu)\n", what, x[i], y[i],
                         expected, i, n);
            std::abort();
        }
    }
}

struct Kernels {
    static constexpr Kernel kernels[3] = {Kernel::plain, Kernel::fused_avx2, Kernel::fused_avx512};
    LogTable table;
    bool found = false;
    bool agrees[4] = {false, false, false, false};
    Kernels()
    {
        found = find_libm_table(table);
        for (const Kernel k : kernels) {
            agrees[static_cast<int>(k)] = found && runs_here(k) && agrees_with_libm(k, table);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    double x[most] = {}, y[most], in_place[most];
    const std::size_t n = std::min(most, (size + 7) / 8);
    std::memcpy(x, data, std::min(size, sizeof x));
    for (std::size_t first = 0; first < 4 && first < n; ++first) {
        gradbind::natural_log(x + first, y, static_cast<std::int64_t>(n - first));
        check_row("row", x + first, y, n - first);
    }
    std::memcpy(in_place, x, sizeof x);
    gradbind::natural_log(in_place, in_place, static_cast<std::int64_t>(n));
    check_row("in place", x, in_place, n);
    static const Kernels kernels;
    for (const Kernel k : Kernels::kernels) {
        if (!kernels.agrees[static_cast<int>(k)]) continue;
        kernel_log(k, kernels.table, x, y, static_cast<std::int64_t>(n));
        check_row(kernel_name(k), x, y, n);
    }
    return 0;
}
