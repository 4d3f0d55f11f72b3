/*
 * Parses JSON text into a tree of JsonValue by recursive descent. parse looks at the first
 * character of a value and hands over to the routine for its kind; object and array call parse
 * again for their children. All routines share one cursor, at_, which only moves forward, and a
 * false from any of them ends the whole parse without backtracking.
 */
#include "json_reader.hpp"

#include <cstdlib>

namespace gradbind {

namespace {

// Bounds the recursion, and so the stack that nested input can use. The outermost value has depth
// 0, so 65 nested arrays are accepted and a 66th is refused.
constexpr int depth_limit = 64;

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool document(JsonValue& value)
    {
        // After the value only white space may follow: "1 2" fails because the cursor stops at the
        // 2.
        return parse(value, 0) && (space(), at_ == text_.size());
    }

private:
    void space()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
    }
    bool take(char c)
    {
        space();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool word(std::string_view w)
    {
        // substr shortens its result at the end of the text, so a cut-off word such as "tru"
        // compares unequal instead of being read past the end.
        if (text_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }

    bool parse(JsonValue& value, int depth)
    {
        if (depth > depth_limit) return false;
        space();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '{') return object(value, depth);
        if (c == '[') return array(value, depth);
        if (c == '"') {
            value.kind = JsonValue::Kind::string;
            return string(value.text);
        }
        if (c == 't' || c == 'f') {
            value.kind = JsonValue::Kind::boolean;
            value.boolean = c == 't';
            return word(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            value.kind = JsonValue::Kind::null;
            return word("null");
        }
        // Any other character lands here, and number refuses it unless it is a minus sign or a
        // digit.
        return number(value);
    }

    bool object(JsonValue& value, int depth)
    {
        value.kind = JsonValue::Kind::object;
        ++at_;
        // The empty object is handled apart because the loop demands a key on each turn, which is
        // also why a comma before the closing brace fails.
        if (take('}')) return true;
        do {
            std::string key;
            space();
            if (at_ >= text_.size() || text_[at_] != '"' || !string(key) || !take(':')) return false;
            // The member is appended first and its value parsed in place, which avoids copying a
            // subtree. Repeated keys are all kept, in the order of the text.
            value.members.push_back({std::move(key), JsonValue{}});
            if (!parse(value.members.back().value, depth + 1)) return false;
        } while (take(','));
        return take('}');
    }

    bool array(JsonValue& value, int depth)
    {
        value.kind = JsonValue::Kind::array;
        ++at_;
        if (take(']')) return true;
        do {
            value.items.emplace_back();
            // After a trailing comma, as in "[1,]", parse meets the bracket, falls through to
            // number and fails.
            if (!parse(value.items.back(), depth + 1)) return false;
        } while (take(','));
        return take(']');
    }

    bool number(JsonValue& value)
    {
        // The grammar of JSON numbers, then strtod for the value.
        const std::size_t start = at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        // A leading zero stands alone: for "01" the number ends after the 0, and the caller then
        // fails on the leftover 1.
        if (at_ < text_.size() && text_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        // Steps over the point and then requires a digit, so "1." is refused.
        if (at_ < text_.size() && text_[at_] == '.' && (++at_, !digits())) return false;
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) return false;
        }
        // strtod needs a terminated string, which a string_view does not promise, hence the copy.
        const std::string literal(text_.substr(start, at_ - start));
        value.kind = JsonValue::Kind::number;
        value.number = std::strtod(literal.c_str(), nullptr);
        return true;
    }

    // Appends a code point as one to four bytes: the lead byte carries the top bits and each
    // following byte six more. For example, 0xE9 becomes 0xC3 0xA9.
    static void utf8(unsigned code, std::string& out)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool hex4(unsigned& code)
    {
        if (at_ + 4 > text_.size()) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            const int digit = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    bool string(std::string& out)
    {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and
            // UTF-8 text would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned code = 0;
                if (!hex4(code)) return false;
                // A high surrogate must be followed at once by an escaped low one; together they
                // give one code point. For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                if (code >= 0xD800 && code < 0xDC00) {
                    unsigned low = 0;
                    if (!word("\\u") || !hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    // A low surrogate with no high one before it encodes no character.
                    return false;
                }
                utf8(code, out);
                break;
            }
            default: return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const
{
    // The first member with the key wins when it is repeated. A value that is not an object has no
    // members, so the result is null. The pointer refers into this value and lasts only while its
    // members stay unchanged.
    for (const JsonMember& member : members) {
        if (member.key == key) return &member.value;
    }
    return nullptr;
}

bool parse_json(std::string_view text, JsonValue& value)
{
    // The parser appends to strings, items and members, so earlier contents must be cleared first.
    // When parsing fails, the value is left holding whatever was read up to that point.
    value = JsonValue{};
    return Parser(text).document(value);
}

}  // namespace gradbind
