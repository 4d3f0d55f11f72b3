#include "natural_log.hpp"

#include <dlfcn.h>
#include <link.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(GRADBIND_NO_CLONES)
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
// The subinterval of the reduction that x falls into.
std::uint64_t table_index(double x) { return ((bits_of(x) - reduction_offset) >> index_shift) % table_size; }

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
    const std::uint64_t i = table_index(x);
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
// The build with fused multiply-adds, four lanes at a time (AVX2) or eight
// (AVX-512): the kernel of natural_log_lanes.inc on the vectors of each.

#ifdef GRADBIND_FUSED_LOG

namespace avx2 {

#define LANES_TARGET __attribute__((target("avx2,fma")))
#define LANES_INLINE LANES_TARGET __attribute__((always_inline)) inline

using Doubles = __m256d;
using Bits = __m256i;
constexpr int lanes = 4;

LANES_INLINE Doubles fused(Doubles a, Doubles b, Doubles c) { return _mm256_fmadd_pd(a, b, c); }
LANES_INLINE Doubles splat(double v) { return _mm256_set1_pd(v); }
LANES_INLINE Bits splat_bits(std::uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
LANES_INLINE Bits as_bits(Doubles d) { return _mm256_castpd_si256(d); }
LANES_INLINE Doubles as_doubles(Bits b) { return _mm256_castsi256_pd(b); }
LANES_INLINE Bits difference(Bits a, Bits b) { return _mm256_sub_epi64(a, b); }
LANES_INLINE Bits minus(Bits b, std::uint64_t v) { return difference(b, splat_bits(v)); }
LANES_INLINE Bits and_bits(Bits b, std::uint64_t v) { return _mm256_and_si256(b, splat_bits(v)); }
LANES_INLINE Doubles load(const double* x) { return _mm256_loadu_pd(x); }
LANES_INLINE void store(double* y, Doubles d) { _mm256_storeu_pd(y, d); }

// (double)(b >> 52), b signed: the upper 32 bits of each lane shifted by
// 20, gathered into four 32-bit integers (AVX2 has no 64-bit arithmetic
// shift nor conversion).
LANES_INLINE Doubles shifted_k(Bits b)
{
    const Bits upper = _mm256_srai_epi32(b, 20);
    const Bits odd = _mm256_permutevar8x32_epi32(upper, _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7));
    return _mm256_cvtepi32_pd(_mm256_castsi256_si128(odd));
}

// The lanes whose bits, as signed integers, lie in [low, high) (both below 2^63).
LANES_INLINE unsigned lanes_in(Bits b, std::uint64_t low, std::uint64_t high)
{
    const Bits in = _mm256_and_si256(_mm256_cmpgt_epi64(b, splat_bits(low - 1)),
                                     _mm256_cmpgt_epi64(splat_bits(high), b));
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(in)));
}

LANES_INLINE Doubles blend(unsigned mask, Doubles a, Doubles b)
{
    const Bits bit = _mm256_setr_epi64x(1, 2, 4, 8);
    const Bits set = _mm256_cmpeq_epi64(_mm256_and_si256(splat_bits(mask), bit), bit);
    return _mm256_blendv_pd(a, b, _mm256_castsi256_pd(set));
}

struct Constants;
LANES_INLINE void entries(const Constants& f, const double* x, Doubles& invc, Doubles& logc);

#include "natural_log_lanes.inc"

// The entries (1/c, log c) of the subintervals of the arguments: their
// indices taken in integer registers, each pair loaded whole.
LANES_INLINE void entries(const Constants& f, const double* x, Doubles& invc, Doubles& logc)
{
    auto pair = [&](int j) { return _mm_loadu_pd(&f.entries[table_index(x[j])].invc); };
    const Doubles even = _mm256_insertf128_pd(_mm256_castpd128_pd256(pair(0)), pair(2), 1);
    const Doubles odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(pair(1)), pair(3), 1);
    invc = _mm256_unpacklo_pd(even, odd);
    logc = _mm256_unpackhi_pd(even, odd);
}

#undef LANES_INLINE
#undef LANES_TARGET

}  // namespace avx2

// GCC 12 takes the undefined lanes that some AVX-512 intrinsics start from
// for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace avx512 {

#define LANES_TARGET __attribute__((target("avx512f,avx512dq")))
#define LANES_INLINE LANES_TARGET __attribute__((always_inline)) inline

using Doubles = __m512d;
using Bits = __m512i;
constexpr int lanes = 8;

LANES_INLINE Doubles fused(Doubles a, Doubles b, Doubles c) { return _mm512_fmadd_pd(a, b, c); }
LANES_INLINE Doubles splat(double v) { return _mm512_set1_pd(v); }
LANES_INLINE Bits splat_bits(std::uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }
LANES_INLINE Bits as_bits(Doubles d) { return _mm512_castpd_si512(d); }
LANES_INLINE Doubles as_doubles(Bits b) { return _mm512_castsi512_pd(b); }
LANES_INLINE Bits difference(Bits a, Bits b) { return _mm512_sub_epi64(a, b); }
LANES_INLINE Bits minus(Bits b, std::uint64_t v) { return difference(b, splat_bits(v)); }
LANES_INLINE Bits and_bits(Bits b, std::uint64_t v) { return _mm512_and_si512(b, splat_bits(v)); }
LANES_INLINE Doubles load(const double* x) { return _mm512_loadu_pd(x); }
LANES_INLINE void store(double* y, Doubles d) { _mm512_storeu_pd(y, d); }
LANES_INLINE Doubles shifted_k(Bits b) { return _mm512_cvtepi64_pd(_mm512_srai_epi64(b, 52)); }

LANES_INLINE unsigned lanes_in(Bits b, std::uint64_t low, std::uint64_t high)
{
    return _mm512_cmpge_epi64_mask(b, splat_bits(low)) & _mm512_cmplt_epi64_mask(b, splat_bits(high));
}

LANES_INLINE Doubles blend(unsigned mask, Doubles a, Doubles b)
{
    return _mm512_mask_blend_pd(static_cast<__mmask8>(mask), a, b);
}

struct Constants;
LANES_INLINE void entries(const Constants& f, const double* x, Doubles& invc, Doubles& logc);

#include "natural_log_lanes.inc"

// The entry pairs of arguments j, j + 2, j + 4 and j + 6.
LANES_INLINE Doubles four_entries(const Constants& f, const double* x, int j)
{
    Doubles v = _mm512_castpd128_pd512(_mm_loadu_pd(&f.entries[table_index(x[j])].invc));
    v = _mm512_insertf64x2(v, _mm_loadu_pd(&f.entries[table_index(x[j + 2])].invc), 1);
    v = _mm512_insertf64x2(v, _mm_loadu_pd(&f.entries[table_index(x[j + 4])].invc), 2);
    return _mm512_insertf64x2(v, _mm_loadu_pd(&f.entries[table_index(x[j + 6])].invc), 3);
}

LANES_INLINE void entries(const Constants& f, const double* x, Doubles& invc, Doubles& logc)
{
    const Doubles even = four_entries(f, x, 0), odd = four_entries(f, x, 1);
    invc = _mm512_unpacklo_pd(even, odd);
    logc = _mm512_unpackhi_pd(even, odd);
}

#undef LANES_INLINE
#undef LANES_TARGET

}  // namespace avx512

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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
    for (const Kernel kernel : {Kernel::fused_avx512, Kernel::fused_avx2, Kernel::plain}) {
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
#ifdef GRADBIND_FUSED_LOG
    case Kernel::fused_avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case Kernel::fused_avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
#else
    case Kernel::fused_avx2:
    case Kernel::fused_avx512: return false;
#endif
    default: return true;
    }
}

void kernel_log(Kernel kernel, const LogTable& table, const double* x, double* y, std::int64_t n)
{
    switch (kernel) {
#ifdef GRADBIND_FUSED_LOG
    case Kernel::fused_avx2: avx2::log_values(table, x, y, n); return;
    case Kernel::fused_avx512: avx512::log_values(table, x, y, n); return;
#endif
    case Kernel::plain: plain_values(table, x, y, n); return;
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
    case Kernel::fused_avx512: return "fused-avx512";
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
