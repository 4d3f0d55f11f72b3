// End-to-end runs that do not end normally: a state that turns non-finite, a
// state whose transport has no finite effective diffusivity, an interruption
// by a signal, and a complete run whose values are too wide for their field.
// Each says so on standard error in one line; a stop leaves whole lines in
// every table written before it. Also the faults around the run: a write that
// fails, a signal during the end-of-run tables, links in the output folder.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cmath>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dataset_reader.hpp"
#include "e2e_support.hpp"

namespace {

using e2e::RunFolder;
using e2e::Settings;
using e2e::Table;

namespace fs = std::filesystem;

// The JSON value of `key` in the run record as text: a number, a string in
// quotes or a whole array.
std::string record_value(const RunFolder& run, const std::string& key)
{
    const std::string text = run.text("run.json");
    std::smatch match;
    const std::regex field("\"" + key + "\": (\\[[^\\]]*\\]|[^,\n]*)");
    return std::regex_search(text, match, field) ? match[1].str() : "";
}

// The strings of a JSON array of strings.
std::set<std::string> strings_of(const std::string& array)
{
    std::set<std::string> names;
    const std::regex name("\"([^\"]*)\"");
    for (std::sregex_iterator m(array.begin(), array.end(), name), end; m != end; ++m) {
        names.insert((*m)[1].str());
    }
    return names;
}

double number_after(const std::string& text, const std::string& pattern)
{
    std::smatch match;
    const std::regex number(pattern + R"(\s*([-+]?[0-9.]+(?:[eE][-+]?[0-9]+)?))");
    if (!std::regex_search(text, match, number)) return std::nan("");
    return std::stod(match[1].str());
}

// Every table present holds whole lines of its format; time series written
// with ts_out = 1 hold exactly `states` lines, the profiles `profile_lines`
// (those of the last state a signal stopped at; none after a failure).
// Returns how many tables exist.
std::size_t expect_whole_lines(const RunFolder& run, std::size_t states,
                               std::size_t profile_lines = 0)
{
    std::size_t present = 0;
    for (const Table& table : e2e::catalogue(1)) {
        if (!run.exists(table.name)) continue;
        ++present;
        SCOPED_TRACE(table.name);
        const std::string text = run.text(table.name);
        if (!text.empty()) {
            EXPECT_EQ(text.back(), '\n');
        }
        const std::vector<std::string> lines = e2e::split_lines(text);
        for (const std::string& line : lines) EXPECT_EQ(line.size(), table.width) << line;
        if (table.series) {
            EXPECT_EQ(lines.size(), states);
        } else {
            EXPECT_EQ(lines.size(), profile_lines);
        }
    }
    return present;
}

// ---------------------------------------------------------------------------
// A coarse grid with a sharp step of total L: the second-order zero-gradient
// end value drives total P negative at x = 0 and free P turns NaN in the
// fifth state. dt is the diffusion limit (dx^2 / 6) / 1.0 with dx = 1/6.

Settings diverging()
{
    Settings s;
    s.cq_init = "3.0 4.0";
    s.dc = "0.2 0.3 1.0";
    s.channel = "4 4 5";
    s.midpoint_x = "0.5 0.5 0.5 0.5 0.65 0.5";
    s.sigma = "0.1 0.1 0.1 0.2 0.01 0.1";
    s.l = "6";
    s.tf = "0.2";
    s.dt = "1.0";
    s.ts_out = "1";
    s.constants = "1.0 0.5 0.1";
    return s;
}

TEST(NonFiniteState, StopsAtTheFirstNonFiniteStateNamingWhereAndWhat)
{
    RunFolder run;
    run.write_inputs(diverging());
    const e2e::Result result = run.run();
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(e2e::line_count(result.error), 1u) << result.error;
    const std::string& message = result.error;
    const double dt = (0.16666666666666666 * ((1.0 / 6.0) * (1.0 / 6.0))) / 1.0;
    const double t = number_after(message, R"(\bt\s*=)");
    const double x = number_after(message, R"(\bx\s*=)");
    EXPECT_NEAR(t, 4.0 * dt, 1e-15) << message;
    EXPECT_EQ(x, 0.0) << message;
    EXPECT_NE(message.find("free P is NaN"), std::string::npos) << message;
    for (const char* advice : {"(l)", "(sigma)", "dt"}) {
        EXPECT_NE(message.find(advice), std::string::npos) << advice << ": " << message;
    }
    // The series hold the four finite states before it, in whole lines.
    EXPECT_EQ(expect_whole_lines(run, 4), 26u);

    // Ending the same run at the state before: every state is finite, and the
    // run completes.
    Settings before = diverging();
    before.tf = std::to_string(3.5 * dt);
    RunFolder shorter;
    shorter.write_inputs(before);
    const e2e::Result complete = shorter.run();
    EXPECT_EQ(complete.status, 0) << complete.error;
    for (const char* name : {"Pt.txt", "Lt.txt", "P.txt", "L.txt", "PL.txt"}) {
        for (double value : e2e::column_of(shorter.lines(name), 1)) {
            EXPECT_TRUE(std::isfinite(value)) << name;
        }
    }
}

// Totals of 1e16 lose the precision of the initial equilibrium: the state
// is not finite before any step, and the message does not blame one.
TEST(NonFiniteState, AtTimeZeroBlamesTheInitialEquilibrium)
{
    RunFolder run;
    run.copy_inputs_from(std::string(GRADBIND_EXAMPLES) + "/one_reaction");
    const e2e::Result result = run.run_with({"--set", "cq_init=1e16,1e16"});
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(e2e::line_count(result.error), 1u) << result.error;
    EXPECT_EQ(result.error.rfind("gradbind: the state is no longer finite at t = 0, ", 0), 0u)
        << result.error;
    EXPECT_NE(result.error.find("initial totals lost its precision"), std::string::npos)
        << result.error;
    EXPECT_EQ(result.error.find("step"), std::string::npos) << result.error;
    EXPECT_TRUE(run.table_files().empty());
}

// A finite state whose local transport matrix has no finite eigenvalue: no
// time step is stable, and the message offers none.
TEST(NonFiniteEigenvalue, StopsSayingNoStableStepExists)
{
    Settings s;
    s.cq_init = "4.31251 0.384997";
    s.dc = "0.595914 1.49692 0.59457";
    s.channel = "4 1 3";
    s.midpoint_x = "0.256435 0.704832 0.501643 0.323247 0.753822 0.505592";
    s.sigma = "0.1 0.2 0.1 0.01 0.02 0.1";
    s.l = "30";
    s.tf = "0.1";
    s.dt = "1.0";
    s.ts_out = "1";
    s.constants = "1.0 0.5 0.1";
    RunFolder run;
    run.write_inputs(s);
    const e2e::Result result = run.run();
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(e2e::line_count(result.error), 1u) << result.error;
    const std::string& message = result.error;
    EXPECT_NE(message.find("no stable time step exists"), std::string::npos) << message;
    EXPECT_EQ(message.find("<="), std::string::npos) << message;
    const double t = number_after(message, R"(\bt\s*=)");
    const double x = number_after(message, R"(\bx\s*=)");
    ASSERT_FALSE(std::isnan(t)) << message;
    EXPECT_NEAR(x * 30.0, std::round(x * 30.0), 1e-9) << message;
    // The state named is the last one written.
    const double dt = (0.16666666666666666 * ((1.0 / 30.0) * (1.0 / 30.0))) / 1.49692;
    const std::size_t states = static_cast<std::size_t>(std::llround(t / dt)) + 1;
    EXPECT_GT(states, 1u);
    EXPECT_EQ(expect_whole_lines(run, states), 26u);
}

// ---------------------------------------------------------------------------
// Totals of 20000: many values do not fit their field. The run completes and
// counts them in one warning line.

std::size_t asterisk_fields(const std::string& text)
{
    std::size_t fields = 0;
    for (std::size_t at = text.find('*'); at != std::string::npos; at = text.find('*', at)) {
        ++fields;
        at = text.find_first_not_of('*', at);
    }
    return fields;
}

TEST(ValuesTooWide, CompleteTheRunWithOneWarningThatCountsThem)
{
    Settings s;
    s.cq_init = "20000.0 20000.0";
    s.dt = "2.0e-6";  // strong binding: stable below 2.08e-6
    s.tf = "2.0e-5";
    RunFolder run;
    run.write_inputs(s);
    const e2e::Result result = run.run();
    ASSERT_EQ(result.status, 0) << result.error;
    ASSERT_EQ(e2e::line_count(result.error), 1u) << result.error;

    std::size_t values = 0, tables = 0;
    std::string first;
    for (const Table& table : e2e::catalogue(1)) {
        const std::size_t here = asterisk_fields(run.text(table.name));
        values += here;
        if (here > 0 && tables++ == 0) first = table.name;
    }
    ASSERT_GT(values, 0u);
    const std::string& message = result.error;
    EXPECT_EQ(message.rfind("gradbind: warning: " + std::to_string(values) + " values", 0), 0u)
        << message;
    EXPECT_NE(message.find("in " + std::to_string(tables) + " tables (" + first),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("dimensionless"), std::string::npos) << message;
    EXPECT_NE(message.find("dissociation constant"), std::string::npos) << message;
}

// ---------------------------------------------------------------------------
// SIGINT once the first table exists: the run finishes its step, stops with
// status 130 and one line naming the last state, and every table holds whole
// lines of exactly the states up to it.

TEST(Interruption, StopsBetweenStepsWithWholeLines)
{
    Settings s;
    s.l = "200";
    // Millions of steps, far longer than the test waits, but fewer than 10^9
    // point-steps: no note on a long run comes before the stop's line.
    s.tf = "20.0";
    s.ts_out = "1";
    RunFolder run;
    run.write_inputs(s);
    const pid_t pid = run.start();
    run.wait_for("P_mass.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGINT);
    const e2e::Result result = run.finish(pid);

    EXPECT_EQ(result.status, 128 + SIGINT) << result.error;
    ASSERT_EQ(e2e::line_count(result.error), 1u) << result.error;
    const std::string& message = result.error;
    EXPECT_EQ(message.rfind("gradbind: interrupted by SIGINT at t = ", 0), 0u) << message;
    const double states = number_after(message, R"(states up to n\s*=)");
    ASSERT_FALSE(std::isnan(states)) << message;
    EXPECT_GE(states, 1.0);
    const double t = number_after(message, R"(\bt\s*=)");
    const double dt = (0.16666666666666666 * (0.005 * 0.005)) / 1.0;
    EXPECT_NEAR(t, dt * (states - 1.0), 1e-12) << message;
    // The profiles are those of the state the run stopped at, on 201 points.
    EXPECT_EQ(expect_whole_lines(run, static_cast<std::size_t>(states), 201), 26u);
}

// ---------------------------------------------------------------------------
// A file-size limit (ulimit -f, which the run meets as EFBIG) stops the run:
// while the states are written, every table goes back to the last state all
// of them hold, in whole lines, and run.json names that state; during the
// end-of-run tables the states stay whole and the cut tables are named.

struct WriteLimitCase {
    const char* name;
    const char* limit;    // ulimit -f, in KiB
    std::string l, tf;
    bool series_with_profiles;  // dualpotl, energydiss and chemenergy on
    const char* failing;  // the table that meets the limit
    bool at_the_end;      // after the last state
};

void PrintTo(const WriteLimitCase& c, std::ostream* out) { *out << c.name; }

class WriteLimit : public ::testing::TestWithParam<WriteLimitCase> {};

TEST_P(WriteLimit, LeavesEveryTableAtOneWholeState)
{
    const WriteLimitCase& c = GetParam();
    Settings s;
    s.l = c.l;
    s.tf = c.tf;
    s.ts_out = "1";
    if (!c.series_with_profiles) s.switches[4] = "0 0 0";
    RunFolder run;
    run.write_inputs(s);
    const e2e::Result result = run.run(std::string("ulimit -f ") + c.limit + ";");

    EXPECT_EQ(result.status, 1) << result.error;
    ASSERT_EQ(e2e::line_count(result.error), 1u) << result.error;
    const std::string& message = result.error;
    EXPECT_EQ(message.rfind(std::string("gradbind: ") + c.failing +
                                ": cannot write the result file: File too large; the tables "
                                "hold the states up to n = ",
                            0),
              0u)
        << message;
    const double held = number_after(message, R"(states up to n\s*=)");
    const double nt = number_after(message, R"(states up to n\s*=\s*[0-9]+ of)");
    ASSERT_GE(held, 1.0) << message;
    EXPECT_EQ(record_value(run, "status"), "\"stopped\"");
    EXPECT_EQ(record_value(run, "state"), std::to_string(static_cast<int>(held)));
    EXPECT_EQ(held == nt, c.at_the_end) << message;
    const std::set<std::string> missing = strings_of(record_value(run, "missing_tables"));
    EXPECT_EQ(missing.count(c.failing), c.at_the_end ? 1u : 0u);
    EXPECT_GE(expect_whole_lines(run, static_cast<std::size_t>(held)), c.at_the_end ? 8u : 26u);
    for (const auto& entry : fs::directory_iterator(run.dir())) {
        EXPECT_EQ(entry.path().filename().string().rfind("run.json.tmp", 0), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteLimit,
                         ::testing::Values(
                             // About 2400 states: the rows of the 54-character
                             // tables reach the limit first.
                             WriteLimitCase{"DuringTheStates", "40", "200", "0.01", true,
                                            "P_mass.txt", false},
                             // 48 states on 2000 intervals: the first profile
                             // of the end of the run is 104 kB.
                             WriteLimitCase{"DuringTheEndOfRunTables", "60", "2000", "2e-6", false,
                                            "P.txt", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// SIGTERM while the end-of-run profiles of a large grid are written: the
// tables already begun are finished, the others are not written and are
// named in run.json, and the run ends as an interruption does.

TEST(Interruption, DuringTheEndOfRunTablesLeavesTheRestUnwritten)
{
    Settings s;
    s.l = "100000";
    s.tf = "0";  // the initial state only: the end-of-run tables are all there is
    s.switches[0] = "1 0 1";  // finalconc and grad, no mass series
    s.switches[4] = "0 0 0";
    s.switches[6] = "0";
    RunFolder run;
    run.write_inputs(s);
    const pid_t pid = run.start();
    run.wait_for("P.txt", std::chrono::seconds(60));
    ::kill(pid, SIGTERM);
    const e2e::Result result = run.finish(pid);

    EXPECT_EQ(result.status, 128 + SIGTERM) << result.error;
    ASSERT_EQ(e2e::line_count(result.error), 1u) << result.error;
    EXPECT_NE(result.error.find("interrupted by SIGTERM"), std::string::npos) << result.error;
    EXPECT_EQ(record_value(run, "status"), "\"interrupted\"");
    const std::set<std::string> missing = strings_of(record_value(run, "missing_tables"));
    EXPECT_FALSE(missing.empty());
    std::smatch first;
    ASSERT_TRUE(std::regex_search(result.error, first,
                                  std::regex("; the end-of-run tables from (\\S+) on are not written\n$")))
        << result.error;
    EXPECT_EQ(missing.count(first[1].str()), 1u) << result.error;
    // Every table of the run is either whole or named as missing.
    for (const Table& table : e2e::catalogue(1)) {
        if (table.series) continue;
        SCOPED_TRACE(table.name);
        if (!run.exists(table.name)) continue;
        EXPECT_EQ(missing.count(table.name), 0u);
        EXPECT_EQ(run.lines(table.name).size(), 100001u);
    }
    for (const std::string& name : missing) EXPECT_FALSE(run.exists(name)) << name;
    EXPECT_TRUE(run.exists("Pt_flux.txt") || missing.count("Pt_flux.txt") == 1);
}

// ---------------------------------------------------------------------------
// Links in the output folder are never written through: a link where a
// temporary of the run record once was is passed over, and a run record
// replaced by a link during the run stops it with one line.

TEST(RunRecord, IsNeverWrittenThroughALink)
{
    RunFolder run;
    run.write_inputs(Settings());
    run.write("victim.txt", "victim\n");
    fs::create_directory(run.dir() / "out");
    fs::create_symlink("../victim.txt", run.dir() / "out" / "run.json.tmp");
    const e2e::Result passed_over = run.run_with({"--out", "out"});
    EXPECT_EQ(passed_over.status, 0) << passed_over.error;
    EXPECT_EQ(passed_over.error, "");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run.dir() / "out" / "run.json")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(run.dir() / "out" / "run.json.tmp")));

    Settings long_run;
    long_run.tf = "100.0";  // far longer than the test waits
    RunFolder swapped;
    swapped.write_inputs(long_run);
    swapped.write("victim.txt", "victim\n");
    const auto swap_record = [](const RunFolder& folder) {
        folder.wait_for("run.json");
        fs::create_symlink("victim.txt", folder.dir() / "link");
        fs::rename(folder.dir() / "link", folder.dir() / "run.json");
    };
    const pid_t pid = swapped.start();
    swap_record(swapped);
    const e2e::Result refused = swapped.finish(pid);
    EXPECT_EQ(refused.status, 1) << refused.error;
    ASSERT_EQ(e2e::line_count(refused.error), 1u) << refused.error;
    EXPECT_EQ(refused.error.rfind("gradbind: run.json: ", 0), 0u) << refused.error;

    // Interrupted well before the record's first rewrite (a second after it
    // was created): the stop and the refused record share one line.
    RunFolder interrupted;
    interrupted.write_inputs(long_run);
    interrupted.write("victim.txt", "victim\n");
    const pid_t stopped = interrupted.start();
    swap_record(interrupted);
    ::kill(stopped, SIGINT);
    const e2e::Result both = interrupted.finish(stopped);
    EXPECT_EQ(both.status, 128 + SIGINT) << both.error;
    ASSERT_EQ(e2e::line_count(both.error), 1u) << both.error;
    EXPECT_EQ(both.error.rfind("gradbind: interrupted by SIGINT", 0), 0u) << both.error;
    EXPECT_NE(both.error.find("; run.json: the run record is no longer"), std::string::npos)
        << both.error;

    for (const RunFolder* folder : {&run, &swapped, &interrupted}) {
        EXPECT_EQ(folder->text("victim.txt"), "victim\n");
        for (const auto& entry : fs::recursive_directory_iterator(folder->dir())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "run.json.tmp" || name.rfind("run.json.tmp", 0) != 0) << name;
        }
    }
}

// ---------------------------------------------------------------------------
// Checkpoints and --resume: a run stopped anywhere (SIGKILL included) and
// resumed, on other threads, any number of times, ends with the bytes of a
// run never stopped, and run.json with its counts and balance; a bdf run
// within its tolerances. A checkpoint that cannot be trusted is refused
// before anything in the folder changes.

// Some 24000 states of one reaction written at every state: long enough to
// be stopped.
Settings checkpointed_run()
{
    Settings s;
    s.l = "200";
    s.tf = "0.1";
    s.ts_out = "1";
    return s;
}

// 40000 states of two reactions on a coarse, wide grid: the equilibrium
// fails at the ends in its first states (counted in run.json) and the
// dissipated energies are too wide for their field in every state.
Settings two_reaction_run()
{
    Settings s = Settings::two_reactions();
    s.width = "2.0";
    s.tf = "4.0";
    s.ts_out = "1";
    return s;
}

// 20000 states sampled every 1e-4 by the implicit integrator.
Settings bdf_run()
{
    Settings s = checkpointed_run();
    s.tf = "2.0";
    return s;
}

// Strong binding on the grid of checkpointed_run: the explicit step is
// unstable at the diffusion limit and runs at the step --auto-dt takes.
Settings auto_dt_run()
{
    Settings s = e2e::strong_binding();
    s.l = "200";
    s.tf = "0.01";
    s.ts_out = "1";
    return s;
}

bool needs(const std::vector<std::string>& options, const char* option)
{
    return std::find(options.begin(), options.end(), option) != options.end();
}

// Why a test of these options cannot run here, or "".
std::string missing_library(const std::vector<std::string>& options)
{
    if ((needs(options, "--netcdf") || needs(options, "--snapshot-interval")) &&
        e2e::built_without({"--netcdf"}, "netCDF-C")) {
        return "built without netCDF-C";
    }
    if (needs(options, "--integrator") && e2e::built_without({"--integrator", "bdf"}, "SUNDIALS")) {
        return "built without SUNDIALS CVODE";
    }
    return "";
}

// Every value of every variable of run.nc, without the attributes that
// name the run.
std::string dataset_values(const RunFolder& run)
{
    const e2e::Dataset dataset(run.dir() / "run.nc");
    return dataset.opened() ? dataset.all_values() : "run.nc: " + dataset.error();
}

// Every file of the folder but the run record, which names the runs, with
// run.nc as its values.
std::map<std::string, std::string> results_of(const RunFolder& run)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(run.dir())) {
        const std::string name = entry.path().filename().string();
        if (name == "run.nc") {
            files[name] = dataset_values(run);
        } else if (name != "run.json") {
            files[name] = run.text(name);
        }
    }
    return files;
}

// The entries of the run record, each as its text, by key.
std::map<std::string, std::string> record_entries(const RunFolder& run)
{
    std::map<std::string, std::string> entries;
    std::string key;
    for (const std::string& line : e2e::split_lines(run.text("run.json"))) {
        if (line.rfind("  \"", 0) == 0) {
            key = line.substr(3, line.find('"', 3) - 3);
        }
        if (!key.empty()) entries[key] += line + "\n";
    }
    return entries;
}

// What a stop and a resume rightly change in the run record: the command
// line, folders and times of the run, its threads and its resumes.
const std::set<std::string> naming_the_run = {
    "command_line", "run_dir", "out_dir", "start_utc", "end_utc", "threads",
    "threads_requested", "resumes", "wall_seconds", "cpu_seconds"};

// The run record of a resumed run is that of the run never stopped but for
// `naming_the_run` and `also_differing`: its state, tables, counts of
// asterisks and equilibrium faults, energy balance and its sample, ...
void expect_same_record(const RunFolder& expected, const RunFolder& run,
                        const std::set<std::string>& also_differing = {})
{
    const std::map<std::string, std::string> want = record_entries(expected), got = record_entries(run);
    EXPECT_EQ(want.size(), got.size());
    EXPECT_GT(want.size(), naming_the_run.size());
    for (const auto& [key, text] : want) {
        if (naming_the_run.count(key) > 0 || also_differing.count(key) > 0) continue;
        const auto other = got.find(key);
        ASSERT_NE(other, got.end()) << key;
        EXPECT_EQ(other->second, text) << "run.json: " << key;
    }
}

void expect_same_results(const RunFolder& expected, const RunFolder& run)
{
    const std::map<std::string, std::string> want = results_of(expected), got = results_of(run);
    EXPECT_EQ(got.size(), want.size());
    for (const auto& [name, text] : want) {
        const auto other = got.find(name);
        ASSERT_NE(other, got.end()) << name;
        EXPECT_TRUE(other->second == text) << name << " differs";
    }
    expect_same_record(expected, run);
}

// The numbers of a text (a table, or an entry of the run record).
std::vector<double> numbers_of(const std::string& text)
{
    std::vector<double> numbers;
    const std::regex number(R"([-+]?[0-9]+\.?[0-9]*(?:[eE][-+]?[0-9]+)?)");
    for (std::sregex_iterator m(text.begin(), text.end(), number), end; m != end; ++m) {
        numbers.push_back(std::stod(m->str()));
    }
    return numbers;
}

// The largest difference of two lists of numbers relative to the largest
// magnitude of the first, or to 1 when that is smaller (a potential of a
// well-mixed state is near zero everywhere); 1 when they differ in length
// or in where a field held no number.
double largest_difference(const std::vector<double>& expected, const std::vector<double>& got)
{
    if (expected.size() != got.size()) return 1.0;
    double largest = 0.0, difference = 0.0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (std::isnan(expected[k]) || std::isnan(got[k])) {
            if (std::isnan(expected[k]) != std::isnan(got[k])) return 1.0;
            continue;
        }
        largest = std::max(largest, std::fabs(expected[k]));
        difference = std::max(difference, std::fabs(expected[k] - got[k]));
    }
    return difference / std::max(largest, 1.0);
}

// A resumed bdf run starts the integrator afresh from the checkpointed
// state, so its values agree with those of a run never stopped within its
// tolerances, not to the last bit: every table has the same lines with the
// same t or x; the values of the series and the energy balance with its
// sample differ by less than 10 rtol of their largest (measured: up to
// 1.2 rtol, in the shift of total P), those of the final profiles by less
// than 100 rtol (measured: up to 14 rtol, in the gradients and forces);
// the rest of the record is the same but for the integrator's counters,
// which count the last run.
void expect_close_results(const RunFolder& expected, const RunFolder& run, double rtol)
{
    const std::map<std::string, std::string> want = results_of(expected), got = results_of(run);
    EXPECT_EQ(got.size(), want.size());
    std::set<std::string> series;
    for (const Table& table : e2e::catalogue(2)) {
        if (table.series) series.insert(table.name);
    }
    for (const auto& [name, text] : want) {
        SCOPED_TRACE(name);
        const auto other = got.find(name);
        ASSERT_NE(other, got.end());
        if (name.rfind("input_", 0) == 0) {
            EXPECT_EQ(other->second, text);
            continue;
        }
        const std::vector<std::string> lines = e2e::split_lines(text);
        const std::vector<std::string> other_lines = e2e::split_lines(other->second);
        ASSERT_EQ(other_lines.size(), lines.size());
        EXPECT_EQ(e2e::column_of(other_lines, 0), e2e::column_of(lines, 0));
        EXPECT_LT(largest_difference(e2e::column_of(lines, 1), e2e::column_of(other_lines, 1)),
                  series.count(name) > 0 ? 10.0 * rtol : 100.0 * rtol);
    }
    expect_same_record(expected, run, {"integrator", "energy_balance"});
    const std::string balance = record_entries(expected)["energy_balance"];
    const std::string other_balance = record_entries(run)["energy_balance"];
    EXPECT_LT(largest_difference(numbers_of(balance), numbers_of(other_balance)), 10.0 * rtol)
        << other_balance.substr(0, 200);
    const std::string integrator = record_entries(expected)["integrator"];
    const std::string other_integrator = record_entries(run)["integrator"];
    EXPECT_EQ(other_integrator.substr(0, other_integrator.find("\"steps\"")),
              integrator.substr(0, integrator.find("\"steps\"")));
}

// A stop of a run or of a resume, at a place fixed in advance: the run is
// held (SIGSTOP) once its tables hold at least `after_state` states, then
// let go on until it has written a checkpoint, twice, and SIGKILL ends it
// held or, `beyond`, once the tables hold states past the second
// checkpoint. Each time it goes on it has been held for the checkpoint
// interval, so the checkpoint is due at once (within a few states): the
// run cannot end before the stop, however slowly the test is scheduled.
// The checkpoint it resumes from is of a state past `after_state`, which
// the record's `resumes` confirm.
struct Stop {
    int after_state;
    bool beyond = false;  // the tables hold states the checkpoint does not
};

std::string describe(const Stop& stop)
{
    return "killed after the second checkpoint past state " + std::to_string(stop.after_state) +
           (stop.beyond ? ", with later states written" : "");
}

constexpr double checkpoint_seconds = 0.05;

// Lets a held run go on until `done` (or it ends, or a minute passes) and
// holds it again; false when it ended.
template <class Condition>
bool go_on_until(pid_t pid, Condition done)
{
    ::kill(pid, SIGCONT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && !e2e::ended(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(pid, SIGSTOP);
    return !e2e::ended(pid);
}

void stop_as(const RunFolder& run, const std::vector<std::string>& arguments, const Stop& stop)
{
    // Each checkpoint is a new file renamed over the last one.
    const auto identity = [&run] {
        struct stat status {};
        return ::stat((run.dir() / "checkpoint.bin").c_str(), &status) == 0 ? status.st_ino : 0;
    };
    std::vector<std::string> with_interval = arguments;
    with_interval.insert(with_interval.end(), {"--checkpoint-interval", std::to_string(checkpoint_seconds),
                                               "--no-progress"});
    const pid_t pid = run.start(with_interval);
    const auto ended_early = [&run, pid] { return "the run ended before it could be stopped: " + run.finish(pid).error; };
    ASSERT_TRUE(e2e::hold_at(run, pid, stop.after_state)) << ended_early();
    for (int checkpoint = 0; checkpoint < 2; ++checkpoint) {
        const ino_t seen = identity();
        std::this_thread::sleep_for(std::chrono::duration<double>(checkpoint_seconds));
        ASSERT_TRUE(go_on_until(pid, [&] { return identity() != seen; })) << ended_early();
    }
    if (stop.beyond) {
        const long checkpointed = e2e::states_on_disk(run);
        ASSERT_TRUE(go_on_until(pid, [&] { return e2e::states_on_disk(run) > checkpointed; })) << ended_early();
    }
    ::kill(pid, SIGKILL);
    const e2e::Result killed = run.finish(pid);
    ASSERT_EQ(killed.status, -1) << "the run ended before it could be stopped: " << killed.error;
    ASSERT_TRUE(run.exists("checkpoint.bin"));
}

// The states the resumes of a run went on from.
std::vector<int> resumed_from(const RunFolder& run)
{
    std::vector<int> states;
    const std::string resumes = record_value(run, "resumes");
    const std::regex from(R"("from_state": ([0-9]+))");
    for (std::sregex_iterator m(resumes.begin(), resumes.end(), from), end; m != end; ++m) {
        states.push_back(std::stoi((*m)[1].str()));
    }
    return states;
}

struct KilledCase {
    const char* name;
    Settings (*settings)();
    int threads;                       // of the run; its resumes alternate with another count
    std::vector<std::string> options;  // of the run, which the resumes take from its checkpoint
    std::vector<Stop> stops;           // one resume after each
    double rtol = 0.0;                 // bdf: its tolerance; else the same bytes
    bool counts = false;               // asterisks and equilibrium faults before the first stop
    bool from_earlier_run = false;     // starts from the last state of an earlier run (--initial-state)
};

void PrintTo(const KilledCase& c, std::ostream* out) { *out << c.name; }

class KilledAndResumed : public ::testing::TestWithParam<KilledCase> {};

TEST_P(KilledAndResumed, EndsAsARunNeverStopped)
{
    const KilledCase& c = GetParam();
    const std::string missing = missing_library(c.options);
    if (!missing.empty()) GTEST_SKIP() << missing;
    std::vector<std::string> arguments = {"--threads", "1"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    RunFolder earlier;
    if (c.from_earlier_run) {
        // Its state at t = 0.02, read from its run.nc.
        earlier.write_inputs(c.settings());
        ASSERT_EQ(earlier.run_with({"--set", "tf=0.02", "--netcdf"}).status, 0);
        arguments.insert(arguments.end(), {"--initial-state", earlier.dir().string()});
    }
    RunFolder reference;
    reference.write_inputs(c.settings());
    const e2e::Result done = reference.run_with(arguments);
    ASSERT_EQ(done.status, 0) << done.error;
    if (c.counts) {
        // Counted from the first states on, so the checkpoints carry them.
        EXPECT_NE(record_value(reference, "asterisk_values"), "0");
        EXPECT_NE(record_value(reference, "first_t"), "null");
        const std::vector<double> dt = numbers_of(record_entries(reference)["dt"]);
        ASSERT_EQ(dt.size(), 1u);
        EXPECT_LT(std::stod(record_value(reference, "first_t")), dt[0] * c.stops.front().after_state);
    }

    RunFolder run;
    run.write_inputs(c.settings());
    arguments[1] = std::to_string(c.threads);
    const std::string other = c.threads == 1 ? "4" : "1";
    for (std::size_t k = 0; k < c.stops.size(); ++k) {
        SCOPED_TRACE(describe(c.stops[k]));
        const std::string threads = k % 2 == 0 ? other : std::to_string(c.threads);
        stop_as(run, k == 0 ? arguments : std::vector<std::string>{"--resume", ".", "--threads", threads},
                c.stops[k]);
        if (HasFatalFailure()) return;
    }
    const e2e::Result resumed = run.run_with(
        {"--resume", ".", "--threads", c.stops.size() % 2 == 1 ? other : std::to_string(c.threads)});
    ASSERT_EQ(resumed.status, 0) << resumed.error;
    EXPECT_FALSE(run.exists("checkpoint.bin"));
    const std::vector<int> from = resumed_from(run);
    ASSERT_EQ(from.size(), c.stops.size());
    for (std::size_t k = 0; k < from.size(); ++k) {
        EXPECT_GE(from[k], c.stops[k].after_state) << describe(c.stops[k]);
    }
    if (c.rtol > 0.0) {
        expect_close_results(reference, run, c.rtol);
    } else {
        expect_same_results(reference, run);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledAndResumed,
    ::testing::Values(
        KilledCase{"OneThread", checkpointed_run, 1, {}, {{2000}}},
        KilledCase{"FourThreads", checkpointed_run, 4, {}, {{2000, true}}},
        // Faults and asterisks counted before the checkpoint and after it.
        KilledCase{"TwoReactions", two_reaction_run, 2, {}, {{2000}, {16000, true}}, 0.0, true},
        // run.nc goes on from the rows and snapshots of the checkpoint (past
        // the second multiple of the interval, at states 2401 and 4801),
        // those synced after it are written again.
        KilledCase{"RunNcWithSnapshots", checkpointed_run, 4, {"--snapshot-interval", "0.01"},
                   {{6000, true}, {14000}}},
        KilledCase{"Bdf", bdf_run, 1, {"--integrator", "bdf", "--rtol", "1e-6", "--atol", "1e-10"},
                   {{4000}}, 1e-6},
        // The series interval comes from the checkpoint (a row every 0.0003).
        KilledCase{"SeriesInterval", checkpointed_run, 1, {"--netcdf", "--series-interval", "0.0003"},
                   {{100}}},
        // The initial state the resume keeps (its totals, from which the
        // free energies are measured).
        KilledCase{"InitialState", checkpointed_run, 2, {"--netcdf"}, {{2000, true}}, 0.0, false, true},
        // The step --auto-dt chose, which the resume takes again.
        KilledCase{"AutoDt", auto_dt_run, 1, {"--auto-dt"}, {{2000}}},
        // The ends and the steady state the resume keeps: it stops at the
        // same state (shortly before tf).
        KilledCase{"ReservoirUntilSteady", checkpointed_run, 2,
                   {"--ends", "reservoir", "--until-steady", "0.5", "--netcdf"}, {{2000}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Resume, AfterSigtermAndAKilledResumeEndsWithTheSameBytes)
{
    RunFolder reference;
    reference.write_inputs(checkpointed_run());
    ASSERT_EQ(reference.run_with({"--threads", "1"}).status, 0);

    RunFolder run;
    run.write_inputs(checkpointed_run());
    const pid_t pid = run.start({"--threads", "2"});  // the default interval: no checkpoint before the signal
    // SIGTERM once the first rows of the tables are written.
    ASSERT_TRUE(e2e::hold_at(run, pid, 1));
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    const e2e::Result stopped = run.finish(pid);
    ASSERT_EQ(stopped.status, 128 + SIGTERM) << stopped.error;
    ASSERT_TRUE(run.exists("checkpoint.bin"));
    EXPECT_NE(run.text("dualD_xpos.txt"), "");  // the profiles of the state it stopped at

    const Stop stop{8000, true};
    SCOPED_TRACE(describe(stop));
    stop_as(run, {"--resume", "."}, stop);
    const e2e::Result resumed = run.run_with({"--resume", ".", "--threads", "3"});
    ASSERT_EQ(resumed.status, 0) << resumed.error;
    expect_same_results(reference, run);
    // Two resumes, each from the state of its checkpoint.
    const std::vector<int> from = resumed_from(run);
    ASSERT_EQ(from.size(), 2u);
    EXPECT_GE(from[0], 1);
    EXPECT_GE(from[1], stop.after_state);
}

struct DamageCase {
    const char* name;
    void (*damage)(const RunFolder& run);
    const char* reason;  // in the one line of the refusal
    bool dataset = false;  // the run writes run.nc
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

void flip_byte(const RunFolder& run, const std::string& name, std::size_t offset)
{
    std::string bytes = run.text(name);
    bytes[offset < bytes.size() ? offset : bytes.size() / 2] ^= 0x20;
    run.write(name, bytes);
}

class DamagedCheckpoint : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedCheckpoint, IsRefusedAndLeavesTheFolderAsItWas)
{
    const DamageCase& c = GetParam();
    if (c.dataset && e2e::built_without({"--netcdf"}, "netCDF-C")) GTEST_SKIP() << "built without netCDF-C";
    RunFolder run;
    run.write_inputs(checkpointed_run());
    const pid_t pid = run.start(c.dataset ? std::vector<std::string>{"--threads", "1", "--netcdf"}
                                          : std::vector<std::string>{"--threads", "1"});
    ASSERT_TRUE(e2e::hold_at(run, pid, 1));
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    ASSERT_EQ(run.finish(pid).status, 128 + SIGTERM);
    ASSERT_TRUE(run.exists("checkpoint.bin"));
    c.damage(run);
    const std::map<std::string, std::string> before = results_of(run);
    const std::string record = run.text("run.json");

    const e2e::Result refused = run.run_with({"--resume", "."});
    EXPECT_EQ(refused.status, 1) << refused.error;
    ASSERT_EQ(e2e::line_count(refused.error), 1u) << refused.error;
    EXPECT_NE(refused.error.find(c.reason), std::string::npos) << refused.error;
    EXPECT_TRUE(results_of(run) == before);
    EXPECT_EQ(run.text("run.json"), record);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedCheckpoint,
    ::testing::Values(
        DamageCase{"Missing", [](const RunFolder& r) { fs::remove(r.dir() / "checkpoint.bin"); },
                   "there is no checkpoint"},
        DamageCase{"Truncated",
                   [](const RunFolder& r) { fs::resize_file(r.dir() / "checkpoint.bin", 200); },
                   "truncated"},
        DamageCase{"Damaged", [](const RunFolder& r) { flip_byte(r, "checkpoint.bin", 1u << 30); },
                   "damaged"},
        // The program version follows the magic, the format and its length.
        DamageCase{"OtherVersion", [](const RunFolder& r) { flip_byte(r, "checkpoint.bin", 20); },
                   "written by gradbind"},
        DamageCase{"NotACheckpoint", [](const RunFolder& r) { r.write("checkpoint.bin", "P 1\n"); },
                   "not a checkpoint"},
        DamageCase{"ParameterFileEdited",
                   [](const RunFolder& r) { r.write("input_numerical.txt", r.text("input_numerical.txt") + "\n"); },
                   "parameter files"},
        DamageCase{"TableShortened",
                   [](const RunFolder& r) { fs::resize_file(r.dir() / "Diss_tot.txt", 51); },
                   "Diss_tot.txt holds 51 bytes"},
        DamageCase{"DatasetMissing", [](const RunFolder& r) { fs::remove(r.dir() / "run.nc"); },
                   "run.nc: cannot resume the run: the dataset of the run is missing", true},
        DamageCase{"DatasetReplaced", [](const RunFolder& r) { r.write("run.nc", "P 1\n"); },
                   "the dataset does not open", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Resume, RefusesOptionsThatChangeTheRun)
{
    RunFolder run;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--resume", ".", "--set", "tf=1"},
          std::vector<std::string>{"--resume", ".", "--auto-dt"},
          std::vector<std::string>{"--resume", ".", "--out", "elsewhere"},
          std::vector<std::string>{"--resume", ".", "--series-interval", "0.001"},
          std::vector<std::string>{"--resume", ".", "--ends", "reservoir"},
          std::vector<std::string>{"--resume", ".", "--check"},
          std::vector<std::string>{"--resume", ".", "."}}) {
        const e2e::Result refused = run.run_with(arguments);
        EXPECT_EQ(refused.status, 2) << arguments[2];
        EXPECT_NE(refused.error.find("cannot be given with --resume"), std::string::npos) << refused.error;
    }
}

}  // namespace
