// The JSON reader that reads an earlier run's record: what the writer
// writes reads back, and text that is not JSON is refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_reader.hpp"
#include "json_writer.hpp"

namespace {

using gradbind::JsonValue;
using gradbind::parse_json;

// Writes a small record with JsonWriter, parses the text and compares each member, so writer and
// reader are held to the same format. Numbers must come back as the identical double, integers
// included, and a missing key gives a null pointer. The second test feeds malformed texts, each of
// which parse_json must answer with false.
TEST(JsonReader, ReadsBackWhatTheWriterWrites)
{
    gradbind::JsonWriter json;
    json.begin_object();
    json.key("status").value("complete");
    json.key("parameters").begin_object().key("width").value(0.1).key("l").value(200).end_object();
    json.key("dt").value(7.62939453125e-06);
    json.key("text").value("tab\t, quote \", \xc2\xb5, \x01");
    json.key("list").begin_array(true).value(true).null().value(-1.5e-300).end_array();
    json.end_object();
    JsonValue record;
    ASSERT_TRUE(parse_json(json.text(), record));
    EXPECT_EQ(record.find("status")->text, "complete");
    EXPECT_EQ(record.find("parameters")->find("width")->number, 0.1);
    EXPECT_EQ(record.find("parameters")->find("l")->number, 200.0);
    EXPECT_EQ(record.find("dt")->number, 7.62939453125e-06);
    EXPECT_EQ(record.find("text")->text, "tab\t, quote \", \xc2\xb5, \x01");
    const JsonValue& list = *record.find("list");
    // Asserted, not just expected, because the lines below index three items.
    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_TRUE(list.items[0].boolean);
    EXPECT_TRUE(list.items[1].is(JsonValue::Kind::null));
    EXPECT_EQ(list.items[2].number, -1.5e-300);
    EXPECT_EQ(record.find("missing"), nullptr);
    // Parsing again into record replaces its content, so list must not be used from here on. The
    // surrogate pair d834 dd1e combines to U+1D11E, four bytes in UTF-8.
    ASSERT_TRUE(parse_json("\"\\ud834\\udd1e\"", record));
    EXPECT_EQ(record.text, "\xf0\x9d\x84\x9e");
}

TEST(JsonReader, RefusesWhatIsNotJson)
{
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += '[';
    // Among them are a trailing comma, a leading zero, numbers cut after the point or exponent, an
    // unknown escape, half a surrogate pair, a raw newline in a string and a second value after
    // the first.
    for (const std::string& text : std::vector<std::string>{"", "{", "{\"a\" 1}", "{\"a\": 1,}", "[1 2]", "01", "1.", "-", "1e", "tru", "\"open",
          "\"\\x\"", "\"\\ud834\"", "\"a\nb\"", "{} {}", "nan", deep}) {
        JsonValue value;
        EXPECT_FALSE(parse_json(text, value)) << text;
    }
}

}  // namespace
