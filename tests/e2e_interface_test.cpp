// End-to-end tests of the command line: usage, overrides, output folders and
// --auto-dt, with the real program in fresh temporary folders.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

#include "e2e_support.hpp"

namespace {

using e2e::Result;
using e2e::RunFolder;
using e2e::Settings;
namespace fs = std::filesystem;

// Each test fills a RunFolder with parameter files, starts the program on it and judges the run by
// its exit status, the text of its two output streams and the files it leaves. Two tables of
// cases, command_cases and override_cases, drive parameterised tests; the tests after them write
// out longer sequences, such as a run repeated from its own output folder. Where two ways of
// giving the same values must agree, both are run and their tables compared byte for byte.
// Patterns for messages are regular expressions, so literal brackets and dots in them are escaped.
const char* const parameter_files[] = {"input_species.txt", "input_numerical.txt",
                                       "input_reaction.txt", "input_dataTools.txt"};

// The folder holds the parameter files of these settings, unchanged.
void expect_inputs_of(const RunFolder& run, const Settings& s)
{
    // The expected texts are generated again from s, so s must be the settings the folder was
    // written with. After a run with --set that means the settings without the overrides.
    EXPECT_EQ(run.text("input_species.txt"), e2e::species_text(s));
    EXPECT_EQ(run.text("input_numerical.txt"), e2e::numerical_text(s));
    EXPECT_EQ(run.text("input_reaction.txt"), e2e::reaction_text(s));
    EXPECT_EQ(run.text("input_dataTools.txt"), e2e::switches_text(s));
}

// The tables of a complete run of the default settings.
std::set<std::string> complete_run_files()
{
    // The name of the run record is added to those of the tables because result_files() lists it
    // beside them. The set fits the default settings only.
    return e2e::with_run_record(e2e::names_of(e2e::catalogue(1)));
}

// A complete run's files with the parameter files of its case.
std::set<std::string> complete_case_files()
{
    // result_files() leaves the parameter files out, files_in() does not; this set is the one to
    // compare with files_in().
    std::set<std::string> names = complete_run_files();
    names.insert(std::begin(parameter_files), std::end(parameter_files));
    return names;
}

// Lists direct entries only, by name: a subfolder counts as one name and its contents are not
// visited. A missing folder makes directory_iterator throw, which fails the test.
std::set<std::string> files_in(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// ---------------------------------------------------------------------------
// Every command line gives its status, standard output, standard error and
// files. Usage errors and bad overrides give 2 and touch nothing.

struct CommandCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    std::vector<std::string> arguments;
    // 0 for a finished run, 2 for a command line that cannot be accepted, 1 when the line is well
    // formed but the run cannot go on: a missing folder, a parameter that fails its check, an
    // unstable step.
    int status;
    const char* output;  // regular expression the whole standard output matches
    const char* error;   // regular expression the whole standard error matches
    // The parameter files do not count here; they are compared separately.
    bool writes;         // a complete run's files, or none at all
};

// GoogleTest finds this by argument-dependent lookup and prints the name in a failure, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

// A pattern, not plain text. Both newlines belong to it, since the match has to cover the whole
// stream.
constexpr const char* usage_hint =
    "usage: gradbind \\[OPTIONS\\] \\[RUN_DIR\\]\nTry 'gradbind --help' for the options.\n";

// first_line goes into the pattern as it stands, so a caller escapes brackets in it, as two_dirs
// does below.
std::string usage_error(const std::string& first_line) { return "gradbind: " + first_line + "\n" + usage_hint; }

// The rows are built once, at the first call, and the reference stays valid until the program
// ends.
const std::vector<CommandCase>& command_cases()
{
    // CommandCase keeps bare pointers, taken with c_str() from these strings. They are static and
    // come before the table so that they outlive every use of it; a local or temporary string here
    // would leave the rows dangling.
    static const std::string unknown = usage_error("unknown option \"--bogus\"");
    static const std::string no_out = usage_error("option --out needs a value");
    static const std::string no_o = usage_error("option -o needs a value");
    static const std::string two_dirs = usage_error("only one RUN_DIR may be given \\(\"a\" and \"b\"\\)");
    static const std::string threads_zero =
        usage_error("--threads \"0\": the number of threads is a whole number from 1");
    static const std::string threads_word =
        usage_error("--threads \"two\": the number of threads is a whole number from 1");
    static const std::string no_equals = usage_error("--set \"kd\": expected NAME=VALUE");
    static const std::string value_on_flag = usage_error("option --auto-dt takes no value");
    static const std::string integrator =
        usage_error("--integrator \"rk4\": the integrator is explicit or bdf");
    static const std::string rtol_zero =
        usage_error("--rtol \"0\": the tolerance is a number above 0 and below 1");
    static const std::string atol_word =
        usage_error("--atol \"tiny\": the tolerance is a number above 0 and below 1");
    static const std::string max_steps =
        usage_error("--max-steps \"-5\": the number of steps is a whole number from 1");
    // [\s\S]* stands for any text including newlines, which a dot does not match in this regex
    // grammar.
    static const std::string help = "usage: gradbind \\[OPTIONS\\] \\[RUN_DIR\\]\n[\\s\\S]*--set NAME=VALUE[\\s\\S]*";
    // A row with two faults fixes which is reported: --bogus with a folder that does not exist
    // gives the usage error and 2, not 1. In the row of control bytes the setting is 3 + 4 +
    // 100000 = 100007 bytes, "dt=", the escape sequence and the x's. Both quotations keep the
    // first 32 bytes: 3 + 4 + 25 for the setting, 4 + 28 for its value. An escaped byte counts as
    // one although it prints as four characters.
    static const std::vector<CommandCase> cases = {
        {"ShortHelp", {"-h"}, 0, help.c_str(), "", false},
        {"LongHelp", {"--help"}, 0, help.c_str(), "", false},
        {"HelpWithARunDir", {"--help", "elsewhere"}, 0, help.c_str(), "", false},
        {"Version", {"--version"}, 0, "gradbind 0\\.2\\.0( \\(commit [0-9a-f]{7}(-dirty)?\\))?\n", "", false},
        {"UnknownOption", {"--bogus"}, 2, "", unknown.c_str(), false},
        {"UsageBeforeReading", {"--bogus", "no-such-folder"}, 2, "", unknown.c_str(), false},
        {"MissingOutFolder", {"--out"}, 2, "", no_out.c_str(), false},
        {"MissingShortOutFolder", {"-o"}, 2, "", no_o.c_str(), false},
        {"SecondRunDir", {"a", "b"}, 2, "", two_dirs.c_str(), false},
        {"ZeroThreads", {"--threads", "0"}, 2, "", threads_zero.c_str(), false},
        {"ThreadsNotANumber", {"--threads=two"}, 2, "", threads_word.c_str(), false},
        {"SetWithoutValue", {"--set", "kd"}, 2, "", no_equals.c_str(), false},
        {"ValueOnAFlag", {"--auto-dt=yes"}, 2, "", value_on_flag.c_str(), false},
        {"UnknownIntegrator", {"--integrator", "rk4"}, 2, "", integrator.c_str(), false},
        {"ZeroRtol", {"--rtol", "0"}, 2, "", rtol_zero.c_str(), false},
        {"AtolNotANumber", {"--atol=tiny"}, 2, "", atol_word.c_str(), false},
        {"NegativeMaxSteps", {"--max-steps", "-5"}, 2, "", max_steps.c_str(), false},
        {"ExplicitIntegratorNamed", {"--integrator=explicit", "--rtol", "1e-3"}, 0, "", "", true},
        {"UnknownParameter", {"--set", "kappa=1"}, 2, "",
         "gradbind: --set \"kappa=1\": no parameter is called \"kappa\"\n", false},
        {"IndexOutOfRange", {"--set", "kd(2)=1"}, 2, "",
         "gradbind: --set \"kd\\(2\\)=1\": kd\\(2\\) does not exist: kd has 1 element\n", false},
        {"TableIndexOutOfRange", {"--set", "nu(1,4)=1"}, 2, "",
         "gradbind: --set \"nu\\(1,4\\)=1\": nu\\(1,4\\) does not exist: nu is 1 x 3\n", false},
        {"IndexOnAScalar", {"--set", "tf(1)=1"}, 2, "", "gradbind: --set \"tf\\(1\\)=1\": tf is a single value[^\n]*\n", false},
        {"RealForAnInteger", {"--set", "l=1.5"}, 2, "", "gradbind: --set \"l=1.5\": \"1.5\" is not an integer\n", false},
        {"WordForAReal", {"--set", "dt=small"}, 2, "", "gradbind: --set \"dt=small\": \"small\" is not a real number\n", false},
        {"ShortList", {"--set", "dc=1,1"}, 2, "", "gradbind: --set \"dc=1,1\": dc takes 3 values, 2 given\n", false},
        {"Size", {"--set", "ns=4"}, 2, "", "gradbind: --set \"ns=4\": [^\n]*cannot be overridden; edit input_species.txt\n", false},
        {"ReactionCount", {"--set", "nrxn=2"}, 2, "", "gradbind: --set \"nrxn=2\": [^\n]*edit input_reaction.txt\n", false},
        {"OverrideFailsTheChecks", {"--set", "kd(1)=0"}, 1, "",
         "gradbind: input_reaction.txt: kd\\(1\\) = 0: a dissociation constant must be positive "
         "\\(with --set \"kd\\(1\\)=0\"\\)\n",
         false},
        {"MissingRunDir", {"no-such-folder"}, 1, "", "gradbind: \"no-such-folder\": no such folder\n", false},
        // A repeat count is checked before its copies are stored.
        {"HugeRepeat", {"--set", "dc=500000000*1"}, 2, "",
         "gradbind: --set \"dc=500000000[*]1\": dc takes 3 values, at least 500000000 given\n", false},
        // Control bytes are escaped and a long value is shortened.
        {"ControlBytesInASetting", {"--set", "dt=\x1b[2J" + std::string(100000, 'x')}, 2, "",
         "gradbind: --set \"dt=\\\\x1b\\[2Jx{25}\"\\.\\.\\. \\(100007 bytes\\): "
         "\"\\\\x1b\\[2Jx{28}\"\\.\\.\\. \\(100004 bytes\\) is not a real number\n", false},
        {"ControlBytesInARunDir", {"no\nsuch\x1b"}, 1, "", "gradbind: \"no\\\\nsuch\\\\x1b\": no such folder\n", false},
        {"RunDirIsAFile", {"input_species.txt"}, 1, "",
         "gradbind: \"input_species.txt\": is a file, not a folder; RUN_DIR is the folder of the "
         "four parameter files\n", false},
        // --check runs the checks of a run, prints what the run would be and writes nothing.
        {"Check", {"--check", "--set", "kd=0.25", "--out", "out"}, 0,
         "every check passed; nothing is written\nparameters as used:\n(  [a-z_0-9]+ = [^\n]+\n)*"
         "  kd = 0\\.25\n(  [a-z_0-9]+ = [^\n]+\n)*dx = [0-9.e-]+\n"
         "dt = [0-9.e-]+ \\((requested|limited); requested [0-9.e-]+, limit [0-9.e-]+\\)\n"
         "nt = [0-9]+ states, the series every [0-9]+ and at the last; threads = [0-9]+\n"
         "ends = closed \\(zero-gradient\\)\n"
         "memory: about [0-9.]+ MiB for the arrays of the grid\n"
         "tables \\(64\\): P_mass\\.txt L_mass\\.txt [^\n]* QK_ratio\\.txt\n",
         "", false},
        {"CheckMisspeltName", {"--check", "--set", "kdd(1)=2"}, 2, "",
         "gradbind: --set \"kdd\\(1\\)=2\": no parameter is called \"kdd\"; did you mean kd\\?\n", false},
        {"CheckFailsTheChecks", {"--check", "--set", "kd(1)=0"}, 1, "",
         "gradbind: input_reaction.txt: kd\\(1\\) = 0: [^\n]*\n", false},
        {"CheckFailsTheFirstStep", {"--check", "--set", "kd(1)=0.001", "--set", "dt=1"}, 1, "",
         "gradbind: the explicit step is unstable at t = 0, [^\n]*\n", false},
        {"CompleteRun", {"--threads", "1", "--no-progress"}, 0, "", "", true},
        {"RunDirIsTheWorkingDirectory", {"--progress", "--no-progress", "--", "."}, 0, "", "", true},
    };
    return cases;
}

// Empty, because each case makes its own RunFolder and shares nothing with the others.
class CommandLine : public ::testing::TestWithParam<CommandCase> {};

// Every check is an EXPECT, so a failing case reports its status, both streams and its files
// together rather than just the first mismatch.
TEST_P(CommandLine, GivesItsStatusOutputAndFiles)
{
    const CommandCase& c = GetParam();
    RunFolder run;
    run.write_inputs(Settings{});
    const Result result = run.run_with(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.error;
    // regex_match must cover the whole text, so an empty pattern demands an empty stream. That is
    // how the rows of complete runs also prove that the program stays silent.
    EXPECT_TRUE(std::regex_match(result.output, std::regex(c.output))) << result.output;
    EXPECT_TRUE(std::regex_match(result.error, std::regex(c.error))) << result.error;
    EXPECT_EQ(run.result_files(), c.writes ? complete_run_files() : std::set<std::string>{});
    // Checked for failing and finished runs alike: whatever the command line, the parameter files
    // in the folder stay as they were.
    expect_inputs_of(run, Settings{});
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(command_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A run with overrides writes the same bytes as a run of the files edited to
// the same values.

struct OverrideCase {
    const char* name;
    // Chooses the base settings that both the overrides and the edit start from.
    bool two_reactions;
    // Each entry is passed with a --set of its own, in this order; the order matters where two
    // entries touch the same value.
    std::vector<std::string> overrides;
    std::function<void(Settings&)> edit;  // the same change, made in the files
};

void PrintTo(const OverrideCase& c, std::ostream* out) { *out << c.name; }

// Each row pairs overrides with the edit that must have the same effect. In TwoReactionsTable the
// whole of nu is set first and then nu(2,4)=2 replaces its eighth and last value, so 1 becomes 2;
// in the other order the list would undo it. np(2)=1 has no counterpart in the edit, so the row
// expects it to change nothing.
const std::vector<OverrideCase>& override_cases()
{
    static const std::vector<OverrideCase> cases = {
        {"OneElement", false, {"kd(1)=0.2"}, [](Settings& s) { s.constants = "1.0 0.5 0.2"; }},
        {"GridAndTime", false, {"l=30", "tf=0.001", "dt=2e-5", "ts_out=3"},
         [](Settings& s) { s.l = "30", s.tf = "0.001", s.dt = "2e-5", s.ts_out = "3"; }},
        {"WholeList", false, {"dc=0.8, 1.2 0.3"}, [](Settings& s) { s.dc = "0.8 1.2 0.3"; }},
        {"DomainAndStep", false, {"width=2.0", "midpoint_x(2)=1.2", "sigma(2,1)=0.3"},
         [](Settings& s) {
             s.width = "2.0";
             // midpoint_x(2) is the second number of the list; the other five repeat the base
             // values.
             s.midpoint_x = "0.5 1.2 0.5 0.5 0.5 0.5";
             // sigma(2,1) is the second number, not one further on: the first index runs fastest
             // in the file.
             s.sigma = "0.1 0.3 0.1 0.1 0.1 0.1";
         }},
        {"IntegersAndExponents", false, {"channel(2)=4", "k1(1)=1.5d0", "nu(1,3)=2"},
         [](Settings& s) {
             s.channel = "5 4 5";
             // The d in 1.5d0 is an exponent letter as in Fortran, so the value is 1.5.
             s.constants = "1.5 0.5 0.5";
             s.nu = "-1 -1 2";
         }},
        {"Switches", false, {"finalconc=0", "chemshift=2", "molfrac=1"},
         [](Settings& s) { s.switches[0] = "0 1 1", s.switches[6] = "2"; }},
        {"LaterOverrideWins", false, {"kd(1)=0.1", "kd=0.3"}, [](Settings& s) { s.constants = "1.0 0.5 0.3"; }},
        {"TwoReactions", true, {"kd(2)=0.8", "cq_init(2)=1.5", "sigma=8*0.15"},
         [](Settings& s) {
             s.constants = "1.0 1.0 0.5 0.5 0.5 0.8";
             s.cq_init = "1.0 1.5";
             // 8*0.15 is a repeat count and a value, which makes eight numbers, as many as this
             // list holds.
             s.sigma = "0.15 0.15 0.15 0.15 0.15 0.15 0.15 0.15";
         }},
        {"TwoReactionsTable", true, {"nu=-1,0,-1,-1,1,-1,0,1", "nu(2,4)=2", "np(2)=1"},
         [](Settings& s) { s.nu = "-1 0 -1 -1 1 -1 0 2"; }},
    };
    return cases;
}

class Overrides : public ::testing::TestWithParam<OverrideCase> {};

// Runs the case twice, once with the base files and --set, once with edited files and no
// arguments, and compares the two folders with each other.
TEST_P(Overrides, WriteTheTablesOfTheEditedFiles)
{
    const OverrideCase& c = GetParam();
    const Settings base = c.two_reactions ? Settings::two_reactions() : Settings{};
    // A copy, because base is still needed unchanged to write the first folder and to check it at
    // the end.
    Settings edited = base;
    c.edit(edited);

    RunFolder overridden;
    overridden.write_inputs(base);
    std::vector<std::string> arguments;
    for (const std::string& o : c.overrides) arguments.insert(arguments.end(), {"--set", o});
    const Result with_overrides = overridden.run_with(arguments);
    ASSERT_EQ(with_overrides.status, 0) << with_overrides.error;

    RunFolder edited_files;
    edited_files.write_inputs(edited);
    ASSERT_EQ(edited_files.run().status, 0);

    // The sets of names are compared before the texts: the loop below walks over the files of one
    // folder only and would not notice an extra table in the other. A mismatch ends the test here.
    ASSERT_EQ(overridden.result_files(), edited_files.result_files());
    for (const std::string& name : edited_files.table_files()) {
        EXPECT_EQ(overridden.text(name), edited_files.text(name)) << name;
    }
    // Overrides act on the run alone and must not find their way into the files of RUN_DIR.
    expect_inputs_of(overridden, base);
}

INSTANTIATE_TEST_SUITE_P(Cases, Overrides, ::testing::ValuesIn(override_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// --out: the tables and the record go into the folder, with the parameter
// files as used, and the folder is a case that runs again to the same bytes.

TEST(OutFolder, IsACaseThatRunsAgainToTheSameTables)
{
    RunFolder run;
    run.write_inputs(Settings{});
    // Neither sweep nor kd0.3 exists yet, so the program has to create both levels.
    const Result first = run.run_with({"--set", "kd(1)=0.3", "--set", "l=24", "--out", "sweep/kd0.3", "."});
    ASSERT_EQ(first.status, 0) << first.error;
    EXPECT_EQ(first.output + first.error, "");
    EXPECT_EQ(run.result_files(), std::set<std::string>{"sweep"}) << "nothing but the output folder";
    expect_inputs_of(run, Settings{});

    const fs::path out = run.dir() / "sweep" / "kd0.3";
    const std::set<std::string> expected = complete_case_files();
    EXPECT_EQ(files_in(out), expected);

    // The written files hold the overridden values, in the labelled layout.
    const std::vector<std::string> reaction = e2e::split_lines(e2e::read_text(out / "input_reaction.txt"));
    // Asserted, not expected, because the next line indexes into the vector.
    ASSERT_EQ(reaction.size(), 18u);
    // Only the third constant changes. The values are written anew and not copied, which is why
    // 1.0 in the input appears as 1 here.
    EXPECT_EQ(reaction[12], "1 0.5 0.3");
    EXPECT_EQ(e2e::split_lines(e2e::read_text(out / "input_numerical.txt"))[5], "1e-04 24");

    // The same case edited by hand gives the same tables.
    RunFolder edited;
    // These files spell the numbers differently from the written ones (1.0 against 1), so equal
    // tables show that the values survive being written out.
    Settings s;
    s.constants = "1.0 0.5 0.3";
    s.l = "24";
    edited.write_inputs(s);
    ASSERT_EQ(edited.run().status, 0);
    for (const std::string& name : edited.table_files()) {
        EXPECT_EQ(e2e::read_text(out / name), edited.text(name)) << name;
    }

    // Run again from the output folder, into a second one.
    const Result again = run.run_with({"-o", "again", "sweep/kd0.3"});
    ASSERT_EQ(again.status, 0) << again.error;
    for (const std::string& name : expected) {
        // The record names the folders of its run, which differ between the two. The parameter
        // files stay in the comparison: writing them a second time must give the same bytes.
        if (name == e2e::run_record) continue;
        EXPECT_EQ(e2e::read_text(run.dir() / "again" / name), e2e::read_text(out / name)) << name;
    }
}

TEST(OutFolder, NeverOverwritesWhatIsThere)
{
    RunFolder run;
    run.write_inputs(Settings{});
    ASSERT_EQ(run.run_with({"--out", "out"}).status, 0);
    // Read before the second run, so that the comparison below shows the refused run left the
    // record alone.
    const std::string record = e2e::read_text(run.dir() / "out" / e2e::run_record);

    // A second run into the same folder stops at its run record.
    const Result second = run.run_with({"--out", "out"});
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(std::regex_match(
        second.error, std::regex("gradbind: \"[^\"]*/out\": holds the results of an earlier run[^\n]*"
                                 "not overwritten; write into a new folder with --out NEW_FOLDER\n")))
        << second.error;
    EXPECT_EQ(e2e::read_text(run.dir() / "out" / e2e::run_record), record);

    // A folder holding parameter files of its own keeps them.
    fs::create_directory(run.dir() / "other");
    // The stream is a temporary and closes at the end of the statement, so the text is in the file
    // before the program starts.
    std::ofstream(run.dir() / "other" / "input_numerical.txt") << "mine\n";
    const Result other = run.run_with({"--out", "other"});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.error.find("input_numerical.txt"), std::string::npos) << other.error;
    EXPECT_EQ(e2e::read_text(run.dir() / "other" / "input_numerical.txt"), "mine\n");

    // The output folder may be RUN_DIR itself: its parameter files are the case.
    RunFolder same;
    same.write_inputs(Settings{});
    // Here the parameter files found in the output folder are the very ones being read, so they
    // must not be taken for those of another case.
    ASSERT_EQ(same.run_with({"--out", ".", "."}).status, 0);
    EXPECT_EQ(same.result_files(), complete_run_files());
    expect_inputs_of(same, Settings{});
}

TEST(OutFolder, IsRunDirWhenNotGiven)
{
    RunFolder run;
    const fs::path case_dir = run.dir() / "case";
    fs::create_directory(case_dir);
    const Settings s;
    // The case is written by hand into a subfolder, so that RUN_DIR differs from the working
    // directory and a table written to the wrong one shows up.
    std::ofstream(case_dir / "input_species.txt") << e2e::species_text(s);
    std::ofstream(case_dir / "input_numerical.txt") << e2e::numerical_text(s);
    std::ofstream(case_dir / "input_reaction.txt") << e2e::reaction_text(s);
    std::ofstream(case_dir / "input_dataTools.txt") << e2e::switches_text(s);
    const Result result = run.run_with({"case"});
    ASSERT_EQ(result.status, 0) << result.error;
    // Nothing may appear in the working directory beside the case folder.
    EXPECT_EQ(run.result_files(), std::set<std::string>{"case"});
    EXPECT_EQ(files_in(case_dir), complete_case_files());
    const std::string record = e2e::read_text(case_dir / e2e::run_record);
    // The record holds absolute paths with symbolic links resolved; the temporary folder may
    // itself be reached through a link, so the expected path is resolved too.
    const std::string folder = fs::canonical(case_dir).string();
    EXPECT_NE(record.find("\"run_dir\": \"" + folder + "\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"out_dir\": \"" + folder + "\""), std::string::npos) << record;
}

// ---------------------------------------------------------------------------
// --auto-dt runs a case whose first step is unstable with the step the check
// names; a step that turns unstable later still stops the run.

std::string named_step(const std::string& message)
{
    // Takes the first number after "<=" and returns its text, not a double, so that a test can
    // pass it back with --set and look for the same digits in run.json. A message with "<=
    // 2.5e-06" gives "2.5e-06"; one without a bound gives an empty string.
    std::smatch match;
    if (!std::regex_search(message, match, std::regex(R"(<=\s*([-+]?[0-9.]+(?:[eE][-+]?[0-9]+)?))"))) {
        return "";
    }
    return match[1].str();
}

// Threads whose stacks do not fit under the address-space limit cannot be
// started: the run says so before any table, and run.json records a cap of
// --threads when there is one.
TEST(Threads, ThatCannotStartAreReportedAsSuch)
{
#ifdef GRADBIND_SANITIZED
    GTEST_SKIP() << "an address-space limit leaves no room for the sanitizers";
#endif
    RunFolder run;
    run.write_inputs(Settings());
    // ulimit -v counts in KiB, so the limit is about 1 GB. With the usual Linux stack of 8 MiB,
    // 1000 threads would ask for about 8 GB of address space.
    const e2e::Result result = run.run_with({"--threads", "1000"}, "ulimit -v 1000000;");
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(e2e::line_count(result.error), 1u) << result.error;
    // rfind with position 0 tests only the start of the string; the system's reason that follows
    // is left open.
    EXPECT_EQ(result.error.rfind("gradbind: cannot start the threads of the run: ", 0), 0u)
        << result.error;
    EXPECT_TRUE(run.result_files().empty());

    Settings two_states;
    // With tf equal to dt the run has two states, t = 0 and t = dt.
    two_states.tf = two_states.dt;  // too few states to start the threads
    RunFolder capped;
    capped.write_inputs(two_states);
    EXPECT_EQ(capped.run_with({"--threads", "5000"}).status, 0);
    const std::string record = capped.text(e2e::run_record);
    // The record keeps both numbers, the 1024 after the cap and the 5000 asked for.
    EXPECT_NE(record.find("\"threads\": 1024,"), std::string::npos) << record;
    EXPECT_NE(record.find("\"threads_requested\": 5000,"), std::string::npos) << record;
}

// --threads N is what a run may use: a run whose states have too little
// work for a second thread takes one, and run.json says that it capped N.
TEST(Threads, NoMoreThanTheWorkOfAStateKeepsBusy)
{
    RunFolder run;
    run.write_inputs(Settings());
    // The second argument is placed before the command, so the variable is set for this run only.
    ASSERT_EQ(run.run_with({"--threads", "8"}, "GRADBIND_EXACT_THREADS=0").status, 0);
    const std::string record = run.text(e2e::run_record);
    EXPECT_NE(record.find("\"threads\": 1,"), std::string::npos) << record;
    EXPECT_NE(record.find("\"threads_requested\": 8,"), std::string::npos) << record;
}

TEST(AutoDt, RunsWithTheStepTheCheckNames)
{
    // The one-reaction example with kd = 0.01: free P and L far above kd.
    RunFolder run;
    run.copy_inputs_from(std::string(GRADBIND_EXAMPLES) + "/one_reaction");
    // With the requested step of 4e-06 this tf is 50 steps, which keeps the runs short even at a
    // smaller step.
    const std::vector<std::string> strong = {"--set", "kd(1)=0.01", "--set", "tf=0.0002"};
    const Result stopped = run.run_with(strong);
    EXPECT_EQ(stopped.status, 1);
    // Also needed for what follows: the next run uses the same folder and would be refused if this
    // one had left results.
    EXPECT_TRUE(run.result_files().empty());
    const std::string step = named_step(stopped.error);
    // Without a step the checks on the record and the last run would compare nothing useful, so
    // the test ends here.
    ASSERT_FALSE(step.empty()) << stopped.error;

    std::vector<std::string> automatic = strong;
    automatic.push_back("--auto-dt");
    const Result result = run.run_with(automatic);
    ASSERT_EQ(result.status, 0) << result.error;
    // The run succeeds, yet the change of step is announced on standard error, in exactly one
    // line.
    EXPECT_TRUE(std::regex_match(result.error,
                                 std::regex("gradbind: note: dt = [^ ]+ is used, not the requested "
                                            "4e-06 [^\n]*\\(--auto-dt\\); nt = [0-9]+ states\n")))
        << result.error;
    const std::string record = run.text(e2e::run_record);
    EXPECT_NE(record.find("\"dt_source\": \"auto-dt\""), std::string::npos) << record;
    // The comma closes the number, so a longer one that begins with the same digits does not
    // match.
    EXPECT_NE(record.find("\"dt\": " + step + ","), std::string::npos) << record;

    // The same step requested in the file gives the same tables.
    RunFolder requested;
    requested.copy_inputs_from(std::string(GRADBIND_EXAMPLES) + "/one_reaction");
    // Feeding the named step back as an ordinary request shows that the message, the record and
    // the step really taken agree.
    ASSERT_EQ(requested.run_with({"--set", "kd(1)=0.01", "--set", "tf=0.0002", "--set", "dt=" + step}).status, 0);
    ASSERT_EQ(run.result_files(), requested.result_files());
    for (const std::string& name : requested.table_files()) {
        EXPECT_EQ(run.text(name), requested.text(name)) << name;
    }
}

// --auto-dt settles the step at the start of the run; it does not adapt it when the solution
// changes afterwards.
TEST(AutoDt, StillStopsAStepThatTurnsUnstableLater)
{
    // Stable at the start, unstable once diffusion mixes P and L.
    const Settings s = e2e::strong_binding_after_mixing();
    RunFolder run;
    run.write_inputs(s);
    const Result result = run.run_with({"--auto-dt"});
    EXPECT_EQ(result.status, 1);
    // The pattern needs a nonzero digit after the zeros: "t = 0.0012" matches, while "t = 0," from
    // the check of the first step does not. This tells a later stop from a refusal at the start.
    EXPECT_TRUE(std::regex_search(result.error, std::regex("unstable at t = 0\\.0*[1-9]"))) << result.error;
    // The stopped run still leaves a record, and it says "limited" although --auto-dt was given;
    // the test above gets "auto-dt".
    EXPECT_NE(run.text(e2e::run_record).find("\"dt_source\": \"limited\""), std::string::npos);
}

}  // namespace
