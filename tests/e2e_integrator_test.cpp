// End-to-end runs with the implicit integrator (--integrator bdf): its final
// profiles converge to those of the explicit step as dt and the tolerances
// shrink, it conserves the totals as the explicit step does, it runs at a
// requested interval the explicit step cannot take, and its failures and
// interruptions stop the run as every other stop does. Skipped when the
// program was built without SUNDIALS.

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

namespace fs = std::filesystem;

using e2e::Result;
using e2e::RunFolder;
using e2e::Settings;

std::vector<std::string> bdf(const std::string& rtol, const std::string& atol)
{
    return {"--integrator", "bdf", "--rtol", rtol, "--atol", atol, "--no-progress"};
}

#define SKIP_WITHOUT_BDF()                                       \
    if (e2e::built_without({"--integrator", "bdf"}, "SUNDIALS")) { \
        GTEST_SKIP() << "built without SUNDIALS CVODE";          \
    }

// The final profile of one table of a complete run with these arguments.
std::vector<double> final_profile(const Settings& s, const std::vector<std::string>& arguments,
                                  const std::string& table)
{
    RunFolder run;
    run.write_inputs(s);
    const Result result = run.run_with(arguments);
    EXPECT_EQ(result.status, 0) << result.error;
    return e2e::column_of(e2e::split_lines(run.text(table)), 1);
}

// max |a - b| relative to max |a|.
double relative_difference(const std::vector<double>& a, const std::vector<double>& b)
{
    EXPECT_EQ(a.size(), b.size());
    double largest = 0.0, difference = 0.0;
    for (std::size_t j = 0; j < a.size() && j < b.size(); ++j) {
        largest = std::max(largest, std::fabs(a[j]));
        difference = std::max(difference, std::fabs(a[j] - b[j]));
    }
    return difference / largest;
}

struct Example {
    const char* name;
    Settings settings;
};

void PrintTo(const Example& e, std::ostream* out) { *out << e.name; }

Settings with_time(Settings s)
{
    s.tf = "0.02";
    s.ts_out = "50";
    return s;
}

class Agreement : public ::testing::TestWithParam<Example> {};

// The explicit step is first order in dt: its distance from a tightly
// integrated bdf run falls about fourfold from dt = 4e-4 to 1e-4, down to
// 1e-3 of the maximum; the bdf runs approach the tight one as their
// tolerances shrink, each within 10 rtol of it (measured: 0.05 to 0.95
// rtol over both examples and the three tolerances).
TEST_P(Agreement, FinalProfilesConvergeToTheExplicitOnes)
{
    SKIP_WITHOUT_BDF();
    const Settings& s = GetParam().settings;
    for (const char* table : {"Pt.txt", "Lt.txt"}) {
        SCOPED_TRACE(table);
        const std::vector<double> tight = final_profile(s, bdf("1e-10", "1e-14"), table);
        const double coarse_dt = relative_difference(tight, final_profile(s, {"--set", "dt=4e-4"}, table));
        const double fine_dt = relative_difference(tight, final_profile(s, {"--set", "dt=1e-4"}, table));
        EXPECT_LT(fine_dt, coarse_dt / 3.0);
        EXPECT_LT(fine_dt, 1e-3);
        double previous = 1.0;
        for (const char* rtol : {"1e-4", "1e-6", "1e-8"}) {
            const double error = relative_difference(tight, final_profile(s, bdf(rtol, "1e-14"), table));
            EXPECT_LT(error, previous) << rtol;
            EXPECT_LT(error, 10.0 * std::stod(rtol)) << rtol;
            previous = error;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, Agreement,
                         ::testing::Values(Example{"OneReaction", with_time(Settings{})},
                                           Example{"TwoReactions",
                                                   with_time(Settings::two_reactions())}),
                         [](const auto& info) { return std::string(info.param.name); });

// The integrator's counters of a run, as run.json records them.
struct Work {
    long steps, rhs_evaluations, quadrature_evaluations, jacobian_evaluations, nonlinear_iterations,
        error_test_failures, convergence_failures;
};

Work work_of(const RunFolder& run)
{
    const std::string record = run.text(e2e::run_record);
    const std::string integrator = record.substr(std::min(record.find("\"integrator\""), record.size()));
    const auto counter = [&integrator](const char* key) {
        std::smatch match;
        const std::regex field(std::string("\"") + key + "\": ([0-9]+)");
        return std::regex_search(integrator, match, field) ? std::stol(match[1].str()) : -1L;
    };
    return {counter("steps"),           counter("rhs_evaluations"),      counter("quadrature_evaluations"),
            counter("jacobian_evaluations"), counter("nonlinear_iterations"), counter("error_test_failures"),
            counter("convergence_failures")};
}

// Every counter that measures work within 5 % (and 2) of `recorded`.
void expect_work_near(const Work& work, const Work& recorded, double band = 0.05)
{
    const auto near = [band](long got, long want) {
        return std::abs(got - want) <= std::max(2.0, band * static_cast<double>(want));
    };
    EXPECT_PRED2(near, work.steps, recorded.steps);
    EXPECT_PRED2(near, work.rhs_evaluations, recorded.rhs_evaluations);
    EXPECT_PRED2(near, work.quadrature_evaluations, recorded.quadrature_evaluations);
    EXPECT_PRED2(near, work.jacobian_evaluations, recorded.jacobian_evaluations);
    EXPECT_PRED2(near, work.nonlinear_iterations, recorded.nonlinear_iterations);
}

struct RecordedWork {
    const char* name;
    const char* example;
    const char* threads;
    Work work;
};

void PrintTo(const RecordedWork& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> example_run(const char* threads)
{
    return {"--integrator", "bdf", "--threads", threads, "--no-progress"};
}

class IntegratorWork : public ::testing::TestWithParam<RecordedWork> {};

// The shipped examples at the default tolerances take the recorded work:
// the same counts from g++ and clang, with AVX2 and without, on 1 and 4
// threads, and within 0.4 % of them when an initial total changes in its
// last digit. A Newton matrix assembled wrong (a block transposed, a band
// left out or swapped) takes 2.5 to 10 times the steps with failed error
// tests and Newton iterations; an error norm that is not the weighted root
// mean square (the root of the sum over n) 14 to 24 % fewer. No error test
// and no Newton iteration fails.
TEST_P(IntegratorWork, IsThatRecordedWithoutFailures)
{
    SKIP_WITHOUT_BDF();
    const RecordedWork& c = GetParam();
    RunFolder run;
    run.copy_inputs_from(fs::path(GRADBIND_EXAMPLES) / c.example);
    const Result result = run.run_with(example_run(c.threads));
    ASSERT_EQ(result.status, 0) << result.error;
    const Work work = work_of(run);
    expect_work_near(work, c.work);
    EXPECT_EQ(work.error_test_failures, 0);
    EXPECT_EQ(work.convergence_failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, IntegratorWork,
    ::testing::Values(RecordedWork{"OneReaction", "one_reaction", "1", {468, 532, 473, 8, 481, 0, 0}},
                      RecordedWork{"OneReactionFourThreads", "one_reaction", "4", {468, 532, 473, 8, 481, 0, 0}},
                      RecordedWork{"TwoReactions", "two_reactions", "1", {495, 568, 499, 9, 511, 0, 0}},
                      RecordedWork{"TwoReactionsFourThreads", "two_reactions", "4",
                                   {495, 568, 499, 9, 511, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A resumed run counts the integrator's work from its resume: the counters
// of a run stopped by SIGTERM and those of its resume add up to the work of
// the run never stopped and the few more steps the restart takes at low
// order (measured: 20 to 26 on the one-reaction example, wherever it
// stopped), not to the work before the stop twice.
TEST(IntegratorWork, OfAResumedRunCountsFromTheResume)
{
    SKIP_WITHOUT_BDF();
    std::vector<std::string> arguments = example_run("1");
    arguments.insert(arguments.end(), {"--set", "ts_out=1"});
    RunFolder whole;
    whole.copy_inputs_from(fs::path(GRADBIND_EXAMPLES) / "one_reaction");
    ASSERT_EQ(whole.run_with(arguments).status, 0);
    const Work never_stopped = work_of(whole);

    RunFolder run;
    run.copy_inputs_from(fs::path(GRADBIND_EXAMPLES) / "one_reaction");
    const pid_t pid = run.start(arguments);
    // Held once a quarter of the 12501 states are written, stopped there.
    ASSERT_TRUE(e2e::hold_at(run, pid, 3000)) << run.finish(pid).error;
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    ASSERT_EQ(run.finish(pid).status, 128 + SIGTERM);
    const Work before = work_of(run);
    const Result resumed = run.run_with({"--resume", ".", "--no-progress"});
    ASSERT_EQ(resumed.status, 0) << resumed.error;
    const Work after = work_of(run);
    EXPECT_GT(after.steps, 0);
    EXPECT_LT(after.steps, never_stopped.steps - before.steps + 40);
    EXPECT_GE(before.steps + after.steps, never_stopped.steps);
    EXPECT_GE(before.nonlinear_iterations + after.nonlinear_iterations, never_stopped.nonlinear_iterations);
    EXPECT_LT(before.nonlinear_iterations + after.nonlinear_iterations, never_stopped.nonlinear_iterations + 60);
    // The restart starts again at order one from wherever the stop fell, and
    // there a Newton iteration may fail once (seen in the sanitized build,
    // whose slower run is held at a later state).
    EXPECT_LE(before.convergence_failures + after.convergence_failures, 2);
}

// The masses of total P and total L drift no more than with the explicit
// step: the zero-gradient ends are not exactly conservative for the Simpson
// sums of the mass tables, so both drift, by less than a quarter as much on
// a grid twice as fine.
double largest_drift(const RunFolder& run, const char* table)
{
    const std::vector<double> mass = e2e::column_of(e2e::split_lines(run.text(table)), 1);
    EXPECT_EQ(mass.size(), 201u);
    double drift = 0.0;
    for (double m : mass) drift = std::max(drift, std::fabs(m - mass.front()) / mass.front());
    return drift;
}

TEST(Conservation, MassesOfTheTotalsDriftNoMoreThanWithTheExplicitStep)
{
    SKIP_WITHOUT_BDF();
    Settings s = with_time(Settings::two_reactions());
    s.ts_out = "1";
    for (const char* table : {"P_mass.txt", "L_mass.txt"}) {
        SCOPED_TRACE(table);
        double coarse = 0.0;
        for (const char* l : {"20", "40"}) {
            s.l = l;
            RunFolder bdf_run, explicit_run;
            bdf_run.write_inputs(s);
            explicit_run.write_inputs(s);
            ASSERT_EQ(bdf_run.run_with(bdf("1e-6", "1e-10")).status, 0);
            ASSERT_EQ(explicit_run.run().status, 0);
            const double drift = largest_drift(bdf_run, table);
            EXPECT_LE(drift, 1.1 * largest_drift(explicit_run, table)) << l;
            if (coarse > 0.0) {
                EXPECT_LT(drift, coarse / 4.0);
            }
            coarse = drift;
        }
    }
}

// Strong binding at an interval far above the explicit step's stability
// bound: the explicit step stops, bdf runs at the requested dt and agrees
// with the explicit run at the step --auto-dt chooses within that run's
// own time error (about 6 dt relative to the maximum here).
TEST(StrongBinding, RunsAtTheRequestedIntervalWhereTheExplicitStepNeedsAutoDt)
{
    SKIP_WITHOUT_BDF();
    Settings s = e2e::strong_binding();
    s.dt = "2e-4";
    s.tf = "0.01";
    RunFolder explicit_run;
    explicit_run.write_inputs(s);
    EXPECT_EQ(explicit_run.run().status, 1);
    RunFolder run;
    run.write_inputs(s);
    const Result result = run.run_with(bdf("1e-8", "1e-12"));
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.error, "");
    const std::string record = run.text(e2e::run_record);
    EXPECT_NE(record.find("\"dt\": 0.00020000000000000001,"), std::string::npos) << record;
    EXPECT_NE(record.find("\"dt_source\": \"requested\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"nt\": 51,"), std::string::npos) << record;
    EXPECT_TRUE(std::regex_search(record, std::regex(R"("name": "bdf",[^}]*"steps": [1-9])"))) << record;
    const std::vector<double> bdf_pt = e2e::column_of(e2e::split_lines(run.text("Pt.txt")), 1);
    EXPECT_LT(relative_difference(bdf_pt, final_profile(s, {"--auto-dt"}, "Pt.txt")), 1e-3);
}

// A failure of the integrator (here too few internal steps allowed) stops
// the run with status 1 and one line naming t and the cause; the tables
// hold the states before it, the record says so.
TEST(IntegratorFailure, StopsWithOneLineNamingTAndTheCause)
{
    SKIP_WITHOUT_BDF();
    RunFolder run;
    Settings s;
    s.ts_out = "1";
    run.write_inputs(s);
    std::vector<std::string> arguments = bdf("1e-6", "1e-10");
    arguments.insert(arguments.end(), {"--max-steps", "1"});
    const Result result = run.run_with(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(std::regex_match(result.error,
                                 std::regex("gradbind: the implicit integrator stopped at t = [0-9.e-]+: "
                                            "more than 1 internal steps between two states[^\n]*\n")))
        << result.error;
    EXPECT_EQ(e2e::split_lines(run.text("P_mass.txt")).size(), 1u);
    const std::string record = run.text(e2e::run_record);
    EXPECT_NE(record.find("\"status\": \"stopped\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"state\": 1,"), std::string::npos) << record;
}

// SIGINT while the integrator runs: status 130, one line naming the last
// state, whole lines in every table.
TEST(IntegratorInterruption, StopsWithTheTablesOfTheFinishedStates)
{
    SKIP_WITHOUT_BDF();
    Settings s;
    s.l = "2000";
    s.tf = "1000.0";
    // A million states, far longer than the test waits; at the explicit
    // step's limit they would be more than a 32-bit count holds.
    s.dt = "0.001";
    s.ts_out = "1";
    RunFolder run;
    run.write_inputs(s);
    const pid_t pid = run.start(bdf("1e-10", "1e-14"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!run.exists("P_mass.txt") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGINT);
    const Result result = run.finish(pid);
    EXPECT_EQ(result.status, 128 + SIGINT) << result.error;
    EXPECT_TRUE(std::regex_match(result.error,
                                 std::regex("gradbind: interrupted by SIGINT at t = [0-9.e-]+: the "
                                            "tables hold the states up to n = [0-9]+ of 1000001\n")))
        << result.error;
    const std::string mass = run.text("P_mass.txt");
    ASSERT_FALSE(mass.empty());
    EXPECT_EQ(mass.back(), '\n');
}

}  // namespace
