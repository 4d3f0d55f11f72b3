// End-to-end runs with reservoir ends (--ends reservoir), a stop at the
// steady state (--until-steady) and a start from an earlier run
// (--initial-state): the end points hold their values, a linear profile of a
// freely diffusing total is the exact steady state between reservoirs, the
// profiles converge at second order and the balance with the exchange term
// closes at O(dx^2), both kinds of ends reach their steady state, a run split
// in two is byte for byte the run never split, and bad input is refused
// before anything is written.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::Result;
using e2e::RunFolder;
using e2e::Settings;
namespace fs = std::filesystem;

bool built_with(const std::vector<std::string>& option)
{
    RunFolder run;
    run.write_inputs(Settings{});
    std::vector<std::string> arguments = option;
    arguments.insert(arguments.end(), {"--set", "tf=0"});
    return run.run_with(arguments).status != 2;
}

bool built_with_bdf() { return built_with({"--integrator", "bdf"}); }
bool built_with_netcdf() { return built_with({"--netcdf"}); }

std::vector<std::string> integrator(const std::string& name)
{
    if (name == "bdf") return {"--integrator", "bdf", "--rtol", "1e-10", "--atol", "1e-14"};
    return {};
}

#define SKIP_WITHOUT(integrator_name)                                        \
    if (std::string(integrator_name) == "bdf" && !built_with_bdf()) {      \
        GTEST_SKIP() << "built without SUNDIALS CVODE";                     \
    }

// The first number of the run record under "key" (the keys the tests read
// are unique in the record, or their first place is the one meant).
double record_number(const RunFolder& run, const std::string& key)
{
    std::smatch match;
    const std::string text = run.text(e2e::run_record);
    if (!std::regex_search(text, match, std::regex("\"" + key + "\": (-?[0-9][0-9.eE+-]*)"))) {
        ADD_FAILURE() << key << " not in " << text;
        return std::nan("");
    }
    return std::stod(match[1]);
}

bool record_has(const RunFolder& run, const std::string& text)
{
    return run.text(e2e::run_record).find(text) != std::string::npos;
}

std::vector<double> profile(const RunFolder& run, const std::string& table)
{
    return e2e::column_of(run.lines(table), 1);
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b,
                          std::size_t stride_b = 1)
{
    double difference = 0.0;
    EXPECT_EQ(a.size() - 1, (b.size() - 1) / stride_b);
    for (std::size_t j = 0; j < a.size() && j * stride_b < b.size(); ++j) {
        difference = std::max(difference, std::fabs(a[j] - b[j * stride_b]));
    }
    return difference;
}

// The one-reaction example: total P uniform, total L a falling step,
// kd = 0.5, to t = 0.05, with the ends, integrator and overrides given.
Result run_example(const RunFolder& run, const std::vector<std::string>& arguments)
{
    run.copy_inputs_from(fs::path(GRADBIND_EXAMPLES) / "one_reaction");
    std::vector<std::string> all = {"--no-progress"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run.run_with(all);
}

class Integrators : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Both, Integrators, ::testing::Values("explicit", "bdf"),
                         [](const auto& info) { return info.param; });

// The end points keep the totals of the initial profile, and their species
// the equilibrium with them, to the last bit, while the interior moves.
TEST_P(Integrators, ReservoirEndsKeepTheEndValuesOfTheInitialProfile)
{
    SKIP_WITHOUT(GetParam());
    RunFolder initial, run;
    ASSERT_EQ(run_example(initial, {"--set", "tf=0"}).status, 0);
    std::vector<std::string> arguments = integrator(GetParam());
    arguments.insert(arguments.end(), {"--ends", "reservoir", "--set", "tf=0.02"});
    const Result result = run_example(run, arguments);
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_TRUE(record_has(run, "\"ends\": \"reservoir\""));
    for (const char* table : {"Pt.txt", "Lt.txt", "P.txt", "L.txt", "PL.txt"}) {
        SCOPED_TRACE(table);
        const std::vector<std::string> before = initial.lines(table), after = run.lines(table);
        ASSERT_EQ(before.size(), after.size());
        EXPECT_EQ(before.front(), after.front());
        EXPECT_EQ(before.back(), after.back());
        EXPECT_NE(before[before.size() / 2], after[after.size() / 2]);
    }
}

// An earlier run written by hand: its record and its final totals as the
// tables print them, total P uniform and total L falling linearly from 1 at
// x = 0 to 0.5 at x = 1 on l = 50 intervals.
void write_linear_run(const fs::path& folder)
{
    fs::create_directories(folder);
    std::ofstream(folder / "run.json")
        << "{\"program\": \"gradbind\", \"status\": \"complete\", \"parameters\": {\"width\": 1.0, "
           "\"l\": 50}, \"dt\": 0.001, \"state\": 11}\n";
    std::ofstream pt(folder / "Pt.txt"), lt(folder / "Lt.txt");
    char line[64];
    for (int j = 0; j <= 50; ++j) {
        const double x = j / 50.0;
        std::snprintf(line, sizeof line, "%25.16f,%25.20f\n", x, 1.0);
        pt << line;
        std::snprintf(line, sizeof line, "%25.16f,%25.20f\n", x, 1.0 - 0.5 * x);
        lt << line;
    }
}

// Without binding (K -> infinity) a total that diffuses freely between two
// reservoirs has the linear profile as its exact discrete steady state: it
// does not move, the flux into the domain is D times the fall (0.5) at one
// end and minus that at the other, and the energy brought in is all
// dissipated (the interval sums of D and E telescope into one another).
TEST_P(Integrators, LinearProfileOfAFreelyDiffusingTotalIsTheExactSteadyState)
{
    SKIP_WITHOUT(GetParam());
    RunFolder run;
    write_linear_run(run.dir() / "earlier");
    Settings s;
    s.l = "50";
    s.tf = "0.05";
    s.constants = "1.0 0.5 1e12";
    run.write_inputs(s);
    std::vector<std::string> arguments = integrator(GetParam());
    arguments.insert(arguments.end(), {"--ends", "reservoir", "--initial-state", "earlier", "--no-progress"});
    const Result result = run.run_with(arguments);
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_NE(result.error.find("note: the initial state is read from Pt.txt and Lt.txt"), std::string::npos)
        << result.error;
    const double tolerance = GetParam() == "bdf" ? 1e-10 : 1e-13;
    const std::vector<double> lt = profile(run, "Lt.txt");
    ASSERT_EQ(lt.size(), 51u);
    for (std::size_t j = 0; j < lt.size(); ++j) EXPECT_NEAR(lt[j], 1.0 - 0.5 * (j / 50.0), tolerance) << j;
    for (double pt : profile(run, "Pt.txt")) EXPECT_NEAR(pt, 1.0, tolerance);
    EXPECT_NEAR(record_number(run, "Lt_x0"), 0.5, 1e-10);
    EXPECT_NEAR(record_number(run, "Lt_xwidth"), -0.5, 1e-10);
    EXPECT_NEAR(record_number(run, "Pt_x0"), 0.0, 1e-12);
    EXPECT_NEAR(record_number(run, "Pt_xwidth"), 0.0, 1e-12);
    EXPECT_NEAR(record_number(run, "residual"), 0.0, 1e-9);
    EXPECT_GT(record_number(run, "exchanged"), 0.0);
    EXPECT_TRUE(record_has(run, "\"read_from\": \"Pt.txt and Lt.txt\""));
}

// Both integrators converge at second order in dx with reservoir ends (the
// difference between the final totals of l and 2 l falls fourfold), and the
// relative residual of the balance, the exchange included, shrinks at least
// threefold per halving of dx (the explicit step, whose dt follows dx^2) and
// is below 3e-4 at l = 200; with bdf, which integrates D and E as
// quadratures of equations that obey the balance exactly, it is that of the
// tolerances on every grid.
TEST_P(Integrators, ConvergeAtSecondOrderAndTheBalanceCloses)
{
    SKIP_WITHOUT(GetParam());
    const std::vector<int> grids = {50, 100, 200};
    std::vector<std::vector<double>> pt, lt;
    std::vector<double> residuals;
    for (int l : grids) {
        RunFolder run;
        std::vector<std::string> arguments = integrator(GetParam());
        // dt = 1e-4 is above the explicit step's limit on every grid, so
        // that step follows dx^2; bdf samples at it.
        arguments.insert(arguments.end(),
                         {"--ends", "reservoir", "--set", "l=" + std::to_string(l), "--set", "dt=1e-4"});
        const Result result = run_example(run, arguments);
        ASSERT_EQ(result.status, 0) << result.error;
        pt.push_back(profile(run, "Pt.txt"));
        lt.push_back(profile(run, "Lt.txt"));
        residuals.push_back(std::fabs(record_number(run, "residual")));
    }
    const double coarse = std::max(largest_difference(pt[0], pt[1], 2), largest_difference(lt[0], lt[1], 2));
    const double fine = std::max(largest_difference(pt[1], pt[2], 2), largest_difference(lt[1], lt[2], 2));
    EXPECT_GT(coarse / fine, 3.5) << coarse << " " << fine;
    EXPECT_LT(residuals[2], 3e-4);
    if (GetParam() == "explicit") {
        EXPECT_GT(residuals[0] / residuals[1], 3.0);
        EXPECT_GT(residuals[1] / residuals[2], 3.0);
    } else {
        for (double residual : residuals) EXPECT_LT(residual, 1e-7);
    }
}

struct SteadyCase {
    const char* name;
    const char* integrator;
    const char* ends;
};

void PrintTo(const SteadyCase& c, std::ostream* out) { *out << c.name; }

class UntilSteady : public ::testing::TestWithParam<SteadyCase> {};

// The run ends complete at the first state whose rate of change is below the
// tolerance, long before tf, with the last rows of its series at that
// state: closed ends at uniform free P and free L, reservoir ends at a
// constant flux of P through the domain.
TEST_P(UntilSteady, EndsAtTheSteadyStateOfEitherEnds)
{
    const SteadyCase& c = GetParam();
    SKIP_WITHOUT(c.integrator);
    RunFolder run;
    Settings s;
    s.tf = "20";
    s.dt = "1e-3";
    s.ts_out = "1000000";
    run.write_inputs(s);
    std::vector<std::string> arguments = integrator(c.integrator);
    arguments.insert(arguments.end(), {"--ends", c.ends, "--until-steady", "1e-7", "--no-progress"});
    if (std::string(c.integrator) == "explicit") arguments.push_back("--auto-dt");
    const Result result = run.run_with(arguments);
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.error.find("was not reached"), std::string::npos) << result.error;
    EXPECT_TRUE(record_has(run, "\"reached\": true"));
    const double t = record_number(run, "t"), rate = record_number(run, "rate");
    EXPECT_LT(rate, 1e-7);
    EXPECT_GT(t, 0.1);
    EXPECT_LT(t, 5.0);
    const std::vector<std::string> mass = run.lines("P_mass.txt");
    ASSERT_EQ(mass.size(), 2u);  // time zero and the last state
    EXPECT_EQ(e2e::column(mass.back(), 0), t);
    // The sample of the balance, thinned as the run went (its last state was
    // not known in advance), still spreads evenly over the states from time
    // zero to the last: every stride-th state, between half the limit and
    // the limit of them, and the last.
    const std::string record = run.text(e2e::run_record);
    const std::vector<double> times = e2e::record_array(record, "series", "t");
    ASSERT_GE(times.size(), 126u);
    EXPECT_LE(times.size(), 251u);
    EXPECT_EQ(times.front(), 0.0);
    EXPECT_EQ(e2e::record_array(record, "series", "released").front(), 0.0);
    EXPECT_EQ(times.back(), t);
    const double dt = t / (record_number(run, "state") - 1.0), stride = std::round(times[1] / dt);
    EXPECT_GE(stride, 2.0);
    for (std::size_t i = 1; i + 1 < times.size(); ++i) {
        EXPECT_NEAR(times[i], dt * (stride * static_cast<double>(i)), 1e-12 * t) << i;
    }
    if (std::string(c.ends) == "closed") {
        for (const char* table : {"P.txt", "L.txt"}) {
            const std::vector<double> c_final = profile(run, table);
            const auto [low, high] = std::minmax_element(c_final.begin(), c_final.end());
            EXPECT_LT(*high - *low, 1e-6 * *high) << table;
        }
    } else {
        const double in = record_number(run, "Pt_x0"), out = -record_number(run, "Pt_xwidth");
        EXPECT_LT(in, -0.1);  // P leaves where L is held high
        EXPECT_NEAR(in, out, 1e-6 * std::fabs(in));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UntilSteady,
                         ::testing::Values(SteadyCase{"ClosedExplicit", "explicit", "closed"},
                                           SteadyCase{"ClosedBdf", "bdf", "closed"},
                                           SteadyCase{"ReservoirExplicit", "explicit", "reservoir"},
                                           SteadyCase{"ReservoirBdf", "bdf", "reservoir"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The Done-when case: reservoir ends and bdf on the example stop at 1e-6
// well before tf = 100, at profiles within 1e-4 of a run to t = 40.
TEST(UntilSteady, StopsWellBeforeTfAtTheProfilesOfALongRun)
{
    SKIP_WITHOUT("bdf");
    RunFolder steady, long_run;
    const std::vector<std::string> base = {"--ends", "reservoir", "--integrator", "bdf", "--set", "l=100",
                                           "--set", "dt=1e-3"};
    std::vector<std::string> arguments = base;
    arguments.insert(arguments.end(), {"--until-steady", "1e-6", "--set", "tf=100"});
    ASSERT_EQ(run_example(steady, arguments).status, 0);
    arguments = base;
    arguments.insert(arguments.end(), {"--set", "tf=40", "--set", "ts_out=1000"});
    ASSERT_EQ(run_example(long_run, arguments).status, 0);
    EXPECT_LT(record_number(steady, "t"), 10.0);
    for (const char* table : {"Pt.txt", "Lt.txt", "P.txt", "L.txt", "PL.txt"}) {
        EXPECT_LT(largest_difference(profile(steady, table), profile(long_run, table)), 1e-4) << table;
    }
}

// A run that reaches tf first is complete as any other and says so in one
// note line.
TEST(UntilSteady, ARunThatReachesTfFirstSaysSoInOneNote)
{
    RunFolder run;
    run.write_inputs(Settings{});
    const Result result = run.run_with({"--until-steady", "1e-9", "--no-progress"});
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_TRUE(std::regex_match(result.error,
                                 std::regex("gradbind: note: the steady state of --until-steady 1e-09 was not "
                                            "reached by t = 0\\.002: [^\n]*\n")))
        << result.error;
    EXPECT_TRUE(record_has(run, "\"reached\": false"));
    EXPECT_TRUE(record_has(run, "\"status\": \"complete\""));
}

// The state of the folder: every file's name, size and time of change.
std::map<std::string, std::string> folder_state(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat status {};
        ::stat(entry.path().c_str(), &status);
        files[entry.path().filename().string()] =
            std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
            std::to_string(status.st_mtim.tv_nsec);
    }
    return files;
}

// The case: with l = 100 and dt = 2^-17 a run to 2^-7 continued from
// its run.nc for another 2^-7 gives the end-of-run profiles of one run to
// 2^-6, byte for byte (all but the total potentials, whose reference is the
// mean of the initial totals, the continued run's own), and the earlier run's
// folder is only read.
TEST(InitialState, AnExplicitContinuationFromRunNcIsTheRunNeverSplit)
{
    if (!built_with_netcdf()) GTEST_SKIP() << "built without netCDF-C";
    const std::vector<std::string> grid = {"--set", "l=100", "--set", "dt=7.62939453125e-06"};
    RunFolder whole, first, second;
    std::vector<std::string> arguments = grid;
    arguments.insert(arguments.end(), {"--set", "tf=0.015625"});
    ASSERT_EQ(run_example(whole, arguments).status, 0);
    arguments = grid;
    arguments.insert(arguments.end(), {"--set", "tf=0.0078125", "--netcdf"});
    ASSERT_EQ(run_example(first, arguments).status, 0);
    const auto before = folder_state(first.dir());
    arguments = grid;
    arguments.insert(arguments.end(), {"--set", "tf=0.0078125", "--initial-state", first.dir().string()});
    const Result continued = run_example(second, arguments);
    ASSERT_EQ(continued.status, 0) << continued.error;
    EXPECT_EQ(continued.error.find("initial state"), std::string::npos) << continued.error;
    EXPECT_EQ(folder_state(first.dir()), before);
    EXPECT_TRUE(record_has(second, "\"read_from\": \"run.nc\""));
    EXPECT_EQ(record_number(second, "t"), 0.0078125);  // initial_state.t, the record's first "t"
    int compared = 0;
    for (const gradbind::TableEntry& table : gradbind::table_catalogue) {
        const std::string name = table.file;
        if (table.kind == gradbind::TableKind::Series || name.rfind("totalPotl_", 0) == 0 ||
            !whole.exists(name)) {
            continue;
        }
        EXPECT_TRUE(whole.text(name) == second.text(name)) << name << " differs";
        ++compared;
    }
    EXPECT_GE(compared, 40);
}

// A bdf continuation agrees with the bdf run never split within its
// tolerances; a continuation may change the parameters (here kd).
TEST(InitialState, ABdfContinuationAgreesWithinItsTolerancesAndMayChangeKd)
{
    SKIP_WITHOUT("bdf");
    if (!built_with_netcdf()) GTEST_SKIP() << "built without netCDF-C";
    const std::vector<std::string> bdf = {"--integrator", "bdf", "--rtol", "1e-9", "--atol", "1e-13",
                                          "--ends", "reservoir", "--set", "l=100"};
    RunFolder whole, first, second, other_kd;
    std::vector<std::string> arguments = bdf;
    arguments.insert(arguments.end(), {"--set", "tf=0.1"});
    ASSERT_EQ(run_example(whole, arguments).status, 0);
    arguments = bdf;
    arguments.insert(arguments.end(), {"--netcdf"});
    ASSERT_EQ(run_example(first, arguments).status, 0);
    arguments = bdf;
    arguments.insert(arguments.end(), {"--initial-state", first.dir().string()});
    ASSERT_EQ(run_example(second, arguments).status, 0);
    for (const char* table : {"Pt.txt", "Lt.txt"}) {
        EXPECT_LT(largest_difference(profile(whole, table), profile(second, table)), 1e-6) << table;
    }
    arguments.insert(arguments.end(), {"--set", "kd=0.25"});
    const Result changed = run_example(other_kd, arguments);
    ASSERT_EQ(changed.status, 0) << changed.error;
    EXPECT_EQ(profile(other_kd, "Pt.txt").front(), profile(first, "Pt.txt").front());
    EXPECT_NE(profile(other_kd, "P.txt").front(), profile(first, "P.txt").front());
}

struct Refusal {
    const char* name;
    std::vector<std::string> arguments;  // "SRC" stands for the folder of a complete run
    int status;
    const char* message;  // a part of the one line
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class Refusals : public ::testing::TestWithParam<Refusal> {};

// Each refusal is one line with its status, and nothing is written: neither
// the output folder nor the folder of the earlier run changes.
TEST_P(Refusals, AreOneLineAndWriteNothing)
{
    const Refusal& r = GetParam();
    // A build without netCDF-C reads the tables beside a run.nc.
    if (std::string(r.name) == "DamagedRunNc" && !built_with_netcdf()) GTEST_SKIP() << "built without netCDF-C";
    RunFolder run;
    run.write_inputs(Settings{});
    const fs::path source = run.dir() / "src";
    ASSERT_EQ(run.run_with({"--out", "src", "--set", "tf=0.001"}).status, 0);
    fs::create_directories(run.dir() / "empty");
    fs::copy(source, run.dir() / "stopped");
    {
        std::string record = e2e::read_text(run.dir() / "stopped" / "run.json");
        record.replace(record.find("\"complete\""), 10, "\"stopped\"");
        std::ofstream(run.dir() / "stopped" / "run.json") << record;
    }
    fs::copy(source, run.dir() / "damaged");
    std::ofstream(run.dir() / "damaged" / "run.nc") << "not a dataset";
    const auto before = folder_state(source);
    std::vector<std::string> arguments = {"--no-progress"};
    for (const std::string& a : r.arguments) arguments.push_back(a == "SRC" ? "src" : a);
    const Result result = run.run_with(arguments);
    EXPECT_EQ(result.status, r.status);
    EXPECT_NE(result.error.find(r.message), std::string::npos) << result.error;
    const std::vector<std::string> lines = e2e::split_lines(result.error);
    EXPECT_EQ(lines.size(), r.status == 2 && result.error.find("usage:") != std::string::npos ? 3u : 1u)
        << result.error;
    EXPECT_FALSE(run.exists("out"));
    EXPECT_FALSE(run.exists(e2e::run_record));
    EXPECT_EQ(folder_state(source), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        Refusal{"EndsOfAnotherWord", {"--ends", "open", "--out", "out"}, 2, "the ends are closed or reservoir"},
        Refusal{"UntilSteadyZero", {"--until-steady", "0", "--out", "out"}, 2, "a number above 0"},
        Refusal{"UntilSteadyNotFinite", {"--until-steady", "inf", "--out", "out"}, 2, "a number above 0"},
        Refusal{"UntilSteadyNotANumber", {"--until-steady", "soon", "--out", "out"}, 2, "a number above 0"},
        Refusal{"NoSuchFolder", {"--initial-state", "nowhere", "--out", "out"}, 1, "no such folder"},
        Refusal{"NoRun", {"--initial-state", "empty", "--out", "out"}, 1, "holds no run"},
        Refusal{"RunNotComplete", {"--initial-state", "stopped", "--out", "out"}, 1, "resume it first"},
        Refusal{"DamagedRunNc", {"--initial-state", "damaged", "--out", "out"}, 1,
                "cannot read its final state"},
        Refusal{"OtherGrid", {"--initial-state", "SRC", "--set", "l=40", "--out", "out"}, 2,
                "its run has the grid l = 20, width = 1, this run has l = 40, width = 1"},
        Refusal{"OutputIntoTheEarlierRun", {"--initial-state", "SRC", "--out", "SRC"}, 2,
                "is only read"},
        Refusal{"ResumeWithEnds", {"--resume", "SRC", "--ends", "reservoir"}, 2, "--ends cannot be given"},
        Refusal{"ResumeWithUntilSteady", {"--resume", "SRC", "--until-steady", "1"}, 2,
                "--until-steady cannot be given"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
