/*
 * Reads labelled parameter text by the rules of Fortran list-directed input: values split by
 * blanks, commas or line ends, null values, repeat counts and a slash that ends a read early. The
 * text is cut into lines once; label() and Operation::run() then consume them in call order, each
 * starting on the line after the one where the previous call stopped. An Operation first collects
 * its targets with add(), then run() takes tokens from next_token() and converts them into the
 * targets in turn. Bad values and a premature end raise RunError with the file name and a line
 * number.
 */
#include "list_reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <type_traits>

namespace gradbind {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A '*' does not end a value, so 3*0.5 reaches run() as one token.
bool ends_value(char c) { return is_blank(c) || c == ',' || c == '/'; }
bool is_quote(char c) { return c == '\'' || c == '"'; }

std::string quoted(std::string_view text)
{
    std::string result;
    result.reserve(text.size() + 2);
    result.append(1, '"').append(text).append(1, '"');
    return result;
}

}  // namespace

// Accepts an optional sign and decimal digits, and writes value on Ok alone, so a failed parse
// leaves the target as it was.
IntParse parse_int_checked(std::string_view text, int& value)
{
    std::size_t p = 0;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    if (p == text.size()) return IntParse::NotInteger;
    std::int64_t magnitude = 0;
    bool too_large = false;
    for (; p < text.size(); ++p) {
        if (!is_digit(text[p])) return IntParse::NotInteger;
        // Growth stops once the magnitude passes 2^31, so the 64-bit sum cannot overflow however
        // long the text; the digits are still checked, which makes 99999999999x NotInteger and not
        // OutOfRange.
        if (!too_large) magnitude = magnitude * 10 + (text[p] - '0');
        if (magnitude > 2147483648LL) too_large = true;
    }
    const std::int64_t signed_value = negative ? -magnitude : magnitude;
    // The two ends differ by one: -2147483648 is accepted, 2147483648 is out of range.
    if (too_large || signed_value > 2147483647LL || signed_value < -2147483648LL) {
        return IntParse::OutOfRange;
    }
    value = static_cast<int>(signed_value);
    return IntParse::Ok;
}

bool parse_int(std::string_view text, int& value)
{
    return parse_int_checked(text, value) == IntParse::Ok;
}

// Checks the grammar by hand and copies the text into a form strtod reads, with d or D exponents
// turned into e: 1.5D-3 becomes 1.5e-3. The checks also refuse forms that strtod alone would take,
// such as inf, nan or 0x10.
bool parse_real(std::string_view text, double& value)
{
    // [sign] (digits [. digits] | . digits) [(e|E|d|D) [sign] digits]
    std::string normal;
    std::size_t p = 0;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) normal += text[p++];
    std::size_t mantissa_digits = 0;
    while (p < text.size() && is_digit(text[p])) {
        normal += text[p++];
        ++mantissa_digits;
    }
    if (p < text.size() && text[p] == '.') {
        normal += text[p++];
        while (p < text.size() && is_digit(text[p])) {
            normal += text[p++];
            ++mantissa_digits;
        }
    }
    if (mantissa_digits == 0) return false;
    if (p < text.size()) {
        const char e = text[p];
        if (e != 'e' && e != 'E' && e != 'd' && e != 'D') return false;
        normal += 'e';
        ++p;
        if (p < text.size() && (text[p] == '+' || text[p] == '-')) normal += text[p++];
        std::size_t exponent_digits = 0;
        while (p < text.size() && is_digit(text[p])) {
            normal += text[p++];
            ++exponent_digits;
        }
        if (exponent_digits == 0 || p != text.size()) return false;
    }
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(normal.c_str(), &end);
    if (end != normal.c_str() + normal.size()) return false;
    // An overflow such as 1e999 is refused, while a number too small for a double passes as zero
    // or a subnormal value.
    if (std::isinf(parsed)) return false;
    value = parsed;
    return true;
}

ListReader::ListReader(std::string name, std::string text)
    : name_(std::move(name)), text_(std::move(text))
{
    // The lines are views into text_, so text_ must not change afterwards. A newline at the very
    // end of the text adds no empty line.
    std::string_view all(text_);
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        lines_.push_back(all.substr(start, end - start));
        start = end + 1;
    }
}

ListReader ListReader::from_file(const std::string& directory, const std::string& name)
{
    const std::string path = directory.empty() || directory == "." ? name : directory + "/" + name;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw RunError(name + ": cannot open the parameter file: " + std::strerror(errno));
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) throw RunError(name + ": cannot read the parameter file");
    return ListReader(name, content.str());
}

void ListReader::fail(const std::string& what) const
{
    throw RunError(name_ + ": line " + std::to_string(current_line_number()) + ": " + what);
}

void ListReader::fail_at_end(const std::string& item) const
{
    throw RunError(name_ + ": line " + std::to_string(lines_.size() + 1) +
                   ": the file ends before " + item + " is read");
}

void ListReader::begin_operation()
{
    in_line_ = false;
    line_ = next_line_;
    pos_ = 0;
}

void ListReader::end_operation()
{
    // The rest of the line after the last value is dropped: reading two items from "3 4 5" skips
    // the 5, and the next operation starts on the following line.
    if (in_line_) next_line_ = line_ + 1;
    in_line_ = false;
}

// Returns false only when no line is left; line ends are crossed silently, so one operation may
// spread over many lines.
bool ListReader::next_token(Token& token)
{
    for (;;) {
        if (!in_line_) {
            if (line_ >= lines_.size()) return false;
            in_line_ = true;
            pos_ = 0;
        }
        const std::string_view line = lines_[line_];
        while (pos_ < line.size() && is_blank(line[pos_])) ++pos_;
        if (pos_ == line.size()) {
            // A line end separates values like a blank.
            next_line_ = line_ + 1;
            ++line_;
            in_line_ = false;
            continue;
        }
        const char c = line[pos_];
        if (c == ',') {
            ++pos_;
            token = {Token::Comma, line.substr(pos_ - 1, 1)};
            return true;
        }
        if (c == '/') {
            ++pos_;
            token = {Token::Slash, line.substr(pos_ - 1, 1)};
            return true;
        }
        const std::size_t start = pos_;
        while (pos_ < line.size() && !ends_value(line[pos_])) ++pos_;
        token = {Token::Value, line.substr(start, pos_ - start)};
        return true;
    }
}

// Only the first character of the label is kept, in junk; the rest serves to find where the label
// ends. An empty quoted label, or a line that starts with a comma or slash, leaves junk unchanged.
void ListReader::label(char& junk)
{
    begin_operation();
    // The next non-blank line is the label.
    while (line_ < lines_.size()) {
        const std::string_view line = lines_[line_];
        std::size_t p = 0;
        while (p < line.size() && is_blank(line[p])) ++p;
        if (p < line.size()) break;
        ++line_;
    }
    if (line_ >= lines_.size()) fail_at_end("a label line");
    std::string_view line = lines_[line_];
    // The search above stopped at a line with a non-blank character, so this scan needs no bound.
    std::size_t p = 0;
    while (is_blank(line[p])) ++p;
    const char first = line[p];
    if (is_quote(first)) {
        // Quoted text runs on over line ends up to its closing quote; a doubled
        // quote stands for one quote character inside the text.
        const std::size_t opening_line = line_;
        ++p;
        bool first_char_taken = false;
        for (;;) {
            if (p >= line.size()) {
                ++line_;
                if (line_ >= lines_.size()) {
                    throw RunError(name_ + ": line " + std::to_string(opening_line + 1) +
                                   ": the quoted label that starts here is not closed before "
                                   "the end of the file");
                }
                line = lines_[line_];
                p = 0;
                continue;
            }
            if (line[p] == first) {
                // A pair counts only within one line; 'it''s' gives i, and '''a' gives a quote
                // character.
                if (p + 1 < line.size() && line[p + 1] == first) {
                    if (!first_char_taken) junk = first, first_char_taken = true;
                    p += 2;
                    continue;
                }
                break;
            }
            if (!first_char_taken) junk = line[p], first_char_taken = true;
            ++p;
        }
    } else if (first != ',' && first != '/') {
        junk = first;
    }
    next_line_ = line_ + 1;
    in_line_ = false;
}

ListReader::Operation& ListReader::Operation::add(const std::string& name, int& target)
{
    // The slot keeps the address of target, which must therefore live until run(); item is an
    // index into names_, so it stays valid when names_ grows.
    names_.push_back(name);
    Slot slot;
    slot.integer = &target;
    slot.item = names_.size() - 1;
    slots_.push_back(slot);
    return *this;
}

ListReader::Operation& ListReader::Operation::add(const std::string& name, double& target)
{
    names_.push_back(name);
    Slot slot;
    slot.real = &target;
    slot.item = names_.size() - 1;
    slots_.push_back(slot);
    return *this;
}

template <class T>
void ListReader::Operation::add_elements(const std::string& name, Array<T>& target)
{
    names_.push_back(name);
    // One slot per element in the order of flat(), counted from 1. The slots point at the
    // elements, so the array's storage must stay put until run(); an array of size zero adds a
    // name and no slot.
    for (std::size_t p = 1; p <= target.size(); ++p) {
        Slot slot;
        if constexpr (std::is_same_v<T, int>) {
            slot.integer = &target.flat(p);
        } else {
            slot.real = &target.flat(p);
        }
        slot.item = names_.size() - 1;
        slot.element = p;
        slot.extent1 = target.extent1();
        slot.extent2 = target.extent2();
        slots_.push_back(slot);
    }
}

ListReader::Operation& ListReader::Operation::add(const std::string& name, IntArray& target)
{
    add_elements(name, target);
    return *this;
}

ListReader::Operation& ListReader::Operation::add(const std::string& name, RealArray& target)
{
    add_elements(name, target);
    return *this;
}

std::string ListReader::Operation::slot_name(const Slot& slot) const
{
    std::string text = names_[slot.item];
    if (slot.element == 0) return text;
    const std::size_t n1 = slot.extent1, n2 = slot.extent2;
    // The first index runs fastest: with n1 = 3, element 5 gives p = 4 and the suffix (2,2).
    const std::size_t p = slot.element - 1;
    if (n2 <= 1) return text + "(" + std::to_string(p + 1) + ")";
    return text + "(" + std::to_string(p % n1 + 1) + "," + std::to_string(p / n1 + 1) + ")";
}

void ListReader::Operation::run()
{
    ListReader& r = reader_;
    r.begin_operation();
    if (slots_.empty()) {
        // An operation without items still consumes one (non-blank) line.
        Token token;
        if (!r.next_token(token)) r.fail_at_end("an empty read operation");
        r.end_operation();
        return;
    }

    // Targets are written as the tokens come, so when a later value fails the earlier ones already
    // hold their new values.
    std::size_t filled = 0;
    bool comma_pending = true;  // a comma now would be a null value
    auto assign = [&](std::string_view text) {
        Slot& slot = slots_[filled];
        if (slot.integer) {
            const IntParse result = parse_int_checked(text, *slot.integer);
            if (result == IntParse::OutOfRange) {
                r.fail(quoted(text) + " does not fit in a 32-bit integer (reading " +
                       slot_name(slot) + ")");
            }
            if (result == IntParse::NotInteger) {
                r.fail(quoted(text) + " is not an integer (reading " + slot_name(slot) + ")");
            }
        } else if (!parse_real(text, *slot.real)) {
            r.fail(quoted(text) + " is not a real number (reading " + slot_name(slot) + ")");
        }
        ++filled;
    };

    while (filled < slots_.size()) {
        Token token;
        if (!r.next_token(token)) r.fail_at_end(slot_name(slots_[filled]));
        // A slash ends the read, and the targets not yet filled keep their values.
        if (token.kind == Token::Slash) break;
        // A comma after a value only closes it; one after another comma, or before the first
        // value, skips a target. In "1,,3" the second target is left alone, and in ",5" the first.
        if (token.kind == Token::Comma) {
            if (comma_pending) ++filled;  // null value: the item keeps its value
            comma_pending = true;
            continue;
        }
        comma_pending = false;
        const std::string_view text = token.text;
        const std::size_t star = text.find('*');
        if (star == std::string_view::npos) {
            assign(text);
            continue;
        }
        int repeat = 0;
        // parse_int accepts a sign, so signed counts are turned away separately: +3*1 fails like
        // 0*1 and *1.
        if (star == 0 || !parse_int(text.substr(0, star), repeat) || repeat <= 0 ||
            text[0] == '+' || text[0] == '-') {
            r.fail(quoted(text) + " is not a valid repeat count r*v (reading " +
                   slot_name(slots_[filled]) + ")");
        }
        const std::string_view value = text.substr(star + 1);
        // Copies beyond the last target are dropped: 10*0 for four targets fills four.
        for (int copy = 0; copy < repeat && filled < slots_.size(); ++copy) {
            if (value.empty()) {
                ++filled;  // r* stands for r null values
            } else {
                assign(value);
            }
        }
    }
    r.end_operation();
}

}  // namespace gradbind
