/*
 * Changes parameters of an Input from texts such as NAME(i)=VALUE, and builds messages that quote
 * those texts. apply_overrides gets the parameter list once and gives each text its own Override,
 * which splits it at the first equals sign, looks up the name, parses the values and then stores
 * them through the pointers in the list. The target is parsed before the values because it decides
 * how many are expected and whether they are integers or reals. A rejected text ends in an
 * OverrideError, and the derived grid and time values are computed after the last text.
 */
#include "overrides.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "list_reader.hpp"
#include "quoted_token.hpp"
#include "parameter_list.hpp"

namespace gradbind {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's characters, so it must not outlive them. Text made up of
// blanks alone comes back empty.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Changes ASCII letters alone, whatever the locale; other bytes pass through as they are.
std::string lower(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// Edits (insert, delete, replace, swap two neighbours) that turn a into b.
std::size_t edit_distance(const std::string& a, const std::string& b)
{
    // d[i][j] is the cost of turning the first i characters of a into the first j of b. The extra
    // row and column stand for empty prefixes, where the cost is simply the length of the other
    // prefix.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replace = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
            // Two neighbours in swapped order cost one edit instead of two replacements: "td"
            // against "dt" gives 1. The test on i and j keeps the indices i - 2 and j - 2 inside
            // the table.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The parameter names closest to `name`: those equal to it but for case;
// else those a slip away (one edit in a name of up to three characters, two
// in a longer one) or that it begins, in the order of the list.
std::vector<std::string> nearest_names(const std::string& name, const std::vector<Parameter>& list)
{
    const std::string wanted = lower(name);
    std::vector<std::string> same_but_case, near;
    for (const Parameter& p : list) {
        const std::string candidate = p.name;
        if (candidate == wanted) same_but_case.push_back(candidate);
        // The limit depends on the length of the typed name, since two edits could turn a name of
        // two or three characters into almost any other short one.
        const std::size_t slips = wanted.size() <= 3 ? 1 : 2;
        // A beginning counts from three characters on, however much is missing after it; one or
        // two letters would match too many names.
        const bool begins = wanted.size() >= 3 && candidate.rfind(wanted, 0) == 0;
        if (begins || edit_distance(wanted, candidate) <= slips) near.push_back(candidate);
    }
    return same_but_case.empty() ? near : same_but_case;
}

// "; did you mean a?", "; did you mean a, b or c?", or nothing.
std::string suggestion(const std::vector<std::string>& names)
{
    if (names.empty()) return "";
    std::string text = "; did you mean ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text + "?";
}

// One override being applied; every failure quotes it.
class Override {
public:
    explicit Override(const std::string& text) : text_(text) {}

    // The count of values is checked before the first one is stored, so an override that fails
    // leaves its parameter as it was.
    void apply(std::vector<Parameter>& list)
    {
        const std::size_t equals = text_.find('=');
        if (equals == std::string::npos) fail("expected NAME=VALUE");
        parse_target(trim(std::string_view(text_).substr(0, equals)));
        const Parameter& p = find(list);
        // How many values the override may give, known before any is stored.
        if (p.is_array() && indices_ == 0) {
            // An empty array is given a limit of one, so that a single value passes read_values
            // and assign_elements can report that there are no elements.
            expected_ = std::max<std::size_t>(p.integers ? p.integers->size() : p.reals->size(), 1);
        } else {
            expected_ = 1;
            if (p.is_array()) expected_what_ = "one element";
        }
        read_values(trim(std::string_view(text_).substr(equals + 1)), p.is_integer());
        if (p.is_array()) {
            assign_elements(p);
        } else {
            if (indices_ > 0) fail(name_ + " is a single value, not a list: write " + name_ + "=VALUE");
            expect_count(1, name_);
            assign(p, 0, 0);
        }
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw OverrideError("--set " + quoted_token(text_) + ": " + what);
    }

    // NAME, NAME(i) or NAME(i,j).
    void parse_target(std::string_view target)
    {
        // Without a parenthesis, open is npos and substr takes the whole target as the name;
        // indices_ then stays 0, which means the whole parameter.
        const std::size_t open = target.find('(');
        name_ = std::string(trim(target.substr(0, open)));
        if (name_.empty()) fail("expected NAME=VALUE");
        expected_what_ = name_;
        if (open == std::string_view::npos) return;
        if (target.back() != ')') fail("an index is written NAME(i) or NAME(i,j)");
        // The last character is known to be the closing parenthesis, which lies after open, so the
        // length cannot wrap below zero; NAME() gives an empty index, which is refused below.
        std::string_view inside = target.substr(open + 1, target.size() - open - 2);
        // Returns after an index with no comma behind it. In NAME(1,2,3) a comma still follows the
        // second index, so the loop runs out and the failure after it is reached.
        while (indices_ < 2) {
            const std::size_t comma = inside.find(',');
            const std::string_view index = trim(inside.substr(0, comma));
            if (!parse_int(index, index_[indices_]) || index_[indices_] < 1) {
                fail("the index " + quoted_token(index) + " is not a whole number from 1");
            }
            ++indices_;
            if (comma == std::string_view::npos) return;
            inside.remove_prefix(comma + 1);
        }
        fail("an index is written NAME(i) or NAME(i,j)");
    }

    // The reference returned points into list, which must stay unchanged while it is in use. Names
    // are compared with their case; the lower-case form serves the suggestions alone.
    const Parameter& find(const std::vector<Parameter>& list) const
    {
        for (const Parameter& p : list) {
            if (name_ != p.name) continue;
            if (p.size) {
                fail(name_ + " sets the size of the other parameters and cannot be overridden; edit " +
                     p.file);
            }
            return p;
        }
        fail("no parameter is called " + quoted_token(name_) + suggestion(nearest_names(name_, list)));
    }

    // Values separated by blanks or commas, r*v standing for r copies of v.
    void read_values(std::string_view text, bool integer)
    {
        while (true) {
            std::size_t end = 0;
            while (end < text.size() && text[end] != ',' && !is_blank(text[end])) ++end;
            const std::string_view token = text.substr(0, end);
            // Reached for an empty text, a leading comma or two commas in a row. The null values
            // that parameter files allow are refused here.
            if (token.empty()) fail("a value is missing");
            int repeat = 1;
            std::string_view value = token;
            // The count must be unsigned and at least 1, and a value must follow the star, so 3*
            // is refused. In 2*3*4 the value is 3*4, which then fails as a number.
            if (const std::size_t star = token.find('*'); star != std::string_view::npos) {
                if (!parse_int(token.substr(0, star), repeat) || repeat < 1 ||
                    token[0] == '+' || token[0] == '-' || star + 1 == token.size()) {
                    fail(quoted_token(token) + " is not a repeat count r*v");
                }
                value = token.substr(star + 1);
            }
            Value v;
            if (integer) {
                const IntParse result = parse_int_checked(value, v.integer);
                if (result == IntParse::OutOfRange) {
                    fail(quoted_token(value) + " does not fit in a 32-bit integer");
                }
                if (result != IntParse::Ok) fail(quoted_token(value) + " is not an integer");
            } else if (!parse_real(value, v.real)) {
                fail(quoted_token(value) + " is not a real number");
            }
            // The min keeps the subtraction from wrapping once more values than expected are held.
            // With 4 expected and 3 held, 2*v asks for 2 where 1 is left and fails with "at least
            // 5". Single values beyond the limit are still stored, so that expect_count can give
            // their exact number.
            if (repeat > 1 &&
                static_cast<std::size_t>(repeat) > expected_ - std::min(expected_, values_.size())) {
                // Counted, not stored: a repeat count may be far beyond memory.
                fail(expected_what_ + " takes " + std::to_string(expected_) +
                     (expected_ == 1 ? " value, " : " values, ") + "at least " +
                     std::to_string(values_.size() + static_cast<std::size_t>(repeat)) + " given");
            }
            values_.insert(values_.end(), static_cast<std::size_t>(repeat), v);
            // The separator: blanks with at most one comma among them.
            std::size_t next = end;
            while (next < text.size() && is_blank(text[next])) ++next;
            // One comma is taken at most: in 1,,2 the second stays at the front of the text, and
            // the next pass finds an empty token.
            if (next < text.size() && text[next] == ',') ++next;
            while (next < text.size() && is_blank(text[next])) ++next;
            if (next == text.size()) {
                if (next > end && text[end] == ',') fail("a value is missing after the last comma");
                return;
            }
            text.remove_prefix(next);
        }
    }

    void expect_count(std::size_t count, const std::string& what) const
    {
        if (values_.size() == count) return;
        fail(what + " takes " + std::to_string(count) + (count == 1 ? " value, " : " values, ") +
             std::to_string(values_.size()) + " given");
    }

    // Handles a whole array, a single index in storage order, or a pair of indices. The number of
    // columns n2 is derived from the size, with a guard against dividing by an empty first extent.
    void assign_elements(const Parameter& p)
    {
        const std::size_t n1 = p.integers ? p.integers->extent1() : p.reals->extent1();
        const std::size_t size = p.integers ? p.integers->size() : p.reals->size();
        const std::size_t n2 = n1 == 0 ? 0 : size / n1;
        if (size == 0) fail(name_ + " has no elements with these files");
        if (indices_ == 0) {
            expect_count(size, name_);
            for (std::size_t e = 0; e < size; ++e) assign(p, e, e);
            return;
        }
        std::size_t element = 0;
        const std::string shape =
            n2 > 1 ? std::to_string(n1) + " x " + std::to_string(n2) : std::to_string(size);
        if (indices_ == 1) {
            if (static_cast<std::size_t>(index_[0]) > size) {
                fail(name_ + "(" + std::to_string(index_[0]) + ") does not exist: " + name_ +
                     " has " + std::to_string(size) + (size == 1 ? " element" : " elements"));
            }
            element = static_cast<std::size_t>(index_[0]) - 1;
        } else {
            // An array with a single column counts as a list as well, so a pair of indices is
            // refused for it.
            if (n2 <= 1) fail(name_ + " is a list: write " + name_ + "(i)=VALUE");
            if (static_cast<std::size_t>(index_[0]) > n1 || static_cast<std::size_t>(index_[1]) > n2) {
                fail(name_ + "(" + std::to_string(index_[0]) + "," + std::to_string(index_[1]) +
                     ") does not exist: " + name_ + " is " + shape);
            }
            // The first index varies fastest. In a 3 x 2 table, (2,2) gives 1 + 1 * 3 = 4, the
            // same element that the single index 5 selects.
            element = static_cast<std::size_t>(index_[0] - 1) +
                      static_cast<std::size_t>(index_[1] - 1) * n1;
        }
        expect_count(1, "one element");
        assign(p, 0, element);
    }

    // Stores value v into element e (storage order, from 0) of p, or into p itself.
    void assign(const Parameter& p, std::size_t v, std::size_t e)
    {
        const Value& value = values_[v];
        if (p.integer) *p.integer = value.integer;
        if (p.real) *p.real = value.real;
        if (p.integers) p.integers->flat(e + 1) = value.integer;
        if (p.reals) p.reals->flat(e + 1) = value.real;
    }

    // read_values fills the member that matches the parameter's kind, and the other keeps its
    // zero.
    struct Value {
        int integer = 0;
        double real = 0.0;
    };

    // A reference, not a copy: the override text has to outlive this object.
    const std::string& text_;
    std::string name_;
    // Indices as typed, counted from 1; indices_ tells how many of them were given.
    int index_[2] = {0, 0};
    int indices_ = 0;
    std::vector<Value> values_;
    std::size_t expected_ = 0;        // values the target takes
    std::string expected_what_;       // the target, for messages
};

}  // namespace

void apply_overrides(Input& in, const std::vector<std::string>& overrides)
{
    if (overrides.empty()) return;
    std::vector<Parameter> list = parameter_list(in);
    // A new Override for each text, because indices_ and values_ are added to and not reset. When
    // one throws, the changes made by those before it remain in the Input.
    for (const std::string& text : overrides) Override(text).apply(list);
    derive_grid_and_time(in);
}

// Returns the message unchanged when there are no overrides; otherwise their quoted texts follow
// it in parentheses, in the order given.
std::string noting_overrides(const std::string& message, const std::vector<std::string>& overrides)
{
    if (overrides.empty()) return message;
    std::string noted = message + " (with --set";
    for (const std::string& text : overrides) {
        noted += ' ';
        noted += quoted_token(text);
    }
    noted += ')';
    return noted;
}

}  // namespace gradbind
