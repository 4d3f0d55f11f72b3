// Fuzz harness of the number rendering: two arbitrary doubles (the first 16
// bytes of the input, zero-padded) as the first column and the value of a
// line in each of the three line formats. Every line must have the length of
// its format with the separators in place; every field must be right-aligned
// in its width; a finite value that fits must read back through strtod to
// within half a unit of the format's last digit (exactly, for the 17
// significant digits of the free format); one that does not fit must be all
// asterisks, be too wide indeed, and be counted; a value that is not finite
// must print as NaN, Infinity or -Infinity.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "table_file.hpp"

namespace {

[[noreturn]] void finding(const char* what, const std::string& field, double value)
{
    std::fprintf(stderr, "render: %s: \"%s\" for %a\n", what, field.c_str(), value);
    std::abort();
}

// Checks a field; returns 1 when it holds asterisks, 0 otherwise.
int check_field(const std::string& field, double value, int decimals, bool free_format)
{
    const std::size_t first = field.find_first_not_of(' ');
    if (first == std::string::npos) finding("blank field", field, value);
    const std::size_t last = field.find_last_not_of(' ');
    if (!free_format && last != field.size() - 1) finding("not right-aligned", field, value);
    const std::string text = field.substr(first, last - first + 1);
    if (text.find(' ') != std::string::npos) finding("blank inside", field, value);
    if (!std::isfinite(value)) {
        const char* expected = std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
        if (text != expected) finding("non-finite value", field, value);
        return 0;
    }
    if (text.find_first_not_of('*') == std::string::npos) {
        if (text.size() != field.size()) finding("asterisks not filling the field", field, value);
        if (free_format) finding("free format too narrow", field, value);
        char full[400];
        const int length = std::snprintf(full, sizeof full, "%.*f", decimals, value);
        if (length <= static_cast<int>(field.size())) finding("fitting value as asterisks", field, value);
        return 1;
    }
    char* end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) finding("not a number", field, value);
    if (std::signbit(back) != std::signbit(value)) finding("sign lost", field, value);
    if (free_format) {
        if (back != value) finding("17 digits do not read back", field, value);
        return 0;
    }
    // The digits are exactly those of printf, which the tables have always had.
    char exact[400];
    std::snprintf(exact, sizeof exact, "%.*f", decimals, value);
    if (text != exact) finding("digits differ from printf", field, value);
    const double half_digit = 0.5000001 * std::pow(10.0, -decimals);
    const double tolerance = half_digit + std::fabs(value) * 0x1p-52 + 0x1p-1074;
    if (!(std::fabs(back - value) <= tolerance)) finding("read back too far", field, value);
    return 0;
}

void check_line(gradbind::LineFormat format, double first, double value)
{
    char line[gradbind::max_line_length];
    int too_wide = 0;
    const int length = gradbind::render_line(line, format, first, value, too_wide);
    const std::string text(line, static_cast<std::size_t>(length));
    int asterisks = 0;
    switch (format) {
    case gradbind::LineFormat::Trajectory:
        if (length != 52 || text[25] != ',') finding("trajectory line", text, value);
        asterisks += check_field(text.substr(0, 25), first, 16, false);
        asterisks += check_field(text.substr(26, 25), value, 20, false);
        break;
    case gradbind::LineFormat::EndOfRun:
        if (length != 47 || text[20] != ',') finding("end-of-run line", text, value);
        asterisks += check_field(text.substr(0, 20), first, 16, false);
        asterisks += check_field(text.substr(21, 25), value, 20, false);
        break;
    case gradbind::LineFormat::Free:
        if (length != 55 || text[0] != ' ' || text.substr(26, 3) != " , ") {
            finding("free line", text, value);
        }
        asterisks += check_field(text.substr(1, 25), first, 0, true);
        asterisks += check_field(text.substr(29, 25), value, 0, true);
        break;
    }
    if (text.back() != '\n' || text.find('\n') != text.size() - 1) finding("line end", text, value);
    if (asterisks != too_wide) finding("asterisks miscounted", text, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    unsigned char bytes[16] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    double first = 0.0, value = 0.0;
    std::memcpy(&first, bytes, sizeof first);
    std::memcpy(&value, bytes + 8, sizeof value);
    for (const gradbind::LineFormat format :
         {gradbind::LineFormat::Trajectory, gradbind::LineFormat::EndOfRun,
          gradbind::LineFormat::Free}) {
        check_line(format, first, value);
    }
    return 0;
}
