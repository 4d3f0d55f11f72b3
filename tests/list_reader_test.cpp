// The reader of the parameter files: separators, line structure, repeat
// counts, null values, quoted labels, and the errors that stop a run.

#include <gtest/gtest.h>

#include "list_reader.hpp"
#include "quoted_token.hpp"

namespace {

using gradbind::IntArray;
using gradbind::ListReader;
using gradbind::RealArray;
using gradbind::RunError;

// Runs the action and returns the text of the RunError it throws, or an empty string if it throws
// none, so a missing error fails the caller's comparison. An exception of another type passes
// through and fails the test.
std::string error_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const RunError& error) {
        return error.what();
    }
    return "";
}

TEST(ListReader, ReadsValuesSeparatedByBlanksCommasAndLineEnds)
{
    // The blanks around a comma belong to one separator, so "2 ,\t3e1" holds two values and no
    // null between them. Both d and D mark an exponent: 4d-1 is 0.4 and 5D2 is 500.
    ListReader file("f.txt", "label\n\n  \t\n 1.5, 2 ,\t3e1\n4d-1,5D2 \n  6\n");
    char junk = ' ';
    // label takes the whole first line and hands back only its first character.
    file.label(junk);
    EXPECT_EQ(junk, 'l');
    double a = 0, b = 0, c = 0, d = 0, e = 0;
    int f = 0;
    file.operation().add("a", a).add("b", b).add("c", c).add("d", d).add("e", e).add("f", f).run();
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(b, 2.0);
    EXPECT_EQ(c, 30.0);
    EXPECT_EQ(d, 0.4);
    EXPECT_EQ(e, 500.0);
    EXPECT_EQ(f, 6);
}

TEST(ListReader, DiscardsTheRestOfTheLineAndStartsTheNextOperationOnANewLine)
{
    ListReader file("f.txt", "1 2 trailing comment 3\n\n4 5\n");
    int a = 0, b = 0, c = 0;
    // One value is wanted, so the 2 and the 3 on this line are dropped with the comment, and b
    // below comes from "4 5", past the blank line.
    file.operation().add("a", a).run();
    file.operation().add("b", b).add("c", c).run();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(c, 5);
}

// The numbers a read leaves on the line of its last value are noted, up to
// the first text that is none (a comment); after a slash nothing is.
TEST(ListReader, NotesTheNumbersLeftOnTheLineOfItsLastValue)
{
    struct Case {
        const char* text;
        const char* note;  // empty: none
    };
    const Case cases[] = {
        {"c\n1.0 0,5 0.5\n", "f.txt: line 2: the number \"0.5\" after dc(3), the last value read "
                             "from this line, is not read (blanks and commas both separate values)"},
        {"c\n1 2\n3 4, 5e-1 ! comment 6\n", "f.txt: line 3: the numbers \"4 5e-1\" after dc(3)"},
        {"c\n1 2 3 ! 4 5\n", ""},
        {"c\n1 2 3 / 4\n", ""},
        {"c\n1 2 / 4\n", ""},
        {"c\n1 2 3\n4\n", ""},
        {"c\n3*1 2\n", "the number \"2\" after dc(3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ListReader file("f.txt", c.text);
        char junk = ' ';
        file.label(junk);
        RealArray dc("dc", 3);
        file.operation().add("dc", dc).run();
        if (*c.note == '\0') {
            // The streamed front() is evaluated only when the check fails, that is, when there is
            // a note to show.
            EXPECT_TRUE(file.notes().empty()) << file.notes().front();
            continue;
        }
        // ASSERT leaves the test here when there is no note, before front() is called below.
        ASSERT_EQ(file.notes().size(), 1u);
        EXPECT_NE(file.notes().front().find(c.note), std::string::npos) << file.notes().front();
    }
}

TEST(ListReader, FillsArraysInStorageOrderFirstIndexFastest)
{
    ListReader file("f.txt", "1 2 3\n4 5 6\n7\n");
    // The six values cross a line end: 1 2 3 fill t(1..3,1), then 4 5 6 fill t(1..3,2).
    RealArray table("t", 3, 2);
    IntArray list("n", 1);
    file.operation().add("t", table).add("n", list).run();
    EXPECT_EQ(table(1, 1), 1.0);
    EXPECT_EQ(table(3, 1), 3.0);
    EXPECT_EQ(table(1, 2), 4.0);
    EXPECT_EQ(table(3, 2), 6.0);
    EXPECT_EQ(list(1), 7);
}

TEST(ListReader, RepeatCountsNullValuesAndSlash)
{
    ListReader file("f.txt", "3*2.5 2* ,9 ,, 4\n, , 7\n1\n, 5\n1 / 99\n8\n");
    RealArray r("r", 7);
    // A null value leaves its element as it was, so -1 marks the elements the read skipped.
    r.fill(-1.0);
    // The seven elements are complete after the null of ",,", so the 4 behind it goes with the
    // rest of the line.
    file.operation().add("r", r).run();
    // 3*2.5 gives three values and 2* two nulls; the comma after them and the
    // one after 9 are separators, the second comma of ",," is a null.
    EXPECT_EQ(r(1), 2.5);
    EXPECT_EQ(r(3), 2.5);
    EXPECT_EQ(r(4), -1.0);
    EXPECT_EQ(r(5), -1.0);
    EXPECT_EQ(r(6), 9.0);
    EXPECT_EQ(r(7), -1.0);
    int a = -1, b = -1, c = -1;
    file.operation().add("a", a).add("b", b).add("c", c).run();  // a comma first is a null
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, 7);
    // A line end separates like a blank: "1" then ", 5" is 1 and 5, no null.
    int d = -1, e = -1;
    file.operation().add("d", d).add("e", e).run();
    EXPECT_EQ(d, 1);
    EXPECT_EQ(e, 5);
    int f = -1, g = -1;
    file.operation().add("f", f).add("g", g).run();  // a slash ends the operation
    EXPECT_EQ(f, 1);
    EXPECT_EQ(g, -1);
    int h = 0;
    // The 99 behind the slash is gone with its line, so the next value is 8.
    file.operation().add("h", h).run();
    EXPECT_EQ(h, 8);
}

TEST(ListReader, QuotedLabelSwallowsLinesUpToItsClosingQuote)
{
    // The first label runs over three lines to its closing apostrophe, and "rest" goes with that
    // line. The second is closed by a double quote, so the two apostrophes inside it are plain
    // text.
    ListReader file("f.txt", "'a label that\n1 2 3\nruns on' rest\n\"it''s\"\n42\n");
    char junk = ' ';
    file.label(junk);
    file.label(junk);
    int value = 0;
    file.operation().add("v", value).run();
    EXPECT_EQ(value, 42);
}

TEST(ListReader, ErrorsNameTheFileTheLineAndTheItem)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // Every case reads a = 1 and fails on b. The two large numbers lie one beyond each end of the
    // 32-bit range, and a file that ends early is reported at the line where b was looked for.
    const Case cases[] = {
        {"1\n", "f.txt: line 2: the file ends before b is read"},
        {"1 2.5\n", "f.txt: line 1: \"2.5\" is not an integer (reading b)"},
        {"1\nlabel\n", "f.txt: line 2: \"label\" is not an integer (reading b)"},
        {"1 2147483648\n", "f.txt: line 1: \"2147483648\" does not fit in a 32-bit integer (reading b)"},
        {"1 -2147483649\n", "does not fit in a 32-bit integer"},
        {"1 0*4\n", "\"0*4\" is not a valid repeat count r*v (reading b)"},
    };
    for (const Case& c : cases) {
        ListReader file("f.txt", c.text);
        int a = 0, b = 0;
        const std::string message = error_of([&] { file.operation().add("a", a).add("b", b).run(); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.text << " -> " << message;
    }
    ListReader array_file("f.txt", "1 2\n3 x\n");
    // The values go to (1,1), (2,1), (1,2) and (2,2) in that order, so x, the fourth, is reported
    // as element (2,2).
    RealArray table("midpoint_x", 2, 2);
    EXPECT_EQ(error_of([&] { array_file.operation().add("midpoint_x", table).run(); }),
              "f.txt: line 2: \"x\" is not a real number (reading midpoint_x(2,2))");
    // A label line too many or too few shifts the values: the message says
    // how many label lines the line of values follows.
    ListReader shifted("n.txt", "width tf\n  width tf\n1.0 0.05\n# a comment\ndt l\n  dt l\n1e-4 20\n");
    double width = 0, tf = 0, dt = 0;
    int l = 0;
    char label = ' ';
    shifted.label(label);
    shifted.label(label);
    shifted.operation().add("width", width).add("tf", tf).run();
    shifted.label(label);
    shifted.label(label);
    EXPECT_EQ(error_of([&] { shifted.operation().add("dt", dt).add("l", l).run(); }),
              "n.txt: line 6: \"dt\" is not a real number (reading dt); this line of values follows "
              "exactly two label lines, so a line added or left out above it shifts the values that "
              "follow");
    ListReader open_quote("g.txt", "ok\n'never closed\n1\n");
    char junk = ' ';
    open_quote.label(junk);
    EXPECT_NE(error_of([&] { open_quote.label(junk); }).find("g.txt: line 2"), std::string::npos);
    EXPECT_NE(error_of([] { ListReader::from_file("/nonexistent-dir", "input_species.txt"); })
                  .find("input_species.txt: cannot open"),
              std::string::npos);
}

TEST(ListReader, IntegerAndRealSyntax)
{
    int i = 0;
    double r = 0.0;
    // Both ends of the 32-bit range are accepted, as are a leading plus and leading zeros.
    for (const char* good : {"7", "+7", "-7", "007", "2147483647", "-2147483648"}) {
        EXPECT_TRUE(gradbind::parse_int(good, i)) << good;
    }
    // The whole token must be an integer: "7." and "7e0" are refused although their value is
    // whole.
    for (const char* bad : {"", "+", "7.", "7e0", "1,2", "x7"}) {
        EXPECT_FALSE(gradbind::parse_int(bad, i)) << bad;
    }
    for (const char* good : {"1", "-1.", ".5", "1.5e3", "1.5E-3", "2d0", "2D+1", "+0.0"}) {
        EXPECT_TRUE(gradbind::parse_real(good, r)) << good;
    }
    // A number too large for a double (1e400), the words nan and inf, and an exponent without its
    // letter (1.0-3) are all refused.
    for (const char* bad : {".", "e5", "1e", "1.5x", "1e400", "nan", "inf", "1.0-3"}) {
        EXPECT_FALSE(gradbind::parse_real(bad, r)) << bad;
    }
    ASSERT_TRUE(gradbind::parse_real("0.1d0", r));
    // The comparison is exact: the d form must round to the same double as the literal 0.1.
    EXPECT_EQ(r, 0.1);
}

}  // namespace

namespace {

// Tokens quoted for messages: printable text as it is, everything else
// escaped, a long token cut to its first 32 bytes and its length.
TEST(QuotedToken, EscapesAndShortens)
{
    struct Case {
        // A std::string, because one token holds a zero byte; its length of 6 is given explicitly,
        // since a plain literal would end at that byte.
        std::string token;
        const char* quoted;
    } cases[] = {
        {"2.5x", "\"2.5x\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\t\n\r", "\"\\t\\n\\r\""},
        {std::string("1\0x\x1b\x7f\xff", 6), "\"1\\x00x\\x1b\\x7f\\xff\""},
        {std::string(40, 'y'), "\"yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\""},
        {std::string(41, 'z'), "\"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\"... (41 bytes)"},
    };
    // The last two cases fix the limit: 40 bytes are quoted whole, while 41 are cut to 32 and
    // followed by the full length.
    for (const Case& c : cases) EXPECT_EQ(gradbind::quoted_token(c.token), c.quoted) << c.quoted;
}

}  // namespace
