// The four parameter files and the values derived from them, and the
// parameters a run is refused with.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <utility>
#include <unistd.h>

#include "input.hpp"
#include "output_folder.hpp"
#include "overrides.hpp"
#include "parameter_files.hpp"
#include "run_builder.hpp"

namespace {

using namespace gradbind;

// Feeds small hand-written parameter files to the readers and compares the resulting Input with
// values worked out by hand. Each fixture test has a temporary folder in which SetUp puts the
// species file; the test adds the other files it needs and calls the readers on the same Input.
// Species are read first, since the step limit of the numerical file depends on dc. The tests
// outside the fixture need no files: they spoil a ready Input, or pass override texts, and compare
// the error message.
class InputFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each group of values follows its own comment lines, here just "c". The text mixes the
        // accepted forms: blanks or commas between values, a table over two lines, and "6*0.1", a
        // repeat count that stands for six values of 0.1.
        write("input_species.txt",
              "c\nc\n2\nc\nc\n3\nc\nc\n0 0 0\nc\nc\n1.0 1.0\nc\nc\n0.5, 0.25, 0.1\nc\nc\n5 1 5\n"
              "c\nc\n0\nc\nc\nc\n0.1 0.2 0.3\n0.4 0.5 0.6\nc\nc\nc\n6*0.1\n");
    }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir_ + "/" + name) << text;
    }
    // The second number of values3 is the final time; values6 holds the requested time step and
    // the number of intervals. A second call replaces the file, so one test can read several
    // variants in turn.
    void numerical(const std::string& values3, const std::string& values6)
    {
        write("input_numerical.txt",
              "c\nc\n" + values3 + "\nc\nc\n" + values6 + "\nc\nc\n0\nc\nc\n10\n");
    }
    run_builder::TempFolder folder_;
    // Must stay declared after folder_, because members are initialised in the order of
    // declaration and this one takes its path from it.
    std::string dir_ = folder_.path();
};

TEST_F(InputFiles, SpeciesTablesAreReadFirstStepColumnFirst)
{
    Input in;
    input_species(in, dir_);
    EXPECT_EQ(in.ns, 3);
    EXPECT_EQ(in.dc(2), 0.25);
    EXPECT_EQ(in.channel(2), 1);
    // The first index is the species and runs fastest: the three values of the first line fill
    // (1..3, 1), and the fourth value, 0.4, starts the second column at (1, 2).
    EXPECT_EQ(in.midpoint_x(1, 1), 0.1);
    EXPECT_EQ(in.midpoint_x(3, 1), 0.3);
    EXPECT_EQ(in.midpoint_x(1, 2), 0.4);
    EXPECT_EQ(in.sigma(3, 2), 0.1);
}

TEST_F(InputFiles, TimeStepIsLimitedAndTheStatesCounted)
{
    Input in;
    input_species(in, dir_);
    numerical("1.0 100.0 1", "1.0e-4 100");
    input_numerical(in, dir_);
    EXPECT_EQ(in.dx, 0.01);
    // The limit is dx * dx / 6 over the largest dc of the file, 0.5: 0.0001 / 6 / 0.5 is about
    // 3.3e-5. The requested 1e-4 is larger, so dt takes the limit. The comparison is exact, so the
    // expression must round as the reader's does.
    EXPECT_EQ(in.dt_limit, (0.16666666666666666 * (0.01 * 0.01)) / 0.5);
    EXPECT_EQ(in.dt, in.dt_limit);
    EXPECT_EQ(in.nt, static_cast<int>(std::trunc(100.0 / in.dt)) + 1);
    // With dc at 0.05 and dx = 1/2 the limit rises to 0.25 / 6 / 0.05, about 0.83, and the
    // requested 0.5 stands. The states are then 10 / 0.5 + 1 = 21, the one at time zero included.
    // The exponent letter d of "0.5d0" is read like e.
    in.dc.fill(0.05);
    numerical("1.0\n10.0\n1", "0.5d0 2");  // values of one operation over three lines
    input_numerical(in, dir_);
    EXPECT_EQ(in.dt, 0.5);
    EXPECT_EQ(in.nt, 21);
    // 0.3 / 0.5 truncates to 0 steps, which leaves the state at time zero alone.
    numerical("1.0 0.3 1", "0.5 2");  // final time shorter than one step
    input_numerical(in, dir_);
    EXPECT_EQ(in.nt, 1);
    in.dc.fill(0.0);  // no diffusion: no limit
    numerical("1.0 1.0 1", "0.25 4");
    input_numerical(in, dir_);
    EXPECT_EQ(in.dt_limit, std::numeric_limits<double>::infinity());
    EXPECT_EQ(in.dt, 0.25);
}

TEST_F(InputFiles, ReactionAndSwitchFiles)
{
    Input in;
    input_species(in, dir_);
    write("input_reaction.txt",
          "c\nc\n1\nc\nc\nc\nc\n2 1\nc\nc\nc\nc\n1.0 0.5 0.5\nc\nc\nc\nc\n-1 -1 1\n");
    input_reaction(in, dir_);
    EXPECT_EQ(in.nr(1), 2);
    EXPECT_EQ(in.np(1), 1);
    EXPECT_EQ(in.kd(1), 0.5);
    EXPECT_EQ(in.nu(1, 3), 1.0);
    // A reaction count the model cannot have stops the reading before any
    // reaction array is sized by it.
    write("input_reaction.txt", "c\nc\n300000000\nwhatever follows is not read\n");
    // A fresh Input is needed here: kd of the first one already exists from the reading above, so
    // it could not show that nothing was allocated.
    Input many;
    EXPECT_THROW(input_reaction(many, dir_), RunError);
    EXPECT_FALSE(many.kd.exists());
    write("input_dataTools.txt",
          "c\nc\n1 0 2\nc\nc\n0 0 0\nc\nc\n0 1 0\nc\nc\n1 1 1\nc\nc\n0 1 0\nc\nc\n1 0 7\nc\nc\n1\n");
    input_analysiszemb(in, dir_);
    EXPECT_TRUE(is_on(in.finalconc));
    EXPECT_FALSE(is_on(in.grad));  // 2 counts as off
    EXPECT_EQ(in.thermflux, 1);
    EXPECT_EQ(in.energydiss, 1);
    EXPECT_EQ(in.qkratio, 0);  // the third value of a two-switch line is ignored
    EXPECT_EQ(in.chemshift, 1);
}

// The switch file read with a distinct value at every place: each switch
// lands in its own member in the order of the file, a --set by its name
// reaches the same member, and the file written back reads the same.
TEST_F(InputFiles, EverySwitchHasItsOwnPlaceInReadingWritingAndOverrides)
{
    // One table of names and member pointers drives all three loops below. Its order must be that
    // of the file, as the first loop expects the values 1, 2, 3 and so on along it.
    const std::pair<const char*, int Input::*> in_file_order[] = {
        {"finalconc", &Input::finalconc},   {"masscons", &Input::masscons},
        {"grad", &Input::grad},             {"poly", &Input::poly},
        {"gradpoly", &Input::gradpoly},     {"crossdiff", &Input::crossdiff},
        {"diffforce", &Input::diffforce},   {"diffflux", &Input::diffflux},
        {"diffflux2", &Input::diffflux2},   {"thermforce", &Input::thermforce},
        {"thermflux", &Input::thermflux},   {"dualpotl", &Input::dualpotl},
        {"energydiss", &Input::energydiss}, {"chemenergy", &Input::chemenergy},
        {"molfrac", &Input::molfrac},       {"qkratio", &Input::qkratio},
        {"chemshift", &Input::chemshift}};
    numerical("1.0 0.01 1", "1.0e-4 10");
    write("input_reaction.txt",
          "c\nc\n1\nc\nc\nc\nc\n2 1\nc\nc\nc\nc\n1.0 0.5 0.5\nc\nc\nc\nc\n-1 -1 1\n");
    // The two 99s fill the ignored third place of the two-switch lines. Were one taken for a
    // switch, every later value would land one member too far.
    write("input_dataTools.txt", "c\nc\n1 2 3\nc\nc\n4 5 6\nc\nc\n7 8 9\nc\nc\n10 11 99\n"
                                 "c\nc\n12 13 14\nc\nc\n15 16 99\nc\nc\n17\n");
    Input in;
    input_species(in, dir_);
    input_numerical(in, dir_);
    input_reaction(in, dir_);
    input_analysiszemb(in, dir_);
    int value = 1;
    for (const auto& [name, member] : in_file_order) EXPECT_EQ(in.*member, value++) << name;

    run_builder::TempFolder written;
    write_parameter_files(in, OutputFolder(written.path()));
    Input again;
    input_analysiszemb(again, written.path());
    for (const auto& [name, member] : in_file_order) EXPECT_EQ(again.*member, in.*member) << name;

    // No switch in the file holds -7, so an override that reached another member would leave this
    // one at its old value and fail here.
    for (const auto& [name, member] : in_file_order) {
        apply_overrides(in, {std::string(name) + "=-7"});
        EXPECT_EQ(in.*member, -7) << name;
    }
}

TEST(CheckInput, RefusesParametersTheModelCannotRunWith)
{
    struct Case {
        // The label what only names the case in a failure; file is the whole start of the expected
        // message, with the parameter and its value, not just a file name.
        const char* what;
        std::function<void(Input&)> spoil;
        const char* file;
    };
    // Each entry spoils one thing. In "nr+np" the single counts are not negative, but 2 + 2 = 4 is
    // refused as a sum. In "nt" the step count of 3e9 is beyond a 32-bit int, and the message
    // blames tf.
    const Case cases[] = {
        {"ncq", [](Input& in) { in.ncq = 3; }, "input_species.txt: ncq = 3"},
        {"nrxn", [](Input& in) { in.nrxn = 3; }, "input_reaction.txt: nrxn = 3"},
        {"ns", [](Input& in) { in.ns = 2; }, "input_species.txt: ns = 2"},
        {"ns bound", [](Input& in) { in.ns = 1025; }, "input_species.txt: ns = 1025"},
        {"l", [](Input& in) { in.l = 1; }, "input_numerical.txt: l = 1"},
        {"ts_out", [](Input& in) { in.ts_out = 0; }, "input_numerical.txt: ts_out = 0"},
        {"width", [](Input& in) { in.width = 0.0; }, "input_numerical.txt: width = 0"},
        {"dt", [](Input& in) { in.dt_requested = -1e-3; }, "input_numerical.txt: dt = -0.001"},
        {"tf", [](Input& in) { in.tf = -1.0; }, "input_numerical.txt: tf = -1"},
        {"nr", [](Input& in) { in.nr(1) = -1; }, "input_reaction.txt: nr(1) = -1"},
        {"np", [](Input& in) { in.np(1) = -1; }, "input_reaction.txt: np(1) = -1"},
        {"nr+np", [](Input& in) { in.np(1) = 2; }, "input_reaction.txt: nr(1) + np(1) = 4"},
        {"kd", [](Input& in) { in.kd(1) = 0.0; }, "input_reaction.txt: kd(1) = 0"},
        {"dc", [](Input& in) { in.dc(2) = -0.1; }, "input_species.txt: dc(2) = -0.1"},
        {"nt", [](Input& in) { in.nt = 0, in.step_count = 3e9; }, "input_numerical.txt: tf ="},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that one spoiled value does not carry over to the next. The
        // unspoiled input must pass first; otherwise a refusal would prove nothing about the
        // spoiled parameter.
        Input in = run_builder::small_input(4);
        in.tf = 1.0;
        in.dt_requested = in.dt;
        EXPECT_NO_THROW(check_input(in)) << c.what;
        c.spoil(in);
        try {
            check_input(in);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const RunError& error) {
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(std::string(error.what()).rfind(c.file, 0), 0u) << error.what();
        }
    }
}

// An override naming no parameter is answered with the nearest names.
TEST(Overrides, AnUnknownNameIsAnsweredWithTheNearestNames)
{
    // The quoted name leaves out index and value: "SIGMA(1)=0.1" is answered about "SIGMA". Names
    // differing in case, by a missing underscore, by one letter or by a missing ending get
    // suggestions, and several are joined as "k1, k2 or kd".
    const std::pair<const char*, const char*> cases[] = {
        {"Kd=0.1", "no parameter is called \"Kd\"; did you mean kd?"},
        {"SIGMA(1)=0.1", "no parameter is called \"SIGMA\"; did you mean sigma?"},
        {"tsout=5", "; did you mean ts_out?"},
        {"kx=1", "; did you mean k1, k2 or kd?"},
        {"chem=1", "; did you mean chemenergy or chemshift?"},
        {"finalconcs=1", "; did you mean finalconc?"},
        {"temperature=300", "no parameter is called \"temperature\""},
    };
    for (const auto& [text, expected] : cases) {
        Input in;
        try {
            apply_overrides(in, {text});
            ADD_FAILURE() << text << " was applied";
        } catch (const OverrideError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(expected), std::string::npos) << message;
            // The expected text for "temperature" would also be found in a message that goes on to
            // suggest names, so the absence of a suggestion is checked separately.
            if (std::string(text).rfind("temperature", 0) == 0) {
                EXPECT_EQ(message.find("did you mean"), std::string::npos) << message;
            }
        }
    }
}

}  // namespace
