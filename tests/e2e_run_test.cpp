// End-to-end runs of gradbind: the set of tables a complete run writes, their
// line counts and line formats, the no-overwrite rule, failed writes, the
// stop on an unstable time step, the shipped examples and determinism.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::RunFolder;
using e2e::Settings;
using e2e::Table;

Settings for_reactions(int nrxn)
{
    return nrxn == 1 ? Settings{} : Settings::two_reactions();
}

std::string reactions_name(const ::testing::TestParamInfo<int>& info)
{
    return info.param == 1 ? "OneReaction" : "TwoReactions";
}

// Name of a table without ".txt", usable as a test name.
std::string table_name(const std::string& file)
{
    return file.substr(0, file.find('.'));
}

// ---------------------------------------------------------------------------
// A complete run with every switch on.

class CompleteRun : public ::testing::TestWithParam<int> {};

TEST_P(CompleteRun, WritesEveryTableOnceInItsLineFormat)
{
    const int nrxn = GetParam();
    Settings s = for_reactions(nrxn);
    s.width = "2.0";  // the x column must run to the domain length, not to 1
    const int l = 20;
    const double width = 2.0, dx = width / l;
    RunFolder run;
    run.write_inputs(s);

    const e2e::Result result = run.run();
    ASSERT_EQ(result.status, 0) << result.error;
    // Dissipated energies of the two-reaction case grow beyond their field,
    // and its coarse grid drives total L below zero at the ends.
    if (nrxn == 2) {
        EXPECT_EQ(e2e::line_count(result.error), 2u) << result.error;
        EXPECT_EQ(result.error.rfind("gradbind: warning: ", 0), 0u) << result.error;
        EXPECT_NE(result.error.find("\ngradbind: warning: the binding equilibrium"), std::string::npos)
            << result.error;
    } else {
        EXPECT_EQ(result.error, "");
    }
    EXPECT_EQ(result.output, "");

    const std::vector<Table> tables = e2e::catalogue(nrxn);
    EXPECT_EQ(tables.size(), nrxn == 1 ? 64u : 65u);
    EXPECT_EQ(run.result_files(), e2e::with_run_record(e2e::names_of(tables)));

    for (const Table& table : tables) {
        SCOPED_TRACE(table.name);
        const std::string text = run.text(table.name);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(text.find('\r'), std::string::npos);
        const std::vector<std::string> lines = e2e::split_lines(text);
        for (const std::string& line : lines) {
            ASSERT_EQ(line.size(), table.width) << '"' << line << '"';
            EXPECT_EQ(line[table.comma], ',') << line;
            if (table.width == e2e::free_line.width) {
                EXPECT_EQ(line[0], ' ') << line;
                EXPECT_EQ(line.substr(table.comma - 1, 3), " , ") << line;
            }
            EXPECT_FALSE(std::isnan(e2e::column(line, 0))) << line;
            // A value too wide for its field prints as asterisks; nothing in
            // this run is undefined or infinite.
            EXPECT_EQ(line.find("NaN"), std::string::npos) << line;
            EXPECT_EQ(line.find("Inf"), std::string::npos) << line;
        }
        if (table.series) continue;
        // A profile: one line per grid point, x from 0 to the domain length.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(l + 1));
        EXPECT_EQ(e2e::column(lines.front(), 0), 0.0);
        for (int j = 0; j <= l; ++j) EXPECT_NEAR(e2e::column(lines[j], 0), dx * j, 1e-15) << j;
        EXPECT_NEAR(e2e::column(lines.back(), 0), width, 1e-15);
    }
}

TEST_P(CompleteRun, RepeatsByteForByte)
{
    RunFolder first, second;
    first.write_inputs(for_reactions(GetParam()));
    second.write_inputs(for_reactions(GetParam()));
    ASSERT_EQ(first.run().status, 0);
    ASSERT_EQ(second.run().status, 0);
    ASSERT_EQ(first.result_files(), second.result_files());
    for (const std::string& name : first.table_files()) {
        EXPECT_EQ(first.text(name), second.text(name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Reactions, CompleteRun, ::testing::Values(1, 2), reactions_name);

// ---------------------------------------------------------------------------
// Output cadence: the time series get a line for state 1, for every state that
// is a multiple of ts_out and for the last state, each once. State n lies at
// (n - 1) dt; dt = 1e-4 is below the diffusion limit of the default grid.

struct Cadence {
    const char* name;
    const char* tf;
    const char* ts_out;
    std::vector<int> states;  // states written, 1 = time zero
};

void PrintTo(const Cadence& cadence, std::ostream* out) { *out << cadence.name; }

class OutputCadence : public ::testing::TestWithParam<Cadence> {};

TEST_P(OutputCadence, SeriesHoldTheOutputStatesAndProfilesTheGrid)
{
    const Cadence& cadence = GetParam();
    Settings s;
    s.tf = cadence.tf;
    s.ts_out = cadence.ts_out;
    const double dt = 1.0e-4;
    RunFolder run;
    run.write_inputs(s);
    const e2e::Result result = run.run();
    ASSERT_EQ(result.status, 0) << result.error;

    for (const Table& table : e2e::catalogue(1)) {
        SCOPED_TRACE(table.name);
        const std::vector<std::string> lines = run.lines(table.name);
        if (!table.series) {
            EXPECT_EQ(lines.size(), 21u);
            continue;
        }
        ASSERT_EQ(lines.size(), cadence.states.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NEAR(e2e::column(lines[i], 0), dt * (cadence.states[i] - 1), 1e-15)
                << lines[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, OutputCadence,
    ::testing::Values(
        // nt = trunc(tf / dt) + 1 = 10.
        Cadence{"EveryFourthState", "0.00095", "4", {1, 4, 8, 10}},
        Cadence{"CadenceBeyondTheLastState", "0.00095", "100", {1, 10}},
        // nt = 20: the last state is also a multiple of ts_out and is written once.
        Cadence{"LastStateIsAMultiple", "0.00195", "10", {1, 10, 20}},
        // tf < dt: nt = 1, the run is the initial state only.
        Cadence{"InitialStateOnly", "0.00005", "10", {1}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no time step (tf < dt) the binding tables describe the initial
// equilibrium: finite numbers and binding polynomials of at least 1, not the
// zeros and not-a-numbers of quantities that were never evaluated.
class InitialStateOnly : public ::testing::TestWithParam<int> {};

TEST_P(InitialStateOnly, BindingTablesDescribeTheInitialEquilibrium)
{
    Settings s = for_reactions(GetParam());
    s.tf = "0.00005";
    RunFolder run;
    run.write_inputs(s);
    const e2e::Result result = run.run();
    ASSERT_EQ(result.status, 0) << result.error;

    for (const char* name : {"Pt_bindforce.txt", "Lt_bindforce.txt", "P_poly.txt", "L_poly.txt",
                             "P_polyGrad.txt", "L_polyGrad.txt", "Pt_fluxBind.txt",
                             "Lt_fluxBind.txt", "DPb.txt", "DLb.txt"}) {
        SCOPED_TRACE(name);
        const std::vector<double> values = e2e::column_of(run.lines(name), 1);
        ASSERT_EQ(values.size(), 21u);
        for (double v : values) EXPECT_TRUE(std::isfinite(v)) << v;
        if (table_name(name).ends_with("_poly")) {
            for (double v : values) EXPECT_GE(v, 1.0);
        }
    }
    // Total P starts uniform at its amplitude and no step has moved it.
    for (const std::string& line : run.lines("Pt.txt")) {
        EXPECT_EQ(line.substr(26), "   1.00000000000000000000");
    }
}

INSTANTIATE_TEST_SUITE_P(Reactions, InitialStateOnly, ::testing::Values(1, 2), reactions_name);

// ---------------------------------------------------------------------------
// An existing result file is never overwritten: the run stops when it comes to
// create it, naming it, and what was created before it stays on disk.

class ExistingResultFile : public ::testing::TestWithParam<const char*> {};

TEST_P(ExistingResultFile, IsLeftUnchangedAndStopsTheRunThere)
{
    const std::string existing = GetParam();
    const Settings s;
    RunFolder complete;
    complete.write_inputs(s);
    ASSERT_EQ(complete.run().status, 0);

    RunFolder run;
    run.write_inputs(s);
    const std::string earlier = "  a table of an earlier run\n";
    run.write(existing, earlier);
    const e2e::Result result = run.run();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(e2e::line_count(result.error), 1u) << result.error;
    EXPECT_NE(result.error.find(existing), std::string::npos) << result.error;
    EXPECT_EQ(run.text(existing), earlier);

    const std::vector<Table> order = e2e::catalogue(1);
    const auto at = std::find_if(order.begin(), order.end(),
                                 [&](const Table& t) { return t.name == existing; });
    ASSERT_NE(at, order.end());
    std::set<std::string> expected{existing};
    for (auto t = order.begin(); t != at; ++t) expected.insert(t->name);
    EXPECT_EQ(run.result_files(), e2e::with_run_record(expected));

    // Once the run has reached its end-of-run tables, everything before them is
    // complete: the time series are closed after the last state.
    const auto end_of_run = std::find_if(order.begin(), order.end(),
                                         [](const Table& t) { return t.name == "P.txt"; });
    if (at >= end_of_run) {
        for (auto t = order.begin(); t != at; ++t) {
            EXPECT_EQ(run.text(t->name), complete.text(t->name)) << t->name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ExistingResultFile,
                         ::testing::Values("P_mass.txt", "Dual_R.txt", "Helmholtz.txt",
                                           "deltaE_tot.txt", "P.txt", "P_poly.txt", "DPb.txt",
                                           "QK_ratio.txt"),
                         [](const auto& info) { return table_name(info.param); });

// ---------------------------------------------------------------------------
// A table that cannot be written completely (here: beyond the file size
// limit) stops the run with a message naming it, never with status 0.

struct Limited {
    const char* name;
    bool every_switch;  // otherwise only the final concentration profiles
};

void PrintTo(const Limited& limited, std::ostream* out) { *out << limited.name; }

class WriteFailure : public ::testing::TestWithParam<Limited> {};

TEST_P(WriteFailure, StopsTheRunNamingTheTable)
{
    Settings s;
    s.l = "400";  // 401 lines of a profile exceed a limit of 16 KiB; the run record does not
    // A run of 481 states ends well within the second after which the run
    // record is first rewritten, also in the sanitized build: with every
    // switch on, the record of a later state (the tables' names and the
    // balance sample) is itself beyond the limit.
    s.tf = "0.0005";
    if (!GetParam().every_switch) {
        s.all_switches(0);
        s.switches[0] = "1 0 0";
    }
    RunFolder run;
    run.write_inputs(s);
    const e2e::Result result = run.run("ulimit -f 16;");

    EXPECT_NE(result.status, 0);
    EXPECT_EQ(e2e::line_count(result.error), 1u) << result.error;
    const std::set<std::string> names = e2e::names_of(e2e::catalogue(1));
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return result.error.find(name) != std::string::npos;
    })) << result.error;
}

INSTANTIATE_TEST_SUITE_P(Tables, WriteFailure,
                         ::testing::Values(Limited{"EverySwitch", true},
                                           Limited{"FinalConcentrations", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Strong binding makes the explicit step unstable below the diffusion-only
// limit of the time step. The run stops with one line naming the time, the
// position and a stable time step; that time step then runs.

double number_after(const std::string& text, const std::string& pattern)
{
    std::smatch match;
    const std::regex number(pattern + R"(\s*([-+]?[0-9.]+(?:[eE][-+]?[0-9]+)?))");
    if (!std::regex_search(text, match, number)) return std::nan("");
    return std::stod(match[1].str());
}

struct Unstable {
    double t;       // time named
    double x;       // position named
    double stable;  // time step named
};

Unstable parse_unstable(const std::string& message)
{
    return {number_after(message, R"(\bt\s*=)"), number_after(message, R"(\bx\s*=)"),
            number_after(message, "<=")};
}

// The diffusion-only limit of the default grid (dx = 0.05, largest dc 1).
const double diffusion_limit = (0.16666666666666666 * (0.05 * 0.05)) / 1.0;

void expect_names_a_stable_step(const e2e::Result& result, const Unstable& named)
{
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(e2e::line_count(result.error), 1u) << result.error;
    ASSERT_FALSE(std::isnan(named.t)) << result.error;
    ASSERT_FALSE(std::isnan(named.x)) << result.error;
    ASSERT_FALSE(std::isnan(named.stable)) << result.error;
    EXPECT_NE(result.error.find("input_numerical.txt"), std::string::npos) << result.error;
    EXPECT_GE(named.x, 0.0);
    EXPECT_LE(named.x, 1.0);
    EXPECT_NEAR(named.x / 0.05, std::round(named.x / 0.05), 1e-9) << "not a grid point";
    EXPECT_GT(named.stable, 0.0);
    EXPECT_LT(named.stable, diffusion_limit);
}

void expect_stable_step_runs(Settings s, const std::string& message)
{
    std::smatch match;
    ASSERT_TRUE(std::regex_search(message, match,
                                  std::regex(R"(<=\s*([-+]?[0-9.]+(?:[eE][-+]?[0-9]+)?))")));
    s.dt = match[1].str();
    RunFolder run;
    run.write_inputs(s);
    const e2e::Result result = run.run();
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(run.result_files(), e2e::with_run_record(e2e::names_of(e2e::catalogue(1))));
}

TEST(UnstableStep, AtTheStartStopsBeforeAnyTable)
{
    RunFolder run;
    run.write_inputs(e2e::strong_binding());
    const e2e::Result result = run.run();
    const Unstable named = parse_unstable(result.error);
    expect_names_a_stable_step(result, named);
    EXPECT_EQ(named.t, 0.0);
    EXPECT_TRUE(run.result_files().empty());

    expect_stable_step_runs(e2e::strong_binding(), result.error);
}

TEST(UnstableStep, LaterKeepsTheSeriesOfTheFinishedStates)
{
    const Settings s = e2e::strong_binding_after_mixing();
    RunFolder run;
    run.write_inputs(s);
    const e2e::Result result = run.run();
    const Unstable named = parse_unstable(result.error);
    expect_names_a_stable_step(result, named);
    ASSERT_GT(named.t, 0.0);

    // The time named is that of the last finished state; with ts_out = 1 every
    // series holds exactly the states up to it, and nothing of the end of run
    // exists.
    const double steps = named.t / diffusion_limit;
    ASSERT_NEAR(steps, std::round(steps), 1e-6);
    const std::size_t states = static_cast<std::size_t>(std::round(steps)) + 1;
    std::set<std::string> time_zero_tables;
    for (const Table& table : e2e::catalogue(1)) {
        if (table.name == "P.txt") break;
        time_zero_tables.insert(table.name);
        SCOPED_TRACE(table.name);
        const std::string text = run.text(table.name);
        if (!table.series) {
            EXPECT_EQ(text, "");  // profiles of the last state, never reached
            continue;
        }
        const std::vector<std::string> lines = e2e::split_lines(text);
        ASSERT_EQ(lines.size(), states);
        EXPECT_EQ(text.back(), '\n');
        for (const std::string& line : lines) EXPECT_EQ(line.size(), table.width) << line;
        EXPECT_NEAR(e2e::column(lines.back(), 0), named.t, 1e-15);
    }
    EXPECT_EQ(run.result_files(), e2e::with_run_record(time_zero_tables));

    expect_stable_step_runs(s, result.error);
}

// ---------------------------------------------------------------------------
// The shipped examples run as they are, with every table.

class ShippedExample : public ::testing::TestWithParam<int> {};

TEST_P(ShippedExample, RunsCleanly)
{
    const int nrxn = GetParam();
    RunFolder run;
    run.copy_inputs_from(std::string(GRADBIND_EXAMPLES) +
                         (nrxn == 1 ? "/one_reaction" : "/two_reactions"));
    const e2e::Result result = run.run();
    EXPECT_EQ(result.status, 0) << result.error;
    // Its dt is one the explicit step keeps on its grid: no note.
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(run.result_files(), e2e::with_run_record(e2e::names_of(e2e::catalogue(nrxn))));
}

// run.nc and its snapshots, written on several threads, leave every table as
// a run without them writes it.
TEST_P(ShippedExample, WithRunNcWritesTheSameTables)
{
    if (e2e::built_without({"--netcdf"}, "netCDF-C")) GTEST_SKIP() << "built without netCDF-C";
    const std::string example =
        std::string(GRADBIND_EXAMPLES) + (GetParam() == 1 ? "/one_reaction" : "/two_reactions");
    RunFolder plain, with_dataset;
    plain.copy_inputs_from(example);
    with_dataset.copy_inputs_from(example);
    const e2e::Result plain_result = plain.run_with({"--set", "tf=0.01"});
    ASSERT_EQ(plain_result.status, 0);
    const e2e::Result result =
        with_dataset.run_with({"--set", "tf=0.01", "--snapshot-interval", "0.002", "--threads", "3"});
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.error, plain_result.error);  // the note of the step used alone
    EXPECT_TRUE(with_dataset.exists("run.nc"));
    for (const std::string& table : plain.table_files()) {
        EXPECT_EQ(with_dataset.text(table), plain.text(table)) << table;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ShippedExample, ::testing::Values(1, 2), reactions_name);

// A two-reaction equilibrium that failed is counted, not passed off as a
// root. The golden case of l = 20 drives total L below zero at both ends
// after its first step; the shipped example (l = 100) never does, and its
// faults are 0 in the record (its standard error is empty, above).
TEST(EquilibriumFaults, AreCountedAtTheEndsOfACoarseTwoReactionGrid)
{
    for (const bool coarse : {true, false}) {
        RunFolder run;
        run.copy_inputs_from(std::string(GRADBIND_EXAMPLES) +
                             (coarse ? "/../tests/golden/cases/two_reactions/input"
                                     : "/two_reactions"));
        const e2e::Result result = run.run();
        ASSERT_EQ(result.status, 0) << result.error;
        std::smatch match;
        const std::string record = run.text("run.json");
        const std::regex faults(
            R"re("equilibrium_faults": \{\s*"points": ([0-9]+),\s*"states": ([0-9]+),\s*"first_t": ([^,]*),\s*"first_x": ([^\s,}]*))re");
        ASSERT_TRUE(std::regex_search(record, match, faults)) << record;
        if (!coarse) {
            EXPECT_EQ(match[1].str(), "0");
            EXPECT_EQ(match[4].str(), "null");
            continue;
        }
        EXPECT_GT(std::stoi(match[1].str()), 0);
        EXPECT_EQ(std::stod(match[3].str()), 1e-4) << "the first step";
        const double x = std::stod(match[4].str());
        EXPECT_TRUE(x == 0.0 || x == 1.0) << x;
        EXPECT_EQ(e2e::line_count(result.error), 1u) << result.error;
        EXPECT_NE(result.error.find("gradbind: warning: the binding equilibrium of the two reactions"
                                    " was not found at " + match[1].str() + " grid points"),
                  std::string::npos)
            << result.error;
        EXPECT_NE(result.error.find("more grid intervals (l)"), std::string::npos);
    }
}

}  // namespace
