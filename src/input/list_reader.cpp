/*
 * Reads labels and numbers from a text held in memory, much like Fortran list-directed input, and
 * reports errors with file, line and item. from_file loads the text, label consumes one label, and
 * an Operation collects targets through add and fills them in run, which pulls tokens from
 * next_token. They share two positions: line_start_ with pos_ for the read in progress, and
 * next_line_start_ for where the following one begins. Each read starts on a fresh line, so the
 * rest of a line after the last wanted value is dropped.
 */
#include "list_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#include "quoted_token.hpp"

namespace gradbind {

namespace {

// A carriage return counts as blank, so files with CRLF line ends read like those with plain
// newlines.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A slash ends a value even without a blank: 1/2 is the value 1 followed by a slash token.
bool ends_value(char c) { return is_blank(c) || c == ',' || c == '/'; }
bool is_quote(char c) { return c == '\'' || c == '"'; }

}  // namespace

// Changes value only when the result is Ok. An empty text, a lone sign, 3.0 and 1e3 are all
// NotInteger.
IntParse parse_int_checked(std::string_view text, int& value)
{
    std::size_t p = 0;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    if (p == text.size()) return IntParse::NotInteger;
    std::int64_t magnitude = 0;
    bool too_large = false;
    // The scan goes on after the number has become too large, so 99999999999x is NotInteger and
    // not OutOfRange.
    for (; p < text.size(); ++p) {
        if (!is_digit(text[p])) return IntParse::NotInteger;
        // Growth stops once magnitude passes 2147483648, so it cannot overflow 64 bits however
        // many digits follow.
        if (!too_large) magnitude = magnitude * 10 + (text[p] - '0');
        if (magnitude > 2147483648LL) too_large = true;
    }
    const std::int64_t signed_value = negative ? -magnitude : magnitude;
    // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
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

// Checks the text against its own grammar before converting it, because strtod alone would also
// take inf, nan, hexadecimal numbers and leading blanks. value changes only on success.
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
    // Lets 5. and .5 through but not a lone point or sign.
    if (mantissa_digits == 0) return false;
    if (p < text.size()) {
        const char e = text[p];
        if (e != 'e' && e != 'E' && e != 'd' && e != 'D') return false;
        // strtod does not know the exponent letter d, so 1.5D-3 is rebuilt as 1.5e-3.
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
    // strtod expects the decimal point of the current locale. Where that is a comma it stops at
    // the point, and this test refuses the text instead of returning the part before it.
    if (end != normal.c_str() + normal.size()) return false;
    // Overflow such as 1e999 is refused; a number too small for a double is kept as strtod returns
    // it.
    if (std::isinf(parsed)) return false;
    value = parsed;
    return true;
}

ListReader::ListReader(std::string name, std::string text)
    : name_(std::move(name)), text_(std::move(text))
{
}

// Loads the whole file before any parsing. Messages carry the bare file name, without the
// directory.
ListReader ListReader::from_file(const std::string& directory, const std::string& name)
{
    const std::string path = directory.empty() || directory == "." ? name : directory + "/" + name;
    const auto refuse = [&name](const std::string& why) -> RunError {
        return RunError(name + ": " + why);
    };
    // Opened without blocking, so that a FIFO is refused instead of waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw refuse(std::string("cannot open the parameter file: ") + std::strerror(errno));
    // Taken from the open descriptor, so the file tested is the one read below even if the path is
    // replaced meanwhile.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // Saved first, because close may set errno itself.
        const int error = errno;
        ::close(fd);
        throw refuse(std::string("cannot read the parameter file: ") + std::strerror(error));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        const char* kind = S_ISDIR(status.st_mode)    ? "a directory"
                           : S_ISFIFO(status.st_mode) ? "a FIFO"
                           : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "a device"
                           : S_ISSOCK(status.st_mode) ? "a socket"
                                                      : "not a regular file";
        throw refuse(std::string("the parameter file is ") + kind +
                     ", not a regular file");
    }
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the call before any data arrived, so repeating it loses nothing.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw refuse(std::string("cannot read the parameter file: ") + std::strerror(error));
        }
        if (got == 0) break;
        // Applied to the bytes received and not to the size in status, so the limit also holds for
        // a file that grows while it is read.
        if (content.size() + static_cast<std::size_t>(got) > max_file_bytes) {
            ::close(fd);
            throw refuse("the parameter file is larger than " +
                         std::to_string(max_file_bytes >> 20) + " MiB; it is not a parameter file");
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ListReader(name, std::move(content));
}

// The view leaves out the newline and points into text_, so it and the tokens cut from it last
// only as long as that text. start must not lie beyond the end of text_.
std::string_view ListReader::line_at(std::size_t start) const
{
    const char* begin = text_.data() + start;
    const void* end = std::memchr(begin, '\n', text_.size() - start);
    const std::size_t length =
        end == nullptr ? text_.size() - start : static_cast<const char*>(end) - begin;
    return std::string_view(begin, length);
}

// The 1 steps over the newline. After a last line without one, line_start_ is text_.size() + 1,
// which is why has_line is asked before the next line_at.
void ListReader::advance_line()
{
    line_start_ += line_at(line_start_).size() + 1;
    ++line_number_;
}

void ListReader::fail(const std::string& what) const
{
    throw RunError(name_ + ": line " + std::to_string(current_line_number()) + ": " + what);
}

void ListReader::fail_at_end(const std::string& item) const
{
    std::size_t lines = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n'));
    if (!text_.empty() && text_.back() != '\n') ++lines;
    throw RunError(name_ + ": line " + std::to_string(lines + 1) + ": the file ends before " +
                   item + " is read");
}

// Starts from the line stored by the previous label or operation, whatever position inside a line
// was left behind.
void ListReader::begin_operation()
{
    in_line_ = false;
    line_start_ = next_line_start_;
    line_number_ = next_line_number_;
    pos_ = 0;
}

// A null last_read, as passed after a slash, drops the rest of the line without a note. The label
// count restarts here, so label_layout speaks only of labels since the previous value line.
void ListReader::end_operation(const std::string* last_read)
{
    labels_before_ = 0;
    // Has to come before advance_line, as it scans the current line from pos_.
    if (in_line_ && last_read != nullptr) note_discarded_numbers(*last_read);
    if (in_line_) {
        advance_line();
        next_line_start_ = line_start_;
        next_line_number_ = line_number_;
    }
    in_line_ = false;
}

// Leaves a note and does not stop the run. If one value is read from the line "5 6, 7 ! text", the
// note lists 6 7.
void ListReader::note_discarded_numbers(const std::string& last_read)
{
    // The numbers up to the first text that is none (a comment starts there).
    const std::string_view line = line_at(line_start_);
    std::size_t p = pos_;
    std::string numbers;
    int count = 0;
    for (;;) {
        while (p < line.size() && (is_blank(line[p]) || line[p] == ',')) ++p;
        const std::size_t start = p;
        while (p < line.size() && !ends_value(line[p])) ++p;
        double value = 0.0;
        // p == start means that the line has ended or a slash was met.
        if (p == start || !parse_real(line.substr(start, p - start), value)) break;
        if (count++ > 0) numbers += ' ';
        numbers += line.substr(start, p - start);
    }
    if (count == 0) return;
    notes_.push_back(name_ + ": line " + std::to_string(current_line_number()) + ": " +
                     (count == 1 ? "the number " : "the numbers ") + quoted_token(numbers) +
                     " after " + last_read + ", the last value read from this line, " +
                     (count == 1 ? "is" : "are") +
                     " not read (blanks and commas both separate values)");
}

// Extends the messages about text of the wrong kind, which a misplaced label line can cause. Empty
// when no label came before the values.
std::string ListReader::label_layout() const
{
    if (labels_before_ == 0) return "";
    static const char* const counts[] = {"no", "one", "two", "three", "four"};
    const std::string count = labels_before_ < 5 ? counts[labels_before_] : std::to_string(labels_before_);
    return "; this line of values follows exactly " + count +
           (labels_before_ == 1 ? " label line" : " label lines") +
           ", so a line added or left out above it shifts the values that follow";
}

bool ListReader::next_token(Token& token)
{
    for (;;) {
        if (!in_line_) {
            if (!has_line(line_start_)) return false;
            in_line_ = true;
            pos_ = 0;
        }
        const std::string_view line = line_at(line_start_);
        while (pos_ < line.size() && is_blank(line[pos_])) ++pos_;
        if (pos_ == line.size()) {
            // A line end separates values like a blank.
            advance_line();
            next_line_start_ = line_start_;
            next_line_number_ = line_number_;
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

// Consumes one non-blank line, or a quoted text that may span several, and puts its first
// character in junk. A line starting with a comma or slash and an empty quoted text also count as
// labels but leave junk as it was.
void ListReader::label(char& junk)
{
    begin_operation();
    // The next non-blank line is the label.
    while (has_line(line_start_)) {
        const std::string_view line = line_at(line_start_);
        std::size_t p = 0;
        while (p < line.size() && is_blank(line[p])) ++p;
        if (p < line.size()) break;
        advance_line();
    }
    if (!has_line(line_start_)) fail_at_end("a label line");
    std::string_view line = line_at(line_start_);
    // The scan below needs no bound, as the loop above stopped at a line with a non-blank
    // character.
    std::size_t p = 0;
    while (is_blank(line[p])) ++p;
    const char first = line[p];
    if (is_quote(first)) {
        // Quoted text runs on over line ends up to its closing quote; a doubled
        // quote stands for one quote character inside the text.
        const std::size_t opening_line = line_number_;
        ++p;
        bool first_char_taken = false;
        for (;;) {
            if (p >= line.size()) {
                advance_line();
                if (!has_line(line_start_)) {
                    throw RunError(name_ + ": line " + std::to_string(opening_line + 1) +
                                   ": the quoted label that starts here is not closed before "
                                   "the end of the file");
                }
                line = line_at(line_start_);
                p = 0;
                continue;
            }
            // Only the kind of quote that opened the label can close it; the other kind is plain
            // text.
            if (line[p] == first) {
                // 'It''s' therefore closes at its last quote, not at the second one.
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
    // Whatever follows the closing quote on its line goes with the label.
    advance_line();
    next_line_start_ = line_start_;
    next_line_number_ = line_number_;
    in_line_ = false;
    ++labels_before_;
}

// Only the address is stored, so target must stay alive and in place until run has finished.
ListReader::Operation& ListReader::Operation::add(const std::string& name, int& target)
{
    Item item;
    item.name = name;
    item.integer = &target;
    items_.push_back(item);
    return *this;
}

ListReader::Operation& ListReader::Operation::add(const std::string& name, double& target)
{
    Item item;
    item.name = name;
    item.real = &target;
    items_.push_back(item);
    return *this;
}

// An array becomes one item covering all its elements, which run reaches by offset from the first.
// Size and address are taken now, so the array must be created before this and not resized until
// run is over.
template <class T>
void ListReader::Operation::add_array(const std::string& name, Array<T>& target)
{
    Item item;
    item.name = name;
    item.count = target.size();
    item.array = true;
    item.extent1 = target.extent1();
    item.extent2 = target.extent2();
    // An empty array has no first element to point to; run steps over items with count 0.
    if (item.count > 0) {
        if constexpr (std::is_same_v<T, int>) {
            item.integer = &target.flat(1);
        } else {
            item.real = &target.flat(1);
        }
    }
    items_.push_back(item);
}

ListReader::Operation& ListReader::Operation::add(const std::string& name, IntArray& target)
{
    add_array(name, target);
    return *this;
}

ListReader::Operation& ListReader::Operation::add(const std::string& name, RealArray& target)
{
    add_array(name, target);
    return *this;
}

// element counts from 0 with the first index fastest. In a 3 by 2 array element 4 is named (2,2),
// as 4 % 3 + 1 = 2 and 4 / 3 + 1 = 2.
std::string ListReader::Operation::element_name(std::size_t item, std::size_t element) const
{
    const Item& it = items_[item];
    if (!it.array) return it.name;
    const std::size_t n1 = it.extent1, n2 = it.extent2;
    if (n2 <= 1) return it.name + "(" + std::to_string(element + 1) + ")";
    return it.name + "(" + std::to_string(element % n1 + 1) + "," +
           std::to_string(element / n1 + 1) + ")";
}

// Fills the items in the order they were added. Values are stored as they are read, so a failure
// partway leaves the earlier targets changed. Targets passed over by a null value or cut off by a
// slash keep what they held.
void ListReader::Operation::run()
{
    ListReader& r = reader_;
    r.begin_operation();
    // The position of the next value: item and element within it.
    std::size_t item = 0, element = 0;
    // Moves past finished and empty items, so that afterwards item and element either name a place
    // to store into or done() is true.
    const auto skip_empty = [&] {
        while (item < items_.size() && element >= items_[item].count) ++item, element = 0;
    };
    const auto done = [&] { return item >= items_.size(); };
    const auto next = [&] {
        ++element;
        skip_empty();
    };
    skip_empty();
    if (done()) {
        // An operation without values still consumes one (non-blank) line.
        Token token;
        if (!r.next_token(token)) r.fail_at_end("an empty read operation");
        r.end_operation();
        return;
    }

    // Checks `text` as a value of the current item's kind.
    const auto parse = [&](std::string_view text, int& integer, double& real) {
        const Item& it = items_[item];
        if (it.integer != nullptr) {
            // A number that is too large is still an integer, so its message leaves out the hint
            // about label lines that the other two carry.
            const IntParse result = parse_int_checked(text, integer);
            if (result == IntParse::OutOfRange) {
                r.fail(quoted_token(text) + " does not fit in a 32-bit integer (reading " +
                       element_name(item, element) + ")");
            }
            if (result == IntParse::NotInteger) {
                r.fail(quoted_token(text) + " is not an integer (reading " +
                       element_name(item, element) + ")" + r.label_layout());
            }
        } else if (!parse_real(text, real)) {
            r.fail(quoted_token(text) + " is not a real number (reading " +
                   element_name(item, element) + ")" + r.label_layout());
        }
    };
    // The value read last, named when the end of its line is not read.
    std::size_t last_item = 0, last_element = 0;
    // The position is saved before next() moves on, because the note about unread numbers names
    // the value just stored.
    const auto assign = [&](int integer, double real) {
        last_item = item;
        last_element = element;
        const Item& it = items_[item];
        if (it.integer != nullptr) {
            it.integer[element] = integer;
        } else {
            it.real[element] = real;
        }
        next();
    };

    // Starts true so that a leading comma is a null value. The first comma after a value only
    // separates: 1,,3 sets the first item, skips the second and gives 3 to the third.
    bool comma_pending = true;  // a comma now would be a null value
    bool slash = false;         // the operation was ended by a slash
    while (!done()) {
        Token token;
        if (!r.next_token(token)) r.fail_at_end(element_name(item, element));
        if (token.kind == Token::Slash) {
            slash = true;
            break;
        }
        if (token.kind == Token::Comma) {
            if (comma_pending) next();  // null value: the item keeps its value
            comma_pending = true;
            continue;
        }
        comma_pending = false;
        const std::string_view text = token.text;
        const std::size_t star = text.find('*');
        int integer = 0;
        double real = 0.0;
        if (star == std::string_view::npos) {
            parse(text, integer, real);
            assign(integer, real);
            continue;
        }
        int repeat = 0;
        // parse_int accepts a sign, so +3*1 has to be caught by looking at the first character. A
        // count of 0 is refused as well.
        if (star == 0 || !parse_int(text.substr(0, star), repeat) || repeat <= 0 ||
            text[0] == '+' || text[0] == '-') {
            r.fail(quoted_token(text) + " is not a valid repeat count r*v (reading " +
                   element_name(item, element) + ")");
        }
        const std::string_view value = text.substr(star + 1);
        // r copies, as far as items remain; a value is checked against the
        // kind of each item it lands in.
        for (int copy = 0; copy < repeat && !done(); ++copy) {
            if (value.empty()) {
                next();  // r* stands for r null values
                continue;
            }
            // Inside one array the parsed value can be reused. At element 0 a new item begins
            // whose kind may differ: 2*1.5 for a double and then an int stores the first and fails
            // on the second.
            const bool same_kind_as_before =
                copy > 0 && element > 0;  // still inside the array of the previous copy
            if (!same_kind_as_before) parse(value, integer, real);
            assign(integer, real);
        }
    }
    const std::string last_read = element_name(last_item, last_element);
    r.end_operation(slash ? nullptr : &last_read);
}

}  // namespace gradbind
