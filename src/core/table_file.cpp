#include "dataset_sink.hpp"
#include "table_file.hpp"

#include <array>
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

// The text of value with `decimals` digits after the point, as printf's
// "%.*f" writes it (the decimal number nearest to the value, ties to even;
// a minus sign whenever the sign bit is set), into text; returns its length.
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

// q = high 10^19 + low for q < 10^19 2^64 (so that high fits in 64 bits).
inline void split_at_ten_19(unsigned __int128 q, std::uint64_t& high, std::uint64_t& low)
{
    constexpr std::uint64_t ten_19 = 10000000000000000000ull;
    const std::uint64_t upper = static_cast<std::uint64_t>(q >> 64);
    const std::uint64_t lower = static_cast<std::uint64_t>(q);
    if (upper == 0) {
        high = lower / ten_19;
        low = lower % ten_19;
        return;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    // One 128-by-64-bit division; its quotient fits since upper < 10^19.
    __asm__("divq %[divisor]" : "=a"(high), "=d"(low) : "a"(lower), "d"(upper), [divisor] "r"(ten_19));
#else
    high = static_cast<std::uint64_t>(q / ten_19);
    low = static_cast<std::uint64_t>(q % ten_19);
#endif
}

int fixed_text(char* text, std::size_t size, int decimals, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    if (decimals > 20 || biased >= 1075) return std::snprintf(text, size, "%.*f", decimals, value);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    const int shift = biased == 0 ? 1074 : 1075 - biased;  // value = m 2^-shift, shift >= 1
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(m) * powers_of_ten[static_cast<std::size_t>(decimals)];
    unsigned __int128 q = 0;
    if (shift < 128) {
        q = scaled >> shift;
        const unsigned __int128 rest = scaled - (q << shift);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rest > half || (rest == half && (q & 1) != 0)) q = q + 1;
    }  // else value 10^decimals < 2^-8: it rounds to 0
    // The digits, last first: q = high 10^19 + low, each part in 64 bits
    // (q < 2^119 < 10^19 2^64).
    std::uint64_t high = 0, low = 0;
    split_at_ten_19(q, high, low);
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

}  // namespace

bool render_fixed(char* out, int width, int decimals, double value)
{
    if (render_non_finite(out, width, value)) return true;
    char text[400];  // the widest double with 20 decimals needs 331 characters
    const int length = fixed_text(text, sizeof text, decimals, value);
    return right_align(out, width, text, length);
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

int render_line(char* line, LineFormat format, double first, double value, int& too_wide)
{
    int length = 0;
    bool first_fits = true, value_fits = true;
    switch (format) {
    case LineFormat::Trajectory:
        first_fits = render_fixed(line, 25, 16, first);
        line[25] = ',';
        value_fits = render_fixed(line + 26, 25, 20, value);
        length = 51;
        break;
    case LineFormat::EndOfRun:
        first_fits = render_fixed(line, 20, 16, first);
        line[20] = ',';
        value_fits = render_fixed(line + 21, 25, 20, value);
        length = 46;
        break;
    case LineFormat::Free:
        line[0] = ' ';
        first_fits = render_free(line + 1, first);
        std::memcpy(line + 26, " , ", 3);
        value_fits = render_free(line + 29, value);
        length = 54;
        break;
    }
    too_wide += (first_fits ? 0 : 1) + (value_fits ? 0 : 1);
    line[length] = '\n';
    return length + 1;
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

void TableFile::line(double first, double value)
{
    char text[max_line_length];
    int too_wide = 0;
    const int length = render_line(text, format_, first, value, too_wide);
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
        c = 0;
        for (const ProfileColumn& column : columns) files[c++].line(x(j), column.value(j));
    }
    for (TableFile& file : files) file.close();
    if (log.dataset != nullptr) {
        for (const ProfileColumn& column : columns) log.dataset->profile(column.file, points, column.value);
    }
}

}  // namespace gradbind
