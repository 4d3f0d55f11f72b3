#include "natural_log.hpp"

#include <dlfcn.h>
#include <link.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define GRADBIND_FUSED_LOG 1
#endif

namespace gradbind {

namespace natural_log_detail {

namespace {

std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }
double double_of(std::uint64_t b) { return std::bit_cast<double>(b); }

// The reduction: x = 2^k z with z in [0x1.6p-1, 0x1.6p0), the subinterval
// of z the 7 bits of its significand below the first.
constexpr std::uint64_t reduction_offset = 0x3fe6000000000000;
constexpr int index_shift = 52 - 7;
// Arguments in [1 - 2^-4, 1 + 0x1.09p-4) take the polynomial near 1.
constexpr std::uint64_t near_one_low = 0x3fee000000000000;   // 1 - 2^-4
constexpr std::uint64_t near_one_high = 0x3ff1090000000000;  // 1 + 0x1.09p-4
// Positive normal finite arguments lie in [2^-1022, inf) as bit patterns.
constexpr std::uint64_t smallest_normal = 0x0010000000000000;
constexpr std::uint64_t infinity_bits = 0x7ff0000000000000;

bool near_one(std::uint64_t ix) { return ix - near_one_low < near_one_high - near_one_low; }
bool slow_path(std::uint64_t ix) { return ix - smallest_normal >= infinity_bits - smallest_normal; }

// ---------------------------------------------------------------------------
// The build without fused operations, one value at a time, each operation
// rounded as written.

double plain_near_one(const LogTable& t, double x)
{
    const double* b = t.poly1;
    const double r = x - 1.0, r2 = r * r, r3 = r * r2;
    double y = r3 * (b[1] + r * b[2] + r2 * b[3] +
                     r3 * (b[4] + r * b[5] + r2 * b[6] + r3 * (b[7] + r * b[8] + r2 * b[9] + r3 * b[10])));
    // -r^2/2 taken exactly from the upper half of r's digits, the rest of
    // it as a correction.
    const double scaled = r * 0x1p27;
    const double rhi = r + scaled - scaled;
    const double rlo = r - rhi;
    const double half_square = rhi * rhi * b[0];
    const double hi = r + half_square;
    double lo = r - hi + half_square;
    lo = lo + b[0] * rlo * (rhi + r);
    y = y + lo;
    return y + hi;
}

double plain_log(const LogTable& t, double x)
{
    const std::uint64_t ix = bits_of(x);
    if (near_one(ix)) return plain_near_one(t, x);
    if (slow_path(ix)) return std::log(x);
    const std::uint64_t tmp = ix - reduction_offset;
    const int i = static_cast<int>((tmp >> index_shift) % table_size);
    const double k = static_cast<double>(static_cast<std::int64_t>(tmp) >> 52);
    const double z = double_of(ix - (tmp & 0xfffULL << 52));
    // r = z/c - 1 with c = chi + clo, close to one rounding.
    const double r = (z - t.centres[i].chi - t.centres[i].clo) * t.entries[i].invc;
    // hi + lo = k ln 2 + log c + r.
    const double w = k * t.ln2hi + t.entries[i].logc;
    const double hi = w + r;
    const double lo = w - hi + r + k * t.ln2lo;
    const double r2 = r * r;
    const double* a = t.poly;
    return lo + r2 * a[0] + r * r2 * (a[1] + r * a[2] + r2 * (a[3] + r * a[4])) + hi;
}

void plain_values(const LogTable& t, const double* x, double* y, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i) y[i] = plain_log(t, x[i]);
}

// ---------------------------------------------------------------------------
// The build with fused multiply-adds, four lanes at a time: the operations
// of the plain build, those products fused into the sum that takes them
// which that build's compiler fuses.

#ifdef GRADBIND_FUSED_LOG

#define GRADBIND_FUSED_TARGET __attribute__((target("avx2,fma")))
#define GRADBIND_FUSED_INLINE GRADBIND_FUSED_TARGET __attribute__((always_inline)) inline

GRADBIND_FUSED_INLINE __m256d fused(__m256d a, __m256d b, __m256d c)
{
    return _mm256_fmadd_pd(a, b, c);  // a b + c, rounded once
}

GRADBIND_FUSED_INLINE __m256i splat_bits(std::uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }

// The coefficients in every lane, held while a loop runs.
struct FusedConstants {
    __m256d ln2hi, ln2lo, a[5], b[11];
    const LogTable::Entry* entries;
};

GRADBIND_FUSED_INLINE FusedConstants fused_constants(const LogTable& t)
{
    FusedConstants f;
    f.ln2hi = _mm256_set1_pd(t.ln2hi);
    f.ln2lo = _mm256_set1_pd(t.ln2lo);
    for (int j = 0; j < 5; ++j) f.a[j] = _mm256_set1_pd(t.poly[j]);
    for (int j = 0; j < 11; ++j) f.b[j] = _mm256_set1_pd(t.poly1[j]);
    f.entries = t.entries;
    return f;
}

GRADBIND_FUSED_INLINE __m256d fused_near_one(const FusedConstants& f, __m256d x)
{
    const __m256d* b = f.b;
    const __m256d r = _mm256_sub_pd(x, _mm256_set1_pd(1.0));
    const __m256d r2 = _mm256_mul_pd(r, r), r3 = _mm256_mul_pd(r, r2);
    const __m256d inner3 = fused(r3, b[10], fused(r2, b[9], fused(r, b[8], b[7])));
    const __m256d inner2 = fused(r3, inner3, fused(r2, b[6], fused(r, b[5], b[4])));
    const __m256d inner1 = fused(r3, inner2, fused(r2, b[3], fused(r, b[2], b[1])));
    const __m256d scaled = _mm256_mul_pd(r, _mm256_set1_pd(0x1p27));
    const __m256d rhi = _mm256_sub_pd(_mm256_add_pd(r, scaled), scaled);
    const __m256d rlo = _mm256_sub_pd(r, rhi);
    const __m256d half_square = _mm256_mul_pd(_mm256_mul_pd(rhi, rhi), b[0]);
    const __m256d hi = _mm256_add_pd(r, half_square);
    __m256d lo = _mm256_add_pd(_mm256_sub_pd(r, hi), half_square);
    lo = fused(_mm256_mul_pd(b[0], rlo), _mm256_add_pd(rhi, r), lo);
    return _mm256_add_pd(fused(r3, inner1, lo), hi);
}

// The entries (1/c, log c) of the subintervals of four arguments: their
// indices taken in integer registers, each pair loaded whole.
GRADBIND_FUSED_INLINE void fused_entries(const FusedConstants& f, const double* x, __m256d& invc,
                                         __m256d& logc)
{
    auto pair = [&](int j) {
        return _mm_loadu_pd(&f.entries[((bits_of(x[j]) - reduction_offset) >> index_shift) % table_size].invc);
    };
    const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(pair(0)), pair(2), 1);
    const __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(pair(1)), pair(3), 1);
    invc = _mm256_unpacklo_pd(even, odd);
    logc = _mm256_unpackhi_pd(even, odd);
}

GRADBIND_FUSED_INLINE __m256d fused_reduced(const FusedConstants& f, const double* x, __m256i ix)
{
    const __m256i tmp = _mm256_sub_epi64(ix, splat_bits(reduction_offset));
    // k = tmp >> 52 (arithmetic): the upper 32 bits of each lane shifted by
    // 20, gathered into four 32-bit integers.
    const __m256i upper = _mm256_srai_epi32(tmp, 20);
    const __m256i odd = _mm256_permutevar8x32_epi32(upper, _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7));
    const __m256d k = _mm256_cvtepi32_pd(_mm256_castsi256_si128(odd));
    const __m256d z =
        _mm256_castsi256_pd(_mm256_sub_epi64(ix, _mm256_and_si256(tmp, splat_bits(0xfffULL << 52))));
    __m256d invc, logc;
    fused_entries(f, x, invc, logc);
    const __m256d r = fused(z, invc, _mm256_set1_pd(-1.0));
    const __m256d w = fused(k, f.ln2hi, logc);
    const __m256d hi = _mm256_add_pd(w, r);
    const __m256d lo = fused(k, f.ln2lo, _mm256_add_pd(_mm256_sub_pd(w, hi), r));
    const __m256d* a = f.a;
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d q = fused(r2, fused(r, a[4], a[3]), fused(r, a[2], a[1]));
    const __m256d y = fused(_mm256_mul_pd(r, r2), q, fused(r2, a[0], lo));
    return _mm256_add_pd(y, hi);
}

// Four logarithms of x into y; the lanes of the slow path are libm's.
GRADBIND_FUSED_INLINE void fused_four(const FusedConstants& f, const double* x, double* y)
{
    const __m256d xv = _mm256_loadu_pd(x);
    const __m256i ix = _mm256_castpd_si256(xv);
    const __m256i near = _mm256_and_si256(_mm256_cmpgt_epi64(ix, splat_bits(near_one_low - 1)),
                                          _mm256_cmpgt_epi64(splat_bits(near_one_high), ix));
    const int near_lanes = _mm256_movemask_pd(_mm256_castsi256_pd(near));
    __m256d result;
    if (near_lanes == 0) {
        result = fused_reduced(f, x, ix);
    } else if (near_lanes == 0xf) {
        result = fused_near_one(f, xv);
    } else {
        result = _mm256_blendv_pd(fused_reduced(f, x, ix), fused_near_one(f, xv), _mm256_castsi256_pd(near));
    }
    const __m256i normal = _mm256_and_si256(_mm256_cmpgt_epi64(ix, splat_bits(smallest_normal - 1)),
                                            _mm256_cmpgt_epi64(splat_bits(infinity_bits), ix));
    const int slow = ~_mm256_movemask_pd(_mm256_castsi256_pd(normal)) & 0xf;
    if (slow == 0) {
        _mm256_storeu_pd(y, result);
        return;
    }
    double lanes[4];
    _mm256_storeu_pd(lanes, xv);  // y may be x
    _mm256_storeu_pd(y, result);
    for (int j = 0; j < 4; ++j) {
        if ((slow >> j) & 1) y[j] = std::log(lanes[j]);
    }
}

GRADBIND_FUSED_TARGET void fused_values(const LogTable& t, const double* x, double* y, std::int64_t n)
{
    const FusedConstants f = fused_constants(t);
    std::int64_t i = 0;
    for (; i + 4 <= n; i += 4) fused_four(f, x + i, y + i);
    const int rest = static_cast<int>(n - i);
    if (rest > 0) {  // the last one to three, in lanes filled up with 2
        double in[4] = {2.0, 2.0, 2.0, 2.0}, out[4];
        for (int j = 0; j < rest && j < 4; ++j) in[j] = x[i + j];
        fused_four(f, in, out);
        for (int j = 0; j < rest && j < 4; ++j) y[i + j] = out[j];
    }
}

#endif  // GRADBIND_FUSED_LOG

// ---------------------------------------------------------------------------
// Finding the tables in the libm that is loaded.

// The tables as libm lays them out: ln2hi, ln2lo, poly, poly1, then 128
// pairs (invc, logc) and 128 pairs (chi, clo).
constexpr std::size_t table_doubles = 2 + 5 + 11 + 4 * table_size;

// Whether the doubles at `d` have the shape of those tables: the split of
// ln 2, the Taylor coefficients of log1p to a few digits, reciprocals of
// centres in the reduced range whose logarithms are tabulated, and centres
// that are the inverse of the reciprocals.
bool looks_like_table(const double* d)
{
    if ((bits_of(d[0]) & 0x7ff) != 0 || std::fabs(d[0] - 0.6931471805599453) > 1e-12) return false;
    if (std::fabs(d[0] + d[1] - 0.6931471805599453) > 2e-16 || std::fabs(d[1]) > 1e-12) return false;
    for (int j = 0; j < 5; ++j) {
        const double taylor = (j % 2 == 0 ? -1.0 : 1.0) / (j + 2);
        if (!(std::fabs(d[2 + j] / taylor - 1.0) < 1e-2)) return false;
    }
    if (d[7] != -0.5) return false;
    for (int j = 1; j < 11; ++j) {
        const double taylor = (j % 2 == 0 ? -1.0 : 1.0) / (j + 2);
        if (!(std::fabs(d[7 + j] / taylor - 1.0) < 1e-1)) return false;
    }
    const double* pairs = d + 18;
    const double* centres = pairs + 2 * table_size;
    for (int i = 0; i < table_size; ++i) {
        const double invc = pairs[2 * i], logc = pairs[2 * i + 1];
        const double chi = centres[2 * i], clo = centres[2 * i + 1];
        if (!(invc > 0.69 && invc < 1.46)) return false;
        if (!(std::fabs(logc + std::log(invc)) < 1e-14)) return false;
        if (!(std::fabs(chi * invc - 1.0) < 1e-15) || !(std::fabs(clo) < 1e-15)) return false;
    }
    return true;
}

void unpack_table(const double* d, LogTable& t)
{
    t.ln2hi = d[0];
    t.ln2lo = d[1];
    for (int j = 0; j < 5; ++j) t.poly[j] = d[2 + j];
    for (int j = 0; j < 11; ++j) t.poly1[j] = d[7 + j];
    for (int i = 0; i < table_size; ++i) {
        t.entries[i] = {d[18 + 2 * i], d[18 + 2 * i + 1]};
        t.centres[i] = {d[18 + 2 * table_size + 2 * i], d[18 + 2 * table_size + 2 * i + 1]};
    }
}

struct TableSearch {
    std::uintptr_t log_address = 0;
    LogTable* table = nullptr;
    bool found = false;
};

// Scans the read-only segments of the object that holds the log function.
int search_object(dl_phdr_info* info, std::size_t, void* data)
{
    TableSearch& search = *static_cast<TableSearch*>(data);
    bool holds = false;
    for (int h = 0; h < info->dlpi_phnum; ++h) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[h];
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        holds = holds || (segment.p_type == PT_LOAD && search.log_address >= start &&
                          search.log_address - start < segment.p_memsz);
    }
    if (!holds) return 0;
    for (int h = 0; h < info->dlpi_phnum && !search.found; ++h) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[h];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_R) == 0 || (segment.p_flags & PF_W) != 0) {
            continue;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
        const std::size_t size = segment.p_filesz;
        const std::size_t skip = (8 - reinterpret_cast<std::uintptr_t>(bytes) % 8) % 8;
        // The tables begin with ln 2 to 42 bits: the upper half of its bits
        // (the second four bytes, little-endian) picks the candidates.
        const std::uint32_t ln2_upper = static_cast<std::uint32_t>(bits_of(0.6931471805599453) >> 32);
        double candidate[table_doubles];
        for (std::size_t at = skip; at + sizeof candidate <= size; at += 8) {
            std::uint32_t upper;
            std::memcpy(&upper, bytes + at + 4, sizeof upper);
            if (upper != ln2_upper) continue;
            std::memcpy(candidate, bytes + at, sizeof candidate);
            if (looks_like_table(candidate)) {
                unpack_table(candidate, *search.table);
                search.found = true;
                break;
            }
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The self-check.

// A fixed pseudo-random sequence (splitmix64).
struct Sequence {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};

// Whether the kernel gives libm's log of every argument, bit for bit.
bool same_as_libm(Kernel kernel, const LogTable& t, const double* x, std::int64_t n)
{
    double y[256];
    for (std::int64_t first = 0; first < n; first += 256) {
        const std::int64_t count = n - first < 256 ? n - first : 256;
        kernel_log(kernel, t, x + first, y, count);
        for (std::int64_t i = 0; i < count; ++i) {
            if (bits_of(y[i]) != bits_of(std::log(x[first + i]))) return false;
        }
    }
    return true;
}

// The special values and the edges of the paths.
bool special_values_agree(Kernel kernel, const LogTable& t)
{
    const double x[] = {0.0,
                        -0.0,
                        1.0,
                        -1.0,
                        HUGE_VAL,
                        -HUGE_VAL,
                        std::nan(""),
                        -std::nan(""),
                        double_of(0x7ff0000000000001),  // a signalling NaN
                        double_of(1),                   // the smallest subnormal
                        double_of(smallest_normal - 1),  // the largest subnormal
                        double_of(smallest_normal),
                        double_of(infinity_bits - 1),  // the largest double
                        double_of(0x3fefffffffffffff),
                        double_of(0x3ff0000000000001),
                        double_of(near_one_low - 1),
                        double_of(near_one_low),
                        double_of(near_one_high - 1),
                        double_of(near_one_high),
                        double_of(reduction_offset - 1),
                        double_of(reduction_offset),
                        0.5,
                        2.0,
                        2.718281828459045};
    return same_as_libm(kernel, t, x, sizeof x / sizeof x[0]);
}

// Arguments of every binary exponent (subnormal ones included) and of
// every subinterval of the reduction, with random digits.
bool sweep_agrees(Kernel kernel, const LogTable& t)
{
    Sequence random{0x6c6f67};
    double x[256];
    int filled = 0;
    auto flush = [&] {
        const bool ok = same_as_libm(kernel, t, x, filled);
        filled = 0;
        return ok;
    };
    for (int e = 1; e < 2047; ++e) {
        x[filled++] = double_of((std::uint64_t(e) << 52) | (random.next() >> 12));
        if (filled == 256 && !flush()) return false;
    }
    for (int top = 0; top < 52; ++top) {  // subnormal, the leading digit at bit `top`
        const std::uint64_t below = (std::uint64_t(1) << top) - 1;
        x[filled++] = double_of((std::uint64_t(1) << top) | (random.next() & below));
        if (filled == 256 && !flush()) return false;
    }
    for (int i = 0; i < table_size; ++i) {
        for (int s = 0; s < 4; ++s) {
            const std::uint64_t k = random.next() % 64;
            const std::uint64_t digits = random.next() >> (64 - index_shift);
            x[filled++] = double_of(reduction_offset + (std::uint64_t(i) << index_shift) + digits +
                                    ((k - 32) << 52));
            if (filled == 256 && !flush()) return false;
        }
    }
    return flush();
}


// A fixed pseudo-random sample where builds of the same algorithm that
// fuse other operations, or none, differ from each other most often
// (about once in 7000 arguments each): half within 2^-4 of 1, half in
// [0.5, 4), where k is small. 2^16 arguments hold a dozen of those.
bool dense_sample_agrees(Kernel kernel, const LogTable& t)
{
    constexpr int sample = 1 << 16, chunk = 256;
    Sequence random{0x6c6e};
    for (int first = 0; first < sample; first += chunk) {
        double x[chunk];
        for (int i = 0; i < chunk; i += 2) {
            x[i] = 1.0 - 0x1p-4 + random.unit() * (0x1p-4 + 0x1.09p-4);
            x[i + 1] = double_of(((1022 + random.next() % 3) << 52) | (random.next() >> 12));
        }
        if (!same_as_libm(kernel, t, x, chunk)) return false;
    }
    return true;
}

struct Choice {
    LogTable table;
    Kernel kernel = Kernel::libm;
};

Choice choose()
{
    Choice choice;
    if (!find_libm_table(choice.table)) return choice;
    for (const Kernel kernel : {Kernel::fused_avx2, Kernel::plain}) {
        if (runs_here(kernel) && agrees_with_libm(kernel, choice.table)) {
            choice.kernel = kernel;
            break;
        }
    }
    return choice;
}

const Choice& choice()
{
    static const Choice settled = choose();
    return settled;
}

}  // namespace

bool find_libm_table(LogTable& table)
{
    double (*libm_log)(double) = &::log;
    TableSearch search;
    search.log_address = reinterpret_cast<std::uintptr_t>(libm_log);
    search.table = &table;
    dl_iterate_phdr(search_object, &search);
    return search.found;
}

bool runs_here(Kernel kernel)
{
    switch (kernel) {
    case Kernel::fused_avx2:
#ifdef GRADBIND_FUSED_LOG
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
        return false;
#endif
    default:
        return true;
    }
}

void kernel_log(Kernel kernel, const LogTable& table, const double* x, double* y, std::int64_t n)
{
    switch (kernel) {
#ifdef GRADBIND_FUSED_LOG
    case Kernel::fused_avx2:
        fused_values(table, x, y, n);
        return;
#endif
    case Kernel::plain:
        plain_values(table, x, y, n);
        return;
    default:
        for (std::int64_t i = 0; i < n; ++i) y[i] = std::log(x[i]);
        return;
    }
}

bool agrees_with_libm(Kernel kernel, const LogTable& table)
{
    return kernel == Kernel::libm || (special_values_agree(kernel, table) && sweep_agrees(kernel, table) &&
                                      dense_sample_agrees(kernel, table));
}

const char* kernel_name(Kernel kernel)
{
    switch (kernel) {
    case Kernel::fused_avx2: return "fused-avx2";
    case Kernel::plain: return "plain";
    default: return "libm";
    }
}

}  // namespace natural_log_detail

void natural_log(const double* x, double* y, std::int64_t n)
{
    using namespace natural_log_detail;
    const Choice& settled = choice();
    kernel_log(settled.kernel, settled.table, x, y, n);
}

const char* natural_log_kernel() { return natural_log_detail::kernel_name(natural_log_detail::choice().kernel); }

}  // namespace gradbind
