// End-to-end runs on bad and unusual parameter files: every input that the
// model cannot run stops before any table exists, with one line naming the
// file; the layouts the reader accepts give the same tables as the plain one.

#include <gtest/gtest.h>

// GCC 12 reports a false overlap (-Wrestrict) in std::string assignments
// inlined into the lambdas of the case tables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>

#include "e2e_support.hpp"

namespace {

using e2e::RunFolder;
using e2e::Settings;

using Setup = std::function<void(const RunFolder&)>;

constexpr const char* species = "input_species.txt";
constexpr const char* numerical = "input_numerical.txt";
constexpr const char* reaction = "input_reaction.txt";
constexpr const char* switches = "input_dataTools.txt";

// The default one-reaction inputs (or the two-reaction ones) with a change.
Setup changed(std::function<void(Settings&)> change, bool two_reactions = false)
{
    return [=](const RunFolder& folder) {
        Settings s = two_reactions ? Settings::two_reactions() : Settings{};
        change(s);
        folder.write_inputs(s);
    };
}

// The default inputs with one file replaced by the given text.
Setup replaced(const char* file, std::string text)
{
    return [=](const RunFolder& folder) {
        folder.write_inputs(Settings{});
        folder.write(file, text);
    };
}

// The default inputs with one file missing.
Setup without(const char* file)
{
    return [=](const RunFolder& folder) {
        folder.write_inputs(Settings{});
        std::filesystem::remove(folder.dir() / file);
    };
}

// The numerical file with the given value lines (3, 6, 9 and 12).
std::string numerical_with(const std::string& line3, const std::string& line6,
                           const std::string& line9, const std::string& line12)
{
    return "label\nlabel\n" + line3 + "\nlabel\nlabel\n" + line6 + "\nlabel\nlabel\n" + line9 +
           "\nlabel\nlabel\n" + line12 + "\n";
}

struct BadInput {
    const char* name;
    const char* file;  // the file the message must name, if any
    int line;          // the line it must name, 0 when no line is expected
    Setup setup;
    const char* prefix = "";
    const char* says = nullptr;  // text the message must hold, if any
};

void PrintTo(const BadInput& bad, std::ostream* out) { *out << bad.name; }

class BadInputStops : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputStops, WithOneLineNamingTheFileAndNoTable)
{
    const BadInput& bad = GetParam();
#ifdef GRADBIND_SANITIZED
    if (std::string(bad.prefix).find("ulimit -v") != std::string::npos) {
        GTEST_SKIP() << "an address-space limit leaves no room for the sanitizers";
    }
#endif
    RunFolder run;
    bad.setup(run);
    const e2e::Result result = run.run(bad.prefix);

    EXPECT_EQ(result.status, 1) << result.error;
    EXPECT_EQ(e2e::line_count(result.error), 1u) << result.error;
    EXPECT_EQ(result.error.back(), '\n');
    EXPECT_EQ(result.error.rfind("gradbind: ", 0), 0u) << result.error;
    if (bad.file != nullptr) {
        EXPECT_NE(result.error.find(bad.file), std::string::npos) << result.error;
    }
    if (bad.line > 0) {
        EXPECT_TRUE(std::regex_search(result.error,
                                      std::regex("line " + std::to_string(bad.line) + "\\b")))
            << result.error;
    }
    if (bad.says != nullptr) {
        EXPECT_NE(result.error.find(bad.says), std::string::npos) << result.error;
    }
    // Printable text only: a token from the file cannot reach the terminal raw.
    for (std::size_t at = 0; at + 1 < result.error.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(result.error[at]);
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c) << " at " << at;
    }
    EXPECT_LT(result.error.size(), 600u);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(run.result_files().empty());
}

// Inputs that read correctly but describe a run the model cannot make.
INSTANTIATE_TEST_SUITE_P(
    Values, BadInputStops,
    ::testing::Values(
        BadInput{"OneConservedTotal", species, 0, changed([](Settings& s) { s.ncq = 1; })},
        BadInput{"ThreeConservedTotals", species, 0,
                 changed([](Settings& s) {
                     s.ncq = 3;
                     s.cq_init = "1.0 1.0 1.0";
                 })},
        BadInput{"NoReaction", reaction, 0, changed([](Settings& s) { s.nrxn = 0; })},
        BadInput{"ThreeReactions", reaction, 0,
                 changed([](Settings& s) {
                     s.nrxn = 3;
                     s.counts = "2 3 3 1 1 1";
                     s.constants = "1 1 1 1 1 1 0.5 0.5 0.5";
                     s.nu = "-1 0 0 -1 -1 -1 1 -1 -1";
                 })},
        // The species arrays keep their values; the reader takes the first ns.
        BadInput{"TwoSpeciesForOneReaction", species, 0, changed([](Settings& s) { s.ns = 2; })},
        BadInput{"ThreeSpeciesForTwoReactions", species, 0,
                 changed([](Settings& s) { s.ns = 3; }, true)},
        BadInput{"OneInterval", numerical, 0, changed([](Settings& s) { s.l = "1"; })},
        BadInput{"NoInterval", numerical, 0, changed([](Settings& s) { s.l = "0"; })},
        BadInput{"CadenceZero", numerical, 0, changed([](Settings& s) { s.ts_out = "0"; })},
        BadInput{"CadenceNegative", numerical, 0, changed([](Settings& s) { s.ts_out = "-3"; })},
        BadInput{"WidthZero", numerical, 0, changed([](Settings& s) { s.width = "0.0"; })},
        BadInput{"WidthNegative", numerical, 0, changed([](Settings& s) { s.width = "-1.0"; })},
        BadInput{"TimeStepZero", numerical, 0, changed([](Settings& s) { s.dt = "0.0"; })},
        BadInput{"TimeStepNegative", numerical, 0, changed([](Settings& s) { s.dt = "-1.0e-4"; })},
        BadInput{"FinalTimeNegative", numerical, 0, changed([](Settings& s) { s.tf = "-0.001"; })},
        BadInput{"ReactantsNegative", reaction, 0, changed([](Settings& s) { s.counts = "-1 1"; })},
        BadInput{"ProductsNegative", reaction, 0, changed([](Settings& s) { s.counts = "2 -1"; })},
        BadInput{"MoreReactantsAndProductsThanSpecies", reaction, 0,
                 changed([](Settings& s) { s.counts = "3 1"; })},
        BadInput{"SecondReactionBeyondTheSpecies", reaction, 0,
                 changed([](Settings& s) { s.counts = "2 4 1 1"; }, true)},
        BadInput{"DissociationConstantZero", reaction, 0,
                 changed([](Settings& s) { s.constants = "1.0 0.5 0.0"; })},
        BadInput{"DissociationConstantNegative", reaction, 0,
                 changed([](Settings& s) { s.constants = "1.0 0.5 -0.5"; })},
        BadInput{"SecondDissociationConstantZero", reaction, 0,
                 changed([](Settings& s) { s.constants = "1.0 1.0 0.5 0.5 0.5 0.0"; }, true)},
        BadInput{"FreePDiffusesBackward", species, 0,
                 changed([](Settings& s) { s.dc = "-1.0 1.0 0.5"; })},
        BadInput{"FreeLDiffusesBackward", species, 0,
                 changed([](Settings& s) { s.dc = "1.0 -0.1 0.5"; })},
        // trunc(tf / dt) + 1 states must fit in 32 bits.
        BadInput{"TooManyStates", numerical, 0, changed([](Settings& s) { s.tf = "1.0e6"; })},
        // Without diffusion the requested dt stays: exactly 2^31 states.
        BadInput{"OneStateTooMany", numerical, 0,
                 changed([](Settings& s) {
                     s.dc = "0.0 0.0 0.0";
                     s.dt = "1.0";
                     s.tf = "2147483647.0";
                 })},
        // Grids that cannot be created; the address-space limit turns a
        // run that tried into a quick failure instead of a swapping machine.
        BadInput{"GridBeyondMemory", numerical, 0,
                 changed([](Settings& s) {
                     s.l = "2000000000";
                     s.tf = "0.0";
                 }),
                 "ulimit -v 4000000;"},
        BadInput{"GridPointsBeyond32Bits", numerical, 0,
                 changed([](Settings& s) {
                     s.l = "2147483647";
                     s.tf = "0.0";
                 }),
                 "ulimit -v 4000000;"},
        // Fits the machine but not the address space the run is given.
        BadInput{"GridBeyondTheAddressSpace", nullptr, 0,
                 changed([](Settings& s) {
                     s.l = "3000000";
                     s.tf = "0.0";
                 }),
                 "ulimit -v 1000000;"}),
    [](const auto& info) { return std::string(info.param.name); });

// A parameter file in the place of input_numerical.txt that is no regular file.
Setup numerical_file_is(const char* kind)
{
    return [=](const RunFolder& folder) {
        folder.write_inputs(Settings{});
        const std::filesystem::path path = folder.dir() / numerical;
        std::filesystem::remove(path);
        if (std::string(kind) == "directory") {
            std::filesystem::create_directory(path);
        } else {
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        }
    };
}

// The numerical file with `token` in the place of the domain length.
Setup width_token(const std::string& token)
{
    return replaced(numerical, numerical_with(token + " 0.002 1", "1.0e-4 20", "0", "10"));
}

// Hostile input: sizes far beyond what the model has, the largest state
// count, files that are no regular files and tokens that would garble the
// terminal. Each stops at once, with bounded memory (the address-space limit
// makes any large allocation fail) and one printable line.
INSTANTIATE_TEST_SUITE_P(
    Hostile, BadInputStops,
    ::testing::Values(
        BadInput{"HugeSpeciesCount", species, 0,
                 replaced(species, "l\nl\n2\nl\nl\n300000000\nl\nl\n300000000*0.0\n"),
                 "ulimit -v 400000;", "ns = 300000000"},
        BadInput{"HugeTotalsCount", species, 0, changed([](Settings& s) { s.ncq = 300000000; }),
                 "ulimit -v 400000;", "ncq = 300000000"},
        BadInput{"HugeReactionCount", reaction, 0,
                 changed([](Settings& s) { s.nrxn = 300000000; }), "ulimit -v 400000;",
                 "nrxn = 300000000"},
        // Without diffusion dt stays 1: 2^31 - 1 states, one more than the
        // state counter can step through.
        BadInput{"LargestStateCount", numerical, 0,
                 changed([](Settings& s) {
                     s.dc = "0.0 0.0 0.0";
                     s.dt = "1.0";
                     s.tf = "2147483646.0";
                 }),
                 "", "2147483646"},
        BadInput{"ParameterFileIsADirectory", numerical, 0, numerical_file_is("directory"), "",
                 "a directory"},
        BadInput{"ParameterFileIsAFifo", numerical, 0, numerical_file_is("fifo"), "timeout 20",
                 "a FIFO"},
        BadInput{"ControlBytesInAToken", numerical, 3, width_token("1.0\x1b[2J\x07"), "",
                 "\"1.0\\x1b[2J\\x07\""},
        BadInput{"NulByteInAToken", numerical, 3, width_token(std::string("1.0\0x", 5)), "",
                 "\"1.0\\x00x\" is not a real number (reading width)"},
        BadInput{"QuotesAndBackslashesInAToken", numerical, 3, width_token("1\"\\n"), "",
                 "\"1\\\"\\\\n\""},
        BadInput{"VeryLongToken", numerical, 3, width_token(std::string(100000, 'x')), "",
                 "... (100000 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files that cannot be read: the message also names the line.
INSTANTIATE_TEST_SUITE_P(
    Reading, BadInputStops,
    ::testing::Values(
        BadInput{"SpeciesFileMissing", species, 0, without(species)},
        BadInput{"NumericalFileMissing", numerical, 0, without(numerical)},
        BadInput{"ReactionFileMissing", reaction, 0, without(reaction)},
        BadInput{"SwitchesFileMissing", switches, 0, without(switches)},
        BadInput{"NumericalFileEndsEarly", numerical, 12,
                 replaced(numerical, "label\nlabel\n1.0 0.002 1\nlabel\nlabel\n1.0e-4 20\n"
                                     "label\nlabel\n0\nlabel\nlabel\n")},
        // The line named is the one after the last, where the values would go on.
        BadInput{"ArrayCutShort", species, 30,
                 [](const RunFolder& folder) {
                     Settings s;
                     s.sigma = "0.1 0.1 0.1";  // six values needed
                     folder.write_inputs(s);
                 }},
        BadInput{"RealForAnInteger", numerical, 6,
                 replaced(numerical, numerical_with("1.0 0.002 1", "1.0e-4 2.5", "0", "10"))},
        BadInput{"RealForASwitch", switches, 3,
                 changed([](Settings& s) { s.switches[0] = "1 2.5 1"; })},
        // One label too few: the value line is taken as the label and the
        // next label line is met where the values are expected.
        BadInput{"LabelForTheCounts", reaction, 8,
                 replaced(reaction, "label\nlabel\n1\nl\nl\nl\n2 1\nl\nl\nl\nl\n1.0 0.5 0.5\n"
                                    "l\nl\nl\nl\n-1 -1 1\n")},
        BadInput{"LabelForTheStepPositions", species, 25,
                 [](const RunFolder& folder) {
                     folder.write_inputs(Settings{});
                     std::string text = folder.text(species);
                     const std::string three = "label\nlabel\nlabel\n0.5";
                     text.replace(text.find(three), three.size(), "label\nlabel\n0.5");
                     folder.write(species, text);
                 }},
        BadInput{"IntegerBeyond32Bits", numerical, 12,
                 replaced(numerical, numerical_with("1.0 0.002 1", "1.0e-4 20", "0", "2147483648"))},
        BadInput{"SwitchBelow32Bits", switches, 21,
                 changed([](Settings& s) { s.switches[6] = "-2147483649"; })},
        BadInput{"QuotedLabelNeverClosed", numerical, 10,
                 replaced(numerical, "label\nlabel\n1.0 0.002 1\nlabel\nlabel\n1.0e-4 20\n"
                                     "label\nlabel\n0\n'label\nlabel\n10\n")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Layouts the reader accepts give exactly the tables of the plain layout: one
// value line per read operation, blank-separated. The baseline has two
// reactions and distinct values, so values read into the wrong place show.

Settings layout_baseline()
{
    Settings s = Settings::two_reactions();
    s.sigma = "0.1 0.15 0.1 0.1 0.1 0.2 0.1 0.1";
    return s;
}

void replace_once(const RunFolder& folder, const char* file, const std::string& from,
                  const std::string& to)
{
    std::string text = folder.text(file);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << file << ": " << from;
    text.replace(at, from.size(), to);
    folder.write(file, text);
}

struct Layout {
    const char* name;
    std::function<void(Settings&)> settings;  // changes made through the settings
    std::function<void(const RunFolder&)> edit;  // changes made to the written text
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

class ReaderLayout : public ::testing::TestWithParam<Layout> {
protected:
    static void SetUpTestSuite()
    {
        plain_ = std::make_unique<RunFolder>();
        plain_->write_inputs(layout_baseline());
        ASSERT_EQ(plain_->run().status, 0);
    }
    static void TearDownTestSuite() { plain_.reset(); }
    static std::unique_ptr<RunFolder> plain_;
};

std::unique_ptr<RunFolder> ReaderLayout::plain_;

TEST_P(ReaderLayout, GivesTheTablesOfThePlainLayout)
{
    const Layout& layout = GetParam();
    Settings s = layout_baseline();
    if (layout.settings) layout.settings(s);
    RunFolder run;
    run.write_inputs(s);
    if (layout.edit) layout.edit(run);

    const e2e::Result result = run.run();
    ASSERT_EQ(result.status, 0) << result.error;
    ASSERT_EQ(run.result_files(), plain_->result_files());
    for (const std::string& name : plain_->table_files()) {
        EXPECT_EQ(run.text(name), plain_->text(name)) << name;
    }
}

const char* const every_file[] = {species, numerical, reaction, switches};

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReaderLayout,
    ::testing::Values(
        Layout{"ValuesSpreadOverLines", nullptr,
               [](const RunFolder& f) {
                   replace_once(f, numerical, "1.0 0.002 1\n", "1.0\n0.002\n1\n");
                   replace_once(f, species, "0.5 0.3 0.5 0.5 0.5 0.7 0.5 0.5\n",
                                "0.5 0.3 0.5 0.5\n0.5 0.7 0.5 0.5\n");
                   replace_once(f, reaction, "1.0 1.0 0.5 0.5 0.5 1.0\n",
                                "1.0 1.0\n0.5 0.5\n0.5\n1.0\n");
               }},
        Layout{"CommasBetweenValues",
               [](Settings& s) { s.switches[4] = "1,1 , 1"; },
               [](const RunFolder& f) {
                   replace_once(f, numerical, "1.0e-4 20", "1.0e-4,20");
                   replace_once(f, reaction, "2 3 1 1", "2, 3,1 ,1");
                   replace_once(f, species, "1.0 2.0", "1.0 , 2.0");
               }},
        Layout{"CommentsAndExtraValuesAfterTheValues",
               [](Settings& s) {
                   s.switches[3] = "1 1 0";  // one value more than the line needs
                   s.switches[5] = "1 1 0 molfrac qkratio";
                   s.switches[6] = "1 0";
               },
               [](const RunFolder& f) {
                   replace_once(f, numerical, "1.0e-4 20\n", "1.0e-4 20   time step, intervals\n");
                   replace_once(f, reaction, "-1 0 -1 -1 1 -1 0 1\n",
                                "-1 0 -1 -1 1 -1 0 1 ! nu, the reaction index fastest\n");
                   replace_once(f, species, "5 2 5 5\n", "5 2 5 5 3 3\n");
               }},
        Layout{"BlankLinesEverywhere", nullptr,
               [](const RunFolder& f) {
                   for (const char* file : every_file) {
                       std::string spaced = "\n \t\n";
                       for (char c : f.text(file)) {
                           spaced += c;
                           if (c == '\n') spaced += "\n   \n";
                       }
                       f.write(file, spaced);
                   }
               }},
        Layout{"FortranExponents", nullptr,
               [](const RunFolder& f) {
                   replace_once(f, numerical, "1.0e-4", "1.0d-4");
                   replace_once(f, species, "1.0 1.0 0.5 0.4", "1.0D0 10.0d-1 5.0E-1 0.04D+1");
               }},
        Layout{"RepeatCounts",
               [](Settings& s) { s.switches[0] = "3*1"; },
               [](const RunFolder& f) {
                   replace_once(f, species, "0.1 0.15 0.1 0.1 0.1 0.2 0.1 0.1",
                                "0.1 0.15 3*0.1 0.2 2*0.1");
                   replace_once(f, species, "0.0 0.0 0.0 0.0", "4*0.0");
                   replace_once(f, reaction, "-1 0 -1 -1 1 -1 0 1", "-1 0 2*-1 1 -1 0 1");
               }},
        Layout{"QuotedLabelsOverSeveralLines", nullptr,
               [](const RunFolder& f) {
                   replace_once(f, numerical, "label\n", "'a quoted label\nrunning on, 1 2 3'\n");
                   replace_once(f, reaction, "l\nl\nl\nl\n2 3 1 1",
                                "\"quoted, over\n2 3 4\nthree lines\"\nl\nl\nl\n2 3 1 1");
               }},
        // Pathological but valid: huge repeat counts, numbers of thousands of
        // digits, lines of megabytes, NUL bytes, runs of slashes and commas.
        Layout{"HugeRepeatCounts", nullptr,
               [](const RunFolder& f) {
                   replace_once(f, species, "0.0 0.0 0.0 0.0", "2000000000*0.0");
                   replace_once(f, reaction, "1.0 1.0 0.5 0.5 0.5 1.0",
                                "1.0 1.0 0.5 0.5 0.5 2000000000*1.0");
                   replace_once(f, switches, "label\n1\n", "label\n2000000000*1\n");
               }},
        Layout{"ThousandsOfDigits", nullptr,
               [](const RunFolder& f) {
                   replace_once(f, numerical, "1.0 0.002 1",
                                "1." + std::string(5000, '0') + " 0.00200" +
                                    std::string(5000, '0') + " 0000000001");
                   replace_once(f, species, "1.0 2.0",
                                "0." + std::string(4999, '0') + "1e5000 2");
               }},
        Layout{"MegabyteLines", nullptr,
               [](const RunFolder& f) {
                   replace_once(f, numerical, "label\n", "label" + std::string(2 << 20, ' ') + "x\n");
                   replace_once(f, species, "5 2 5 5\n",
                                "5 2 5 5 " + std::string(2 << 20, '9') + "\n");
               }},
        Layout{"NulBytes", nullptr,
               [](const RunFolder& f) {
                   replace_once(f, numerical, "label\n", std::string("la\0bel\0\n", 8));
                   replace_once(f, reaction, "2 3 1 1\n", std::string("2 3 1 1 \0\0\n", 11));
               }},
        Layout{"RunsOfSlashesAndCommas", nullptr,
               [](const RunFolder& f) {
                   replace_once(f, numerical, "1.0 0.002 1", "1.0 0.002 ,,,,,,,,,,////,,,,");
                   replace_once(f, numerical, "label\n", "////,,,,////\n");
                   replace_once(f, reaction, "2 3 1 1", "2 3 1 1 " + std::string(10000, '/'));
               }},
        // A slash ends the read operation and a missing value leaves its item
        // unchanged; both here fall on values no computation uses.
        Layout{"SlashAndMissingValue", nullptr,
               [](const RunFolder& f) {
                   replace_once(f, numerical, "1.0 0.002 1", "1.0 0.002 / numchan");
                   replace_once(f, numerical, "label\nlabel\n0\n", "label\nlabel\n,\n");
               }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A switch is on only when it is 1: a value of 2 is off, not an error.

TEST(SwitchValue, TwoIsOff)
{
    Settings s;
    s.switches[0] = "2 1 1";  // finalconc
    RunFolder run;
    run.write_inputs(s);
    const e2e::Result result = run.run();
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.error, "");

    std::set<std::string> expected = e2e::names_of(e2e::catalogue(1));
    for (const char* name : {"P.txt", "L.txt", "PL.txt", "Pt.txt", "Lt.txt"}) expected.erase(name);
    EXPECT_EQ(run.result_files(), e2e::with_run_record(expected));
}

// ---------------------------------------------------------------------------
// -0 in the diffusion coefficients is 0: no limit on the time step, the same
// run as with 0.

TEST(DiffusionCoefficients, NegativeZeroCountsAsZero)
{
    RunFolder zero, negative_zero;
    Settings s;
    s.dc = "0 0 0";
    zero.write_inputs(s);
    s.dc = "-0 0 -0.0";
    negative_zero.write_inputs(s);
    const e2e::Result plain = zero.run();
    const e2e::Result result = negative_zero.run();
    ASSERT_EQ(plain.status, 0) << plain.error;
    ASSERT_EQ(result.status, 0) << result.error;
    // dt = 1e-4 kept: 21 states, written at states 1, 10, 20 and 21.
    EXPECT_EQ(zero.lines("P_mass.txt").size(), 4u);
    ASSERT_EQ(negative_zero.result_files(), zero.result_files());
    // The same states; only tables of -D times a gradient may show -0.
    for (const char* name : {"P_mass.txt", "L_mass.txt", "Pt.txt", "Lt.txt", "P.txt", "PL.txt"}) {
        EXPECT_EQ(negative_zero.text(name), zero.text(name)) << name;
    }
}

// ---------------------------------------------------------------------------
// Standard error is a pipe nobody reads: the message cannot be written, and
// the run still ends with status 1 instead of being killed by SIGPIPE.

TEST(ClosedStandardError, StopsWithStatusOne)
{
    RunFolder run;
    run.write_inputs(Settings{});
    std::filesystem::remove(run.dir() / numerical);
    const std::string command = "cd '" + run.dir().string() + "' && { sleep 0.2; '" +
                                GRADBIND_EXE + "'; echo $? > status.out; } 2>&1 | true";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(run.text("status.out"), "1\n");
}

}  // namespace
