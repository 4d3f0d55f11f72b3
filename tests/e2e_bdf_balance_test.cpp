// End-to-end runs of the implicit integrator's energy balance, tolerances
// and memory: its dissipated energy (and between reservoir ends the
// exchanged one) is a quadrature, exact to the tolerances whatever the
// sampling interval, carried through a checkpoint and a resume, and taken outside the error test where its integrand turns
// singular; rtol below what double precision delivers is refused; the
// memory check counts the integrator's arrays. Skipped when the program was
// built without SUNDIALS.

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::Result;
using e2e::RunFolder;
using e2e::Settings;

bool built_with_bdf()
{
    RunFolder run;
    run.write_inputs(Settings{});
    return run.run_with({"--integrator", "bdf", "--set", "tf=0"}).status != 2;
}

#define SKIP_WITHOUT_BDF()                                     \
    if (!built_with_bdf()) {                                   \
        GTEST_SKIP() << "built without SUNDIALS CVODE";        \
    }

// A number of the run record: the first `"key": value` after `within`.
double record_number(const std::string& record, const std::string& key, const std::string& within = "")
{
    const std::size_t from = within.empty() ? 0 : record.find("\"" + within + "\"");
    std::smatch match;
    const std::string rest = record.substr(from == std::string::npos ? 0 : from);
    if (!std::regex_search(rest, match, std::regex("\"" + key + "\": ([-0-9.e+]+)"))) {
        ADD_FAILURE() << key << " not in " << record;
        return std::nan("");
    }
    return std::stod(match[1].str());
}

// The one-reaction case with only the energy balance among the series.
Settings balance_case()
{
    Settings s;
    s.l = "60";
    s.tf = "0.02";
    s.ts_out = "1000";
    s.switches[0] = "1 0 0";
    s.switches[1] = "0 0 0";
    s.switches[2] = "0 0 0";
    s.switches[3] = "0 0";
    s.switches[4] = "0 1 0";
    s.switches[5] = "0 0";
    s.switches[6] = "0";
    return s;
}

struct Balance {
    double dissipated = 0.0, residual = 0.0, sampled_residual = 0.0, exchanged = 0.0;
};

Balance balance_of(const RunFolder& run)
{
    const std::string record = run.text(e2e::run_record);
    EXPECT_NE(record.find("\"dissipation_integral\": \"quadrature\""), std::string::npos) << record;
    return {record_number(record, "dissipated", "energy_balance"),
            record_number(record, "residual", "energy_balance"),
            record_number(record, "sampled_residual", "energy_balance"),
            record_number(record, "exchanged", "energy_balance")};
}

// The dissipated energy of a bdf run does not depend on how often the run
// samples its states: at dt = 1e-3 and 1e-4 the residuals agree to the
// tolerances and with the explicit run's within its own time error, while
// a trapezoid over the sampled states is far off at the coarse dt.
// The balance of bdf runs of balance_case with `ends` sampled at dt = 1e-3
// and at 1e-4; each completes, with closed ends without a word on standard
// error (between reservoirs the point form of D in Diss_D.txt grows too
// wide for its field at an end that holds little free L, which the warning
// names).
std::vector<Balance> sampled_balances(const char* ends)
{
    std::vector<Balance> at;
    for (const char* dt : {"1e-3", "1e-4"}) {
        Settings s = balance_case();
        s.dt = dt;
        RunFolder run;
        run.write_inputs(s);
        const Result result =
            run.run_with({"--integrator", "bdf", "--ends", ends, "--rtol", "1e-10", "--atol", "1e-14"});
        EXPECT_EQ(result.status, 0) << result.error;
        if (std::string(ends) == "closed") {
            EXPECT_EQ(result.error, "");
        }
        at.push_back(balance_of(run));
    }
    return at;
}

TEST(BdfBalance, DissipatedEnergyIsExactWhateverTheSampling)
{
    SKIP_WITHOUT_BDF();
    const std::vector<Balance> at = sampled_balances("closed");
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_NEAR(at[0].dissipated, at[1].dissipated, 1e-8 * at[1].dissipated);
    EXPECT_NEAR(at[0].residual, at[1].residual, 1e-7);
    EXPECT_GT(std::fabs(at[0].sampled_residual), 5.0 * std::fabs(at[0].residual));

    RunFolder explicit_run;
    explicit_run.write_inputs(balance_case());
    ASSERT_EQ(explicit_run.run_with({"--no-progress"}).status, 0);
    const std::string record = explicit_run.text(e2e::run_record);
    EXPECT_NE(record.find("\"dissipation_integral\": \"states\""), std::string::npos) << record;
    const double explicit_residual = record_number(record, "residual", "energy_balance");
    EXPECT_LT(std::fabs(at[0].residual), 1.5 * std::fabs(explicit_residual));
    EXPECT_GT(std::fabs(at[0].residual), std::fabs(explicit_residual) / 1.5);
}

// Between reservoir ends the energy brought in through them is a
// quadrature beside the dissipated one: the semi-discrete equations obey
// the balance with the exchange term exactly, so the residual is that of
// the tolerances at any sampling, and the exchanged energy the same at
// dt = 1e-3 and 1e-4 and the explicit step's within its time error, while
// the trapezoid over the sampled states is far off at the coarse dt.
TEST(BdfBalance, ExchangeThroughReservoirEndsIsExactWhateverTheSampling)
{
    SKIP_WITHOUT_BDF();
    const std::vector<Balance> at = sampled_balances("reservoir");
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (const Balance& b : at) EXPECT_LT(std::fabs(b.residual), 1e-8) << b.residual;
    EXPECT_GT(std::fabs(at[0].exchanged), 1e-2);
    EXPECT_NEAR(at[0].exchanged, at[1].exchanged, 1e-8 * std::fabs(at[1].exchanged));
    EXPECT_NEAR(at[0].dissipated, at[1].dissipated, 1e-8 * at[1].dissipated);
    EXPECT_GT(std::fabs(at[0].sampled_residual), 1e4 * std::fabs(at[0].residual));

    RunFolder explicit_run;
    explicit_run.write_inputs(balance_case());
    ASSERT_EQ(explicit_run.run_with({"--ends", "reservoir", "--no-progress"}).status, 0);
    const std::string record = explicit_run.text(e2e::run_record);
    const double explicit_exchanged = record_number(record, "exchanged", "energy_balance");
    // The explicit step at the diffusion limit is 0.7 % low, first order in dt.
    EXPECT_NEAR(at[0].exchanged, explicit_exchanged, 1e-2 * std::fabs(explicit_exchanged));
}

// A bdf run stopped by a signal and resumed goes on from the dissipated
// (and, between reservoir ends, exchanged) energy of its checkpoint: its
// balance is that of a run never stopped to the tolerances (the
// integration restarts, so not to the last digit), not one that starts the
// integrals again at the checkpoint.
class BdfResume : public ::testing::TestWithParam<const char*> {};

TEST_P(BdfResume, GoesOnFromTheCheckpointedIntegrals)
{
    SKIP_WITHOUT_BDF();
    Settings s = balance_case();
    s.l = "400";
    s.tf = "0.5";
    s.dt = "1e-5";
    s.ts_out = "100000";
    const std::vector<std::string> bdf = {"--integrator", "bdf", "--rtol", "1e-10", "--atol", "1e-14",
                                          "--ends", GetParam(), "--threads", "1", "--no-progress"};
    RunFolder stopped;
    stopped.write_inputs(s);
    const pid_t pid = stopped.start(bdf);
    stopped.wait_for(e2e::run_record);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGINT);
    ASSERT_EQ(stopped.finish(pid).status, 128 + SIGINT);
    ASSERT_TRUE(stopped.exists("checkpoint.bin"));
    const Result resumed = stopped.run_with({"--resume", ".", "--no-progress"});
    ASSERT_EQ(resumed.status, 0) << resumed.error;
    const std::string record = stopped.text(e2e::run_record);
    ASSERT_NE(record.find("\"from_state\""), std::string::npos) << record;

    RunFolder whole;
    whole.write_inputs(s);
    ASSERT_EQ(whole.run_with(bdf).status, 0);
    const Balance a = balance_of(stopped), b = balance_of(whole);
    EXPECT_NEAR(a.dissipated, b.dissipated, 1e-8 * b.dissipated);
    EXPECT_NEAR(a.exchanged, b.exchanged, 1e-8 * std::fabs(b.exchanged));
    EXPECT_NEAR(a.residual, b.residual, 1e-7);
}

INSTANTIATE_TEST_SUITE_P(Ends, BdfResume, ::testing::Values("closed", "reservoir"));

// Where a free species is extrapolated through zero at an end (a coarse
// two-reaction grid) the dissipation rate is singular: the run completes,
// integrates D outside the error test from then on and says so.
TEST(BdfBalance, SingularDissipationRateIsTakenOutsideTheErrorTest)
{
    SKIP_WITHOUT_BDF();
    Settings s = Settings::two_reactions();
    s.tf = "0.02";
    s.ts_out = "50";
    RunFolder run;
    run.write_inputs(s);
    const Result result = run.run_with({"--integrator", "bdf", "--rtol", "1e-10", "--atol", "1e-14"});
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_TRUE(std::regex_search(result.error,
                                  std::regex("gradbind: note: the dissipation rate of the energy balance"
                                             " became singular after t = [0-9.e-]+ ")))
        << result.error;
    const std::string record = run.text(e2e::run_record);
    EXPECT_GT(record_number(record, "quadrature_uncontrolled_from"), 0.0);
}

// rtol below 1e-13 is refused with a usage error naming the floor; 1e-13
// itself runs.
TEST(BdfTolerances, BelowTheFloorIsAUsageError)
{
    SKIP_WITHOUT_BDF();
    RunFolder run;
    run.write_inputs(Settings{});
    const Result refused = run.run_with({"--integrator", "bdf", "--rtol", "5e-14"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(e2e::split_lines(refused.error).front(),
              "gradbind: --rtol 5e-14: below 1e-13, the smallest relative tolerance double precision"
              " can deliver (the local error of a step is not resolved below its rounding)");
    EXPECT_FALSE(run.exists(e2e::run_record));
    const Result floor = run.run_with({"--integrator", "bdf", "--rtol", "1e-13", "--set", "tf=1e-3"});
    EXPECT_EQ(floor.status, 0) << floor.error;
}

// The memory check counts the integrator's arrays: under an address-space
// limit that the explicit step's arrays fit, the bdf run is refused before
// it writes anything.
Settings large_grid()
{
    Settings s;
    s.l = "300000";
    s.tf = "1e-12";
    s.dt = "1e-12";
    return s;
}

TEST(BdfMemory, TheCheckCountsTheIntegrator)
{
    SKIP_WITHOUT_BDF();
#ifdef GRADBIND_SANITIZED
    GTEST_SKIP() << "an address-space limit leaves no room for the sanitizers";
#endif
    RunFolder run;
    run.write_inputs(large_grid());
    const std::string limit = "ulimit -v 262144;";
    const Result explicit_check = run.run_with({"--check"}, limit);
    EXPECT_EQ(explicit_check.status, 0) << explicit_check.error;
    EXPECT_TRUE(std::regex_search(explicit_check.output,
                                  std::regex("\nmemory: about [0-9.]+ MiB for the arrays of the grid\n")))
        << explicit_check.output;
    const Result refused = run.run_with({"--integrator", "bdf"}, limit);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(std::regex_match(refused.error,
                                 std::regex("gradbind: input_numerical.txt: l = 300000 needs about [0-9.]+"
                                            " GiB for the field arrays and the implicit integrator, more"
                                            " than the 0.25 GiB of address space this run may use\n")))
        << refused.error;
    EXPECT_TRUE(run.result_files().empty());
}

// --check reports the integrator's share of the grid's arrays.
TEST(BdfMemory, CheckReportsTheIntegratorsShare)
{
    SKIP_WITHOUT_BDF();
    RunFolder run;
    run.write_inputs(large_grid());
    const Result check = run.run_with({"--check", "--integrator", "bdf"});
    EXPECT_EQ(check.status, 0) << check.error;
    EXPECT_TRUE(std::regex_search(check.output,
                                  std::regex("\nmemory: about [0-9.]+ MiB for the arrays of the grid, of it"
                                             " [0-9.]+ MiB for the implicit integrator \\(58 doubles per"
                                             " grid point\\)\n")))
        << check.output;
}

}  // namespace
