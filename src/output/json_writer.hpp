#pragma once
// A small writer of JSON text with 2-space indentation. Objects and arrays
// are opened and closed in order; one opened as `inline` keeps its members
// or elements on one line, and so does everything inside it. Strings are escaped and kept valid UTF-8 (a byte
// that is not part of a valid sequence becomes U+FFFD); reals are written
// with 17 significant digits, so they read back exactly, and a value that is
// not finite is written as null.

#include <string>
#include <string_view>
#include <vector>

namespace gradbind {

class JsonWriter {
public:
    JsonWriter& begin_object(bool inline_members = false);
    JsonWriter& end_object();
    JsonWriter& begin_array(bool inline_elements = false);
    JsonWriter& end_array();
    // The key of the next member of the object being written.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(double number);
    JsonWriter& value(int number);
    JsonWriter& value(long long number);
    JsonWriter& value(bool flag);
    JsonWriter& null();

    // The text written so far, with a final line feed once everything is closed.
    const std::string& text() const { return text_; }

private:
    bool within_inline() const;
    void before_value();
    void new_line();
    void close(char bracket);

    struct Level {
        bool object;
        bool inline_elements;
        bool empty = true;
    };
    std::string text_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// `text` as a JSON string literal, quotes included.
std::string json_string(std::string_view text);

// `number` as a JSON number with 17 significant digits ("1.0", not "1"), or
// null when it is not finite.
std::string json_number(double number);

}  // namespace gradbind
