#include "dataset_sink.hpp"
#include "table_file.hpp"

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run_error.hpp"

namespace gradbind {

namespace {

constexpr std::size_t flush_threshold = 1 << 16;

// Right-aligns text[0 .. length-1] in out[0 .. width-1]; asterisks (and
// false) when it is too long.
bool right_align(char* out, int width, const char* text, int length)
{
    if (length > width) {
        std::memset(out, '*', static_cast<std::size_t>(width));
        return false;
    }
    std::memset(out, ' ', static_cast<std::size_t>(width - length));
    std::memcpy(out + (width - length), text, static_cast<std::size_t>(length));
    return true;
}

// NaN, Infinity or -Infinity; false for a finite value.
bool render_non_finite(char* out, int width, double value)
{
    if (std::isnan(value)) {
        right_align(out, width, "NaN", 3);
    } else if (std::isinf(value)) {
        if (value > 0) {
            right_align(out, width, "Infinity", 8);
        } else {
            right_align(out, width, "-Infinity", 9);
        }
    } else {
        return false;
    }
    return true;
}

// Fixed-point text as printf's "%.*f" writes it: the decimal number nearest
// to the value, ties to even, with a minus sign whenever the sign bit is set.
// Values below 2^52 in magnitude with at most 20 decimals take an exact
// integer path: value = m 2^-s, so value 10^decimals = m 10^decimals / 2^s,
// and m 10^decimals < 2^53 10^20 < 2^120 fits in 128 bits. Others go to
// printf.
// 10^d for d = 0 .. 20.
constexpr auto powers_of_ten = [] {
    std::array<unsigned __int128, 21> powers{};
    unsigned __int128 power = 1;
    for (auto& p : powers) {
        p = power;
        power = power * 10;
    }
    return powers;
}();

// "00" "01" .. "99": two digits at a time.
constexpr auto digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (int n = 0; n < 100; ++n) {
        pairs[static_cast<std::size_t>(2 * n)] = static_cast<char>('0' + n / 10);
        pairs[static_cast<std::size_t>(2 * n + 1)] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}();

// value 10^decimals rounded to the nearest integer, ties to even, into q;
// false when the value is not below 2^52 in magnitude (or not finite) or
// decimals > 20, which the integer path does not take.
bool scaled_to_integer(std::uint64_t bits, int decimals, unsigned __int128& q)
{
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    if (decimals > 20 || biased >= 1075) return false;
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    const int shift = biased == 0 ? 1074 : 1075 - biased;  // value = m 2^-shift, shift >= 1
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(m) * powers_of_ten[static_cast<std::size_t>(decimals)];
    q = 0;
    if (shift < 128) {
        q = scaled >> shift;
        const unsigned __int128 rest = scaled - (q << shift);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rest > half || (rest == half && (q & 1) != 0)) q = q + 1;
    }  // else value 10^decimals < 2^-8: it rounds to 0
    return true;
}

// q = high Divisor + low for q < Divisor 2^64 (so that high fits in 64 bits).
template <std::uint64_t Divisor>
inline void split_at(unsigned __int128 q, std::uint64_t& high, std::uint64_t& low)
{
    const std::uint64_t upper = static_cast<std::uint64_t>(q >> 64);
    const std::uint64_t lower = static_cast<std::uint64_t>(q);
    if (upper == 0) {
        high = lower / Divisor;
        low = lower % Divisor;
        return;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    // One 128-by-64-bit division; its quotient fits since upper < Divisor.
    __asm__("divq %[divisor]" : "=a"(high), "=d"(low) : "a"(lower), "d"(upper), [divisor] "r"(Divisor));
#else
    high = static_cast<std::uint64_t>(q / Divisor);
    low = static_cast<std::uint64_t>(q % Divisor);
#endif
}

int fixed_text(char* text, std::size_t size, int decimals, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    unsigned __int128 q = 0;
    if (!scaled_to_integer(bits, decimals, q)) return std::snprintf(text, size, "%.*f", decimals, value);
    // The digits, last first: q = high 10^19 + low, each part in 64 bits
    // (q < 2^119 < 10^19 2^64).
    std::uint64_t high = 0, low = 0;
    split_at<10000000000000000000ull>(q, high, low);
    char digits[48];
    int count = 0;
    for (; count < 18; count += 2) {
        const std::size_t pair = 2 * static_cast<std::size_t>(low % 100);
        low = low / 100;
        digits[count] = digit_pairs[pair + 1];
        digits[count + 1] = digit_pairs[pair];
    }
    digits[count++] = static_cast<char>('0' + static_cast<int>(low));
    for (; high != 0; high = high / 10) digits[count++] = static_cast<char>('0' + static_cast<int>(high % 10));
    while (count <= decimals) digits[count++] = '0';
    // No leading zeros beyond the one before the point.
    while (count > decimals + 1 && digits[count - 1] == '0') --count;
    int length = 0;
    if ((bits >> 63) != 0) text[length++] = '-';
    for (int d = count - 1; d >= decimals; --d) text[length++] = digits[d];
    if (decimals > 0) {
        text[length++] = '.';
        for (int d = decimals - 1; d >= 0; --d) text[length++] = digits[d];
    }
    text[length] = '\0';
    return length;
}

// The decimal digits of n < 10^8 (eight_digits) or n < 10^4 (four_digits),
// leading zeros included, into out[0 .. 7] or out[0 .. 3], all of them at
// once in the bytes of one word: n is split into halves, quarters and single
// digits in lanes of 32, 16 and 8 bits (a quotient by 100 or 10 of a lane as
// a product and a shift, exact for every lane value there: 10486 / 2^20 for
// lanes below 10^4, 103 / 2^10 for lanes below 100; no product reaches the
// next lane).
inline std::uint64_t digit_lanes(std::uint64_t halves, std::uint64_t quarter_mask,
                                 std::uint64_t digit_mask)
{
    const std::uint64_t hundreds = ((halves * 10486) >> 20) & quarter_mask;
    const std::uint64_t quarters = hundreds | ((halves - hundreds * 100) << 16);
    const std::uint64_t tens = ((quarters * 103) >> 10) & digit_mask;
    return (tens | ((quarters - tens * 10) << 8)) + 0x3030303030303030ull;
}

inline void eight_digits(char* out, std::uint64_t n)
{
    const std::uint64_t halves = n / 10000 | (n % 10000) << 32;
    const std::uint64_t text = digit_lanes(halves, 0x0000007f0000007full, 0x000f000f000f000full);
    std::memcpy(out, &text, 8);
}

inline void four_digits(char* out, std::uint64_t n)
{
    const auto text = static_cast<std::uint32_t>(digit_lanes(n, 0x7f, 0x000f000f));
    std::memcpy(out, &text, 4);
}

// Writes value right-aligned in Width characters with Decimals (16 or 20)
// digits after the point (asterisks when too wide) and returns 1 when it
// fits, 0 when it does not; -1 for the values this path does not take
// (those not on the integer path and those with |value| 10^Decimals >=
// 10^32). The digits are those of fixed_text, from q = high 10^16 + low:
// the last 16 decimals are low, the first 4 of 20 the last digits of high,
// the integer part what is left of high, written right to left before the
// point.
template <int Width, int Decimals>
int render_short(char* out, double value)
{
    static_assert((Decimals == 16 || Decimals == 20) && Width > Decimals + 1);
    constexpr std::uint64_t ten_16 = 10000000000000000ull;
    constexpr int room = Width - Decimals - 1;  // for the sign and the integer digits
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    unsigned __int128 q = 0;
    if (!scaled_to_integer(bits, Decimals, q)) return -1;
    if (q >= static_cast<unsigned __int128>(ten_16) * ten_16) return -1;
    std::uint64_t integer = 0, low = 0;
    split_at<ten_16>(q, integer, low);
    if constexpr (Decimals == 20) {
        four_digits(out + Width - 20, integer % 10000);
        integer = integer / 10000;
    }
    eight_digits(out + Width - 16, low / 100000000);
    eight_digits(out + Width - 8, low % 100000000);
    out[room] = '.';
    const bool negative = (bits >> 63) != 0;
    if (integer >= static_cast<std::uint64_t>(powers_of_ten[room - (negative ? 1 : 0)])) {
        std::memset(out, '*', Width);
        return 0;
    }
    std::memset(out, ' ', room);
    char* digit = out + room;
    do {
        *--digit = static_cast<char>('0' + static_cast<int>(integer % 10));
        integer = integer / 10;
    } while (integer != 0);
    if (negative) *--digit = '-';
    return 1;
}

bool render_fixed_text(char* out, int width, int decimals, double value)
{
    if (render_non_finite(out, width, value)) return true;
    char text[400];  // the widest double with 20 decimals needs 331 characters
    const int length = fixed_text(text, sizeof text, decimals, value);
    return right_align(out, width, text, length);
}

// render_fixed for the fields of the fixed line formats.
template <int Width, int Decimals>
bool render_field(char* out, double value)
{
    if constexpr (std::endian::native == std::endian::little) {  // the digits' bytes in a word
        const int fits = render_short<Width, Decimals>(out, value);
        if (fits >= 0) return fits == 1;
    }
    return render_fixed_text(out, Width, Decimals, value);
}

}  // namespace

bool render_fixed(char* out, int width, int decimals, double value)
{
    if (width == 25 && decimals == 20) return render_field<25, 20>(out, value);
    if (width == 25 && decimals == 16) return render_field<25, 16>(out, value);
    if (width == 20 && decimals == 16) return render_field<20, 16>(out, value);
    return render_fixed_text(out, width, decimals, value);
}

bool render_free(char* out, double value)
{
    constexpr int field = 25;
    constexpr int fixed_part = 20;
    if (render_non_finite(out, field, value)) return true;
    char text[64];
    int exponent = 0;
    if (value != 0.0) {
        // Decimal exponent of the value rounded to 17 significant digits.
        std::snprintf(text, sizeof text, "%.16e", value);
        exponent = std::atoi(std::strchr(text, 'e') + 1);
    }
    if (value == 0.0 || (exponent >= -1 && exponent <= 16)) {
        const int length = std::snprintf(text, sizeof text, "%#.*f", 16 - exponent, value);
        const bool fits = right_align(out, fixed_part, text, length);
        std::memset(out + fixed_part, ' ', field - fixed_part);
        return fits;
    }
    std::snprintf(text, sizeof text, "%.16e", value);
    char* e = std::strchr(text, 'e');
    const int mantissa_length = static_cast<int>(e - text);
    char scientific[40];
    const int length = std::snprintf(scientific, sizeof scientific, "%.*sE%c%03d", mantissa_length,
                                     text, exponent < 0 ? '-' : '+', std::abs(exponent));
    return right_align(out, field, scientific, length);
}

LineStart line_start(LineFormat format, double first)
{
    LineStart start;
    bool fits = true;
    switch (format) {
    case LineFormat::Trajectory:
        fits = render_field<25, 16>(start.text, first);
        start.text[25] = ',';
        start.length = 26;
        break;
    case LineFormat::EndOfRun:
        fits = render_field<20, 16>(start.text, first);
        start.text[20] = ',';
        start.length = 21;
        break;
    case LineFormat::Free:
        start.text[0] = ' ';
        fits = render_free(start.text + 1, first);
        std::memcpy(start.text + 26, " , ", 3);
        start.length = 29;
        break;
    }
    start.too_wide = fits ? 0 : 1;
    return start;
}

int render_line(char* line, const LineStart& start, LineFormat format, double value, int& too_wide)
{
    std::memcpy(line, start.text, static_cast<std::size_t>(start.length));
    char* field = line + start.length;
    const bool fits = format == LineFormat::Free ? render_free(field, value) : render_field<25, 20>(field, value);
    too_wide += start.too_wide + (fits ? 0 : 1);
    field[25] = '\n';
    return start.length + 26;
}

int render_line(char* line, LineFormat format, double first, double value, int& too_wide)
{
    return render_line(line, line_start(format, first), format, value, too_wide);
}

int render_line(char* line, LineFormat format, double first, double value)
{
    int too_wide = 0;
    return render_line(line, format, first, value, too_wide);
}

int line_length(LineFormat format)
{
    char line[max_line_length];
    return render_line(line, format, 0.0, 0.0);
}

TableFile::TableFile(TableFile&& other) noexcept
    : name_(std::move(other.name_)), format_(other.format_), fd_(other.fd_),
      buffer_(std::move(other.buffer_)), log_(other.log_), entry_(other.entry_)
{
    other.fd_ = -1;
}

TableFile& TableFile::operator=(TableFile&& other) noexcept
{
    if (this != &other) {
        abandon();
        name_ = std::move(other.name_);
        format_ = other.format_;
        fd_ = other.fd_;
        buffer_ = std::move(other.buffer_);
        log_ = other.log_;
        entry_ = other.entry_;
        other.fd_ = -1;
    }
    return *this;
}

TableFile::~TableFile() { abandon(); }

void TableFile::abandon() noexcept
{
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t written = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
        log_->tables[entry_].on_disk += written;
    }
    buffer_.clear();
    ::close(fd_);
    fd_ = -1;
}

void TableFile::create(const std::string& name, LineFormat format, TableLog& log)
{
    name_ = name;
    format_ = format;
    const OutputFolder working_directory;
    const OutputFolder& folder = log.folder != nullptr ? *log.folder : working_directory;
    const int fd = log.replace_existing ? folder.replace_file(name) : folder.create_file(name);
    if (fd < 0) {
        if (fd == -EEXIST) {
            throw RunError(name + ": the result file exists already and is not overwritten; "
                                  "run in a folder without earlier results");
        }
        throw RunError(name + ": cannot create the result file: " + std::strerror(-fd),
                       StopKind::WriteFailed);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) status = {};
    open_in_log(fd, log, status, 0, 0);
}

void TableFile::adopt(int fd, const struct stat& status, const std::string& name, LineFormat format,
                      TableLog& log, std::int64_t length, std::int64_t asterisks)
{
    name_ = name;
    format_ = format;
    open_in_log(fd, log, status, length, asterisks);
}

void TableFile::cut_back()
{
    const std::int64_t length = log_->tables[entry_].bytes;
    // Never lengthened: a file shorter than its rows would fill with zeros.
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || status.st_size < length) {
        throw RunError(name_ + ": the result file became shorter than the checkpoint logged it",
                       StopKind::WriteFailed);
    }
    if (::ftruncate(fd_, length) != 0 || ::lseek(fd_, 0, SEEK_END) != length) {
        throw RunError(name_ + ": cannot cut the result file back to the state of the checkpoint: " +
                           std::strerror(errno),
                       StopKind::WriteFailed);
    }
}

void TableFile::open_in_log(int fd, TableLog& log, const struct stat& status, std::int64_t length,
                            std::int64_t asterisks)
{
    fd_ = fd;
    buffer_.clear();
    buffer_.reserve(flush_threshold + 128);
    log_ = &log;
    entry_ = log.tables.size();
    TableLog::Entry entry;
    entry.name = name_;
    entry.asterisk_values = asterisks;
    entry.bytes = length;
    entry.on_disk = length;
    entry.device = status.st_dev;
    entry.inode = status.st_ino;
    log.tables.push_back(std::move(entry));
}

void TableFile::line(double first, double value) { line(line_start(format_, first), value); }

void TableFile::line(const LineStart& start, double value)
{
    char text[max_line_length];
    int too_wide = 0;
    const int length = render_line(text, start, format_, value, too_wide);
    TableLog::Entry& entry = log_->tables[entry_];
    if (too_wide != 0) entry.asterisk_values += too_wide;
    entry.bytes += length;
    buffer_.append(text, static_cast<std::size_t>(length));
    if (buffer_.size() >= flush_threshold) flush();
}

void TableFile::flush()
{
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t written = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int error = written == 0 ? ENOSPC : errno;
            buffer_.clear();
            throw RunError(name_ + ": cannot write the result file: " + std::strerror(error),
                           StopKind::WriteFailed);
        }
        done += static_cast<std::size_t>(written);
        log_->tables[entry_].on_disk += written;
    }
    buffer_.clear();
}

void TableFile::close()
{
    if (fd_ < 0) return;
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        throw RunError(name_ + ": cannot close the result file: " + std::strerror(errno),
                       StopKind::WriteFailed);
    }
    log_->tables[entry_].complete = true;
}

}  // namespace gradbind

namespace gradbind {

void write_profiles(LineFormat format, const RealArray& x, int points,
                    const std::vector<ProfileColumn>& columns, TableLog& log)
{
    if (log.stop_requested != nullptr && log.stop_requested()) {
        for (const ProfileColumn& column : columns) log.skipped.push_back(column.file);
        return;
    }
    std::vector<TableFile> files(columns.size());
    std::size_t c = 0;
    for (const ProfileColumn& column : columns) files[c++].create(column.file, format, log);
    for (int j = 1; j <= points; ++j) {
        const LineStart start = line_start(format, x(j));  // the same x in every table
        c = 0;
        for (const ProfileColumn& column : columns) files[c++].line(start, column.value(j));
    }
    for (TableFile& file : files) file.close();
    if (log.dataset != nullptr) {
        for (const ProfileColumn& column : columns) log.dataset->profile(column.file, points, column.value);
    }
}

}  // namespace gradbind
