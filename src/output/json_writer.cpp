/*
 * Builds JSON text in one growing string, with a stack of open levels deciding commas, line breaks
 * and indentation. Every key, value and opening bracket first goes through before_value, which
 * writes the separator due in front of it; a key sets a flag so that the value after it gets none.
 * Closing pops a level, and closing the outermost one ends the text with a line feed. Calls must
 * come balanced and in document order, with a key before the value of each object member.
 */
#include "json_writer.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace gradbind {

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t utf8_sequence(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The first byte is read without a length check, so the text must not be empty; the loop
    // condition in json_string ensures that.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned int low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) return 1;
    // C0 and C1 could only begin overlong forms of ASCII, and 80 to BF are continuation bytes, so
    // neither group counts as a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    // Must come before byte(1) is read: a sequence cut off by the end of the text is refused here.
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    while (!text.empty()) {
        const char c = text.front();
        const std::size_t length = utf8_sequence(text);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD replacement character
            // Only one byte is dropped, so valid text right after a bad byte survives: C3 followed
            // by "A" gives U+FFFD and then "A".
            text.remove_prefix(1);
            continue;
        }
        if (length > 1) {
            out.append(text.substr(0, length));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
        text.remove_prefix(length);
    }
    out += '"';
    return out;
}

std::string json_number(double number)
{
    if (!std::isfinite(number)) return "null";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", number);
    // Keep a real recognisable as one.
    if (std::strpbrk(text, ".e") == nullptr) std::strcat(text, ".0");
    return text;
}

void JsonWriter::new_line()
{
    text_ += '\n';
    text_.append(2 * levels_.size(), ' ');
}

bool JsonWriter::within_inline() const
{
    // Inside an inline object or array everything stays on the line.
    return !levels_.empty() && levels_.back().inline_elements;
}

void JsonWriter::before_value()
{
    // The separator was already written in front of the key, so its value follows on the same
    // line.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (!level.empty) text_ += level.inline_elements ? ", " : ",";
    if (!level.inline_elements) new_line();
    level.empty = false;
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    before_value();
    text_ += json_string(name);
    text_ += ": ";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::begin_object(bool inline_members)
{
    before_value();
    text_ += '{';
    // Pushed after before_value, so that the separator and indentation are those of the enclosing
    // level.
    levels_.push_back({true, inline_members || within_inline()});
    return *this;
}

JsonWriter& JsonWriter::begin_array(bool inline_elements)
{
    before_value();
    text_ += '[';
    levels_.push_back({false, inline_elements || within_inline()});
    return *this;
}

void JsonWriter::close(char bracket)
{
    // Needs an open level. It is popped before new_line so that the bracket is indented like the
    // line that opened it; an empty level closes directly, as "{}" or "[]".
    const Level level = levels_.back();
    levels_.pop_back();
    if (!level.empty && !level.inline_elements) new_line();
    text_ += bracket;
    if (levels_.empty()) text_ += '\n';
}

JsonWriter& JsonWriter::end_object()
{
    close('}');
    return *this;
}

JsonWriter& JsonWriter::end_array()
{
    close(']');
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text)
{
    before_value();
    text_ += json_string(text);
    return *this;
}

JsonWriter& JsonWriter::value(double number)
{
    before_value();
    text_ += json_number(number);
    return *this;
}

JsonWriter& JsonWriter::value(int number) { return value(static_cast<long long>(number)); }

JsonWriter& JsonWriter::value(long long number)
{
    before_value();
    text_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag)
{
    before_value();
    text_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null()
{
    before_value();
    text_ += "null";
    return *this;
}

}  // namespace gradbind
