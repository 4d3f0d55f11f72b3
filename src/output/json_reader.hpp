#pragma once
// A small reader of JSON text, enough for the run record of an earlier run:
// objects, arrays, strings (escapes and \u sequences as UTF-8), numbers,
// true, false and null, nested at most 64 deep.

#include <string>
#include <string_view>
#include <vector>

namespace gradbind {

struct JsonMember;

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;     // of an array
    std::vector<JsonMember> members;  // of an object, in order

    // The member `key` of an object (the first of that name), or null.
    const JsonValue* find(std::string_view key) const;
    bool is(Kind k) const { return kind == k; }
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// Parses `text` as one JSON value with nothing but white space around it;
// false when it is not valid JSON.
bool parse_json(std::string_view text, JsonValue& value);

}  // namespace gradbind
