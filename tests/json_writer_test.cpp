// The JSON writer of the run record: escaping, UTF-8, numbers, layout.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_writer.hpp"

namespace {

using gradbind::json_number;
using gradbind::json_string;
using gradbind::JsonWriter;

// Compares the writer's text byte for byte with literals, first for single strings and numbers,
// then for a whole document that shows the layout. In strings, control characters and the byte 7f
// become escapes, while valid UTF-8 passes unchanged. Bytes that are not UTF-8 become U+FFFD, one
// for each byte: the cut sequence e2 82 gives two.
TEST(JsonString, EscapesWhatJsonRequiresAndKeepsValidUtf8)
{
    const struct {
        const char* text;
        const char* json;
    } cases[] = {
        {"kd(1)=0.1", "\"kd(1)=0.1\""},
        {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
        {"line\nfeed\ttab\rret", "\"line\\nfeed\\ttab\\rret\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
        {"\xc2\xb5m \xe2\x86\x92 \xf0\x9d\x84\x9e", "\"\xc2\xb5m \xe2\x86\x92 \xf0\x9d\x84\x9e\""},
        // Not UTF-8: a stray byte, a cut sequence, an overlong form, a surrogate.
        {"\xff", "\"\xef\xbf\xbd\""},
        {"x\xe2\x82", "\"x\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
    // The length is given because a plain literal would end at the zero byte.
    EXPECT_EQ(json_string(std::string("a\0b", 3)), "\"a\\u0000b\"");
}

TEST(JsonNumber, RoundTripsAndWritesNullForNonFinite)
{
    // A whole double keeps its ".0". Others get 17 significant digits, enough to read back the
    // same double, which is why 0.1 ends in a 1.
    EXPECT_EQ(json_number(1.0), "1.0");
    EXPECT_EQ(json_number(-0.0), "-0.0");
    EXPECT_EQ(json_number(0.1), "0.10000000000000001");
    EXPECT_EQ(json_number(4.1666666666666669e-06), "4.1666666666666669e-06");
    EXPECT_EQ(json_number(1e300), "1.0000000000000001e+300");
    EXPECT_EQ(json_number(std::numeric_limits<double>::denorm_min()), "4.9406564584124654e-324");
    // JSON has no notation for infinity or NaN, so null takes their place.
    EXPECT_EQ(json_number(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(json_number(-std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(json_number(std::nan("")), "null");
}

TEST(JsonWriter, IndentsByTwoAndKeepsInlineArraysAndObjectsOnOneLine)
{
    JsonWriter json;
    json.begin_object();
    json.key("status").value("running");
    json.key("state").null();
    // The argument true keeps the array on one line; without it each item gets its own line.
    json.key("nu").begin_array(true);
    json.begin_array(true).value(-1.0).value(1.0).end_array();
    json.end_array();
    json.key("empty").begin_array(true).end_array();
    json.key("switches").begin_object().key("grad").value(1).end_object();
    // The integer 2LL is written as 2, whereas the double 1.0 above keeps its decimal.
    json.key("list").begin_array().value(true).value(2LL).end_array();
    json.key("tables").begin_array();
    json.begin_object(true).key("file").value("P.txt").key("columns").begin_array(true);
    // This object is begun without true, yet stays on the line, as it lies within an inline
    // container.
    json.begin_object().key("name").value("x").end_object().end_array().end_object();
    json.end_array();
    json.end_object();
    // The expected text includes the newline after the last brace.
    EXPECT_EQ(json.text(),
              "{\n"
              "  \"status\": \"running\",\n"
              "  \"state\": null,\n"
              "  \"nu\": [[-1.0, 1.0]],\n"
              "  \"empty\": [],\n"
              "  \"switches\": {\n"
              "    \"grad\": 1\n"
              "  },\n"
              "  \"list\": [\n"
              "    true,\n"
              "    2\n"
              "  ],\n"
              "  \"tables\": [\n"
              "    {\"file\": \"P.txt\", \"columns\": [{\"name\": \"x\"}]}\n"
              "  ]\n"
              "}\n");
}

}  // namespace
