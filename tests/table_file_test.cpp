// Rendering of numbers in the three line formats, and the exclusive creation
// and error reporting of result tables.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

#include "output_folder.hpp"
#include "run_builder.hpp"
#include "run_error.hpp"
#include "table_file.hpp"

namespace {

using gradbind::LineFormat;

std::string fixed(int width, int decimals, double value)
{
    std::string out(static_cast<std::size_t>(width), '?');
    gradbind::render_fixed(out.data(), width, decimals, value);
    return out;
}

std::string free_field(double value)
{
    std::string out(25, '?');
    gradbind::render_free(out.data(), value);
    return out;
}

std::string line(LineFormat format, double first, double value)
{
    char text[gradbind::max_line_length];
    const int length = gradbind::render_line(text, format, first, value);
    return std::string(text, static_cast<std::size_t>(length));
}

// The digits are those of printf's "%.*f", for values of every magnitude,
// exact binary ties at the last digit, subnormals and signed zeros.
TEST(Rendering, FixedPointDigitsAreThoseOfPrintf)
{
    std::uint64_t seed = 88172645463325252ull;
    auto next = [&seed] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    std::vector<double> values = {0.0, -0.0, 5e-324, -5e-324, 0.5e-20, 1.5e-20, 2.5e-20,
                                  0.125, 1e-16, 4503599627370495.5, 4503599627370496.0,
                                  9007199254740993.0, 1e300, -1e300, 123456.789};
    for (int i = 0; i < 50000; ++i) {
        const std::uint64_t bits = next();
        double value = 0.0;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        // Mostly magnitudes a table shows: scale into 1e-25 .. 1e5.
        if (i % 4 != 0) {
            int exponent = 0;
            const double mantissa = std::frexp(value, &exponent);
            value = std::ldexp(mantissa, static_cast<int>(next() % 100) - 83);
        }
        values.push_back(value);
    }
    for (int k = 0; k < 2000; ++k) {
        // Values with few binary digits, among them exact ties at the last decimal.
        values.push_back(std::ldexp(static_cast<double>(2 * k + 1), -(k % 70)));
    }
    for (double value : values) {
        for (int decimals : {16, 20}) {
            char expected[400];
            const int length = std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
            if (length > 60) continue;
            std::string text = fixed(60, decimals, value);
            ASSERT_EQ(text.substr(60 - static_cast<std::size_t>(length)), expected) << value;
        }
    }
}

TEST(Rendering, FixedPointValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.5, "   0.50000000000000000000"},
        {-0.5, "  -0.50000000000000000000"},
        {0.1, "   0.10000000000000000555"},   // the exact binary value, rounded
        {2.0 / 3.0, "   0.66666666666666662966"},
        {-0.0, "  -0.00000000000000000000"},  // sign from the sign bit
        {-1e-30, "  -0.00000000000000000000"},
        {9999.5, "9999.50000000000000000000"},
        {-999.25, "-999.25000000000000000000"},
        {12345.0, "*************************"},
        {-1000.0, "*************************"},
        {std::nan(""), "                      NaN"},
        {-std::nan(""), "                      NaN"},
        {inf, "                 Infinity"},
        {-inf, "                -Infinity"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixed(25, 20, c.value), c.text) << c.value;
    EXPECT_EQ(fixed(20, 16, 999.5), "999.5000000000000000");
    EXPECT_EQ(fixed(20, 16, 1000.0), "********************");
    EXPECT_EQ(fixed(25, 16, 99999999.5), "99999999.5000000000000000");
    EXPECT_EQ(fixed(25, 16, 1e8), "*************************");
    EXPECT_EQ(fixed(25, 16, -1e7), "*************************");
}

TEST(Rendering, FreeFieldSwitchesBetweenFixedAndScientific)
{
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "  0.0000000000000000     "},
        {-0.0, " -0.0000000000000000     "},
        {1.0, "  1.0000000000000000     "},
        {0.5, " 0.50000000000000000     "},
        {0.1, " 0.10000000000000001     "},
        {-0.75, "-0.75000000000000000     "},
        {123.456, "  123.45600000000000     "},
        {99999999999999984.0, "  99999999999999984.     "},
        {1e17, "  1.0000000000000000E+017"},
        {0.012345678901234567, "  1.2345678901234567E-002"},
        {-0.099999999999999992, " -9.9999999999999992E-002"},
        {1e-300, "  1.0000000000000000E-300"},
        {-2.5e100, " -2.4999999999999999E+100"},
        {std::nan(""), "                      NaN"},
        {-std::numeric_limits<double>::infinity(), "                -Infinity"},
    };
    for (const Case& c : cases) EXPECT_EQ(free_field(c.value), c.text) << c.value;
}

TEST(Rendering, NoDoubleBelowAPowerOfTenRoundsIntoTheNextDecade)
{
    // The choice between fixed and scientific notation rests on the exponent
    // of the value rounded to 17 digits; check it at every decade boundary.
    for (int e = -2; e <= 18; ++e) {
        const double power = std::pow(10.0, e);
        const double below = std::nextafter(power, 0.0);
        const std::string text = free_field(below);
        const bool scientific = text.find('E') != std::string::npos;
        const bool in_fixed_range = below >= 0.1 && below < 1e17;
        EXPECT_EQ(scientific, !in_fixed_range) << e << " " << text;
    }
}

TEST(Rendering, LineFormatsHaveTheirFixedWidths)
{
    EXPECT_EQ(line(LineFormat::Trajectory, 0.25, 0.5),
              "       0.2500000000000000,   0.50000000000000000000\n");
    EXPECT_EQ(line(LineFormat::EndOfRun, 0.25, -0.5),
              "  0.2500000000000000,  -0.50000000000000000000\n");
    EXPECT_EQ(line(LineFormat::Free, 0.0, 0.012345678901234567),
              "   0.0000000000000000      ,   1.2345678901234567E-002\n");
    EXPECT_EQ(line(LineFormat::Trajectory, 1.0, 1.0).size(), 52u);
    EXPECT_EQ(line(LineFormat::EndOfRun, 1.0, 1.0).size(), 47u);
    EXPECT_EQ(line(LineFormat::Free, 1.0, 1.0).size(), 55u);
}

class TableFileTest : public ::testing::Test {
protected:
    static std::string content(const std::string& name)
    {
        std::ifstream file(name);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    run_builder::TempFolder folder_{true};
};

TEST_F(TableFileTest, WritesLinesAndNeverOverwritesAnExistingFile)
{
    gradbind::TableLog log;
    {
        gradbind::TableFile table;
        table.create("P.txt", LineFormat::Trajectory, log);
        table.line(0.0, 1.0);
        table.line(0.5, 2.0);
        table.close();
    }
    const std::string written = content("P.txt");
    EXPECT_EQ(written, line(LineFormat::Trajectory, 0.0, 1.0) + line(LineFormat::Trajectory, 0.5, 2.0));
    gradbind::TableFile again;
    try {
        again.create("P.txt", LineFormat::Trajectory, log);
        FAIL() << "an existing file was opened";
    } catch (const gradbind::RunError& error) {
        EXPECT_NE(std::string(error.what()).find("P.txt"), std::string::npos);
    }
    EXPECT_EQ(content("P.txt"), written);
}

TEST_F(TableFileTest, ProfilesAreCreatedInOrderAndStopAtAnExistingOne)
{
    std::ofstream("B.txt") << "kept\n";
    gradbind::RealArray x("x", 3);
    gradbind::RealArray values("v", 2, 3);
    gradbind::TableLog log;
    EXPECT_THROW(gradbind::write_profiles(LineFormat::EndOfRun, x, 3,
                                          {gradbind::row_of("A.txt", values, 1),
                                           gradbind::row_of("B.txt", values, 2),
                                           gradbind::row_of("C.txt", values, 2)},
                                          log),
                 gradbind::RunError);
    ASSERT_EQ(log.tables.size(), 1u);  // only the table that was created
    EXPECT_EQ(log.tables[0].name, "A.txt");
    EXPECT_TRUE(std::filesystem::exists("A.txt"));
    EXPECT_FALSE(std::filesystem::exists("C.txt"));
    EXPECT_EQ(content("B.txt"), "kept\n");
}

TEST_F(TableFileTest, TablesGoIntoTheFolderOfTheLogAndNeverThroughALink)
{
    std::filesystem::create_directory("out");
    std::filesystem::create_symlink("../victim.txt", "out/L.txt");
    std::ofstream("victim.txt") << "kept\n";
    const gradbind::OutputFolder folder("out");
    gradbind::TableLog log;
    log.folder = &folder;
    gradbind::TableFile table;
    table.create("P.txt", LineFormat::Trajectory, log);
    table.line(0.0, 1.0);
    table.close();
    EXPECT_EQ(content("out/P.txt"), line(LineFormat::Trajectory, 0.0, 1.0));
    EXPECT_FALSE(std::filesystem::exists("P.txt"));
    gradbind::TableFile through_link;
    EXPECT_THROW(through_link.create("L.txt", LineFormat::Trajectory, log), gradbind::RunError);
    EXPECT_EQ(content("victim.txt"), "kept\n");
}

// Two series tables of different line lengths, of which the second reached
// the disk only up to the middle of its second row, and two end-of-run
// tables begun after the last state, one finished and one not: the cut
// brings both series back to state 1, keeps the finished table and empties
// the other.
TEST_F(TableFileTest, CutBringsEveryTableBackToTheLastStateAllHold)
{
    gradbind::TableLog log;
    gradbind::TableFile a, b, finished, unfinished;
    a.create("A.txt", LineFormat::Trajectory, log);
    b.create("B.txt", LineFormat::Free, log);
    for (int n = 1; n <= 2; ++n) {
        a.line(n, 1.0);
        b.line(n, 2.0);
        log.state_done(n);
    }
    log.state_done(3);  // a state without rows
    a.close();
    b.close();
    log.tables[1].on_disk -= 30;  // as if the write had stopped in the second row
    finished.create("C.txt", LineFormat::EndOfRun, log);
    finished.line(0.0, 3.0);
    finished.close();
    unfinished.create("D.txt", LineFormat::EndOfRun, log);
    unfinished.line(0.0, 4.0);
    unfinished.abandon();

    std::vector<std::string> emptied;
    EXPECT_EQ(log.cut_to_last_whole_state(emptied), 1);
    EXPECT_EQ(content("A.txt"), line(LineFormat::Trajectory, 1.0, 1.0));
    EXPECT_EQ(content("B.txt"), line(LineFormat::Free, 1.0, 2.0));
    EXPECT_EQ(content("C.txt"), line(LineFormat::EndOfRun, 0.0, 3.0));
    EXPECT_EQ(content("D.txt"), "");
    EXPECT_EQ(emptied, std::vector<std::string>{"D.txt"});
}

// A run dropped with its series tables still open (a stop that unwinds)
// writes out the lines they hold, accounted in the run's table log, which
// must outlive them.
TEST(TableFileLifetime, ARunDroppedWithOpenSeriesTablesWritesTheirLines)
{
    run_builder::RunAtTimeZero s(8);
    ASSERT_TRUE(s.run->zo.series_files[0].at(0).is_open());
    s.recorder.reset();
    s.run.reset();
    EXPECT_GT(std::filesystem::file_size("P_mass.txt"), 0u);
}

}  // namespace
