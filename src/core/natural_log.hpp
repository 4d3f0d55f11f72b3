#pragma once
// The natural logarithm of many values at once, equal bit for bit to what
// the system's libm returns for each of them, so that the printed energies
// do not depend on how their logarithms are taken.
//
// The libm of the platform takes log x as a table-driven reduction: x =
// 2^k z with z in [0x1.6p-1, 0x1.6p0) split into 128 subintervals, each
// with a centre c, its reciprocal and its logarithm tabulated, so that
// log x = k ln 2 + log c + log1p(r), r = z/c - 1, |r| < 2^-8, the last
// term a polynomial of degree 6; arguments within about 2^-4 of 1 take a
// polynomial of degree 12 in x - 1 instead, and zero, negative, subnormal
// and non-finite arguments a slow path. The loader picks one of two builds
// of it: with fused multiply-adds (processors with FMA and AVX2) or
// without. Here both are written out, the first also four or eight lanes
// at a time (AVX2, AVX-512);
// the tables and coefficients are those of the libm loaded in the process,
// read from it once, and a self-check against its log on a set of
// arguments (the special values, every exponent and subinterval, and a
// sample dense where the two builds differ) decides which one this process
// may use. When neither agrees, or the tables are not found, every value is
// libm's own log. The slow-path arguments always are.

#include <cstdint>

namespace gradbind {

// y[i] = std::log(x[i]) for 0 <= i < n, bit for bit; y may be x.
void natural_log(const double* x, double* y, std::int64_t n);

// How natural_log computes in this process: "fused-avx512", "fused-avx2",
// "plain" or "libm". Settles the choice (about a millisecond) on the first call, as
// does the first natural_log.
const char* natural_log_kernel();

// The pieces of natural_log, for its tests and the agreement check.
namespace natural_log_detail {

inline constexpr int table_size = 128;

// The coefficients and tables of libm's log, as it holds them.
struct LogTable {
    double ln2hi = 0.0, ln2lo = 0.0;  // ln 2 = ln2hi + ln2lo, k ln2hi exact
    double poly[5] = {};               // log1p(r) - r = r^2 (poly[0] + r poly[1] + ...)
    double poly1[11] = {};             // log x - (x - 1) near 1, from (x - 1)^2 on
    struct Entry {
        double invc, logc;  // 1/c and log c
    } entries[table_size] = {};
    struct Centre {
        double chi, clo;  // c = chi + clo
    } centres[table_size] = {};
};

enum class Kernel { libm, plain, fused_avx2, fused_avx512 };

// Finds the tables in the libm that provides this process's log; false
// when there is none that looks like them.
bool find_libm_table(LogTable& table);

// Whether this processor can run the kernel.
bool runs_here(Kernel kernel);

// natural_log by one kernel (libm's log for `libm`); the kernel must run here.
void kernel_log(Kernel kernel, const LogTable& table, const double* x, double* y, std::int64_t n);

// The self-check: whether the kernel returns libm's log, bit for bit, on
// the special values, on arguments of every exponent and subinterval, and
// on a fixed pseudo-random sample of 2^16 arguments near 1 and in [0.5, 4),
// where builds that fuse other operations (or none) differ most often,
// about once in 7000 arguments: the plain and the fused builds differ on
// a dozen of them.
bool agrees_with_libm(Kernel kernel, const LogTable& table);

const char* kernel_name(Kernel kernel);

}  // namespace natural_log_detail

}  // namespace gradbind
