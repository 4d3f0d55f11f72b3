// End-to-end runs with --series-interval T: the time series hold time zero,
// the first state at or after each multiple of T and the last state, for
// the explicit step and for the implicit integrator, whose states then fall
// on every multiple; the end-of-run tables are those of a run without it,
// and the run record, run.nc and --check say which cadence ran.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::Result;
using e2e::RunFolder;
using e2e::Settings;
using e2e::Table;

// The times of the states that are rows: state 1, for each multiple k T the
// first state at or after it (the products k T and (n - 1) dt as they
// round), and the last state.
std::vector<double> row_times(double dt, int nt, double interval)
{
    std::vector<double> times{0.0};
    int n = 1;
    for (int k = 1; static_cast<double>(k) * interval <= dt * (nt - 1); ++k) {
        while (dt * (n - 1) < static_cast<double>(k) * interval) ++n;
        if (dt * (n - 1) != times.back()) times.push_back(dt * (n - 1));
    }
    if (times.back() != dt * (nt - 1)) times.push_back(dt * (nt - 1));
    return times;
}

// Every series table holds exactly these times; the profiles are those of
// `plain`, a run of the same case without --series-interval.
void expect_rows_at(const RunFolder& run, const RunFolder& plain, const std::vector<double>& times)
{
    for (const Table& table : e2e::catalogue(1)) {
        SCOPED_TRACE(table.name);
        if (!table.series) {
            EXPECT_EQ(run.text(table.name), plain.text(table.name));
            continue;
        }
        const std::vector<double> written = e2e::column_of(run.lines(table.name), 0);
        ASSERT_EQ(written.size(), times.size());
        // Seventeen significant digits read back as the double written; the
        // other formats print t to 16 decimals.
        const bool exact = table.width == e2e::free_line.width;
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (exact) {
                EXPECT_EQ(written[i], times[i]) << i;
            } else {
                EXPECT_NEAR(written[i], times[i], 1e-16) << i;
            }
        }
    }
}

bool built_with_bdf()
{
    RunFolder run;
    run.write_inputs(Settings{});
    return run.run_with({"--integrator", "bdf", "--set", "tf=0"}).status != 2;
}

TEST(SeriesInterval, ExplicitRowsAreTheFirstStatesAtOrAfterEachMultiple)
{
    // dt = 1e-4 is below the step's limit here: 21 states, none of them on
    // most multiples of 0.00025.
    Settings s;
    RunFolder run, plain;
    run.write_inputs(s);
    plain.write_inputs(s);
    ASSERT_EQ(plain.run().status, 0);
    const Result result = run.run_with({"--series-interval", "0.00025"});
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.error, "");
    const std::vector<double> times = row_times(1e-4, 21, 0.00025);
    ASSERT_EQ(times, (std::vector<double>{0.0, 1e-4 * 3, 1e-4 * 5, 1e-4 * 8, 1e-4 * 10, 1e-4 * 13,
                                          1e-4 * 15, 1e-4 * 18, 1e-4 * 20}));
    expect_rows_at(run, plain, times);
    const std::string record = run.text(e2e::run_record);
    EXPECT_NE(record.find("\"series_interval\": 0.00025000000000000001,"), std::string::npos) << record;
    EXPECT_NE(plain.text(e2e::run_record).find("\"series_interval\": null,"), std::string::npos);
}

TEST(SeriesInterval, ImplicitIntegratorSamplesOnEveryMultiple)
{
    if (!built_with_bdf()) GTEST_SKIP() << "built without SUNDIALS CVODE";
    struct Case {
        const char* dt;
        const char* interval;
        double used;       // the sampling interval, T / 2^p
        const char* json;  // as the run record writes it
    };
    for (const Case c : {Case{"1.0e-3", "0.0025", 0.000625, "0.00062500000000000001"},
                         Case{"1.0e-3", "0.002", 0.001, "0.001"}}) {
        SCOPED_TRACE(c.interval);
        Settings s;
        s.tf = "0.01";
        s.dt = c.dt;
        RunFolder run, plain;
        run.write_inputs(s);
        plain.write_inputs(s);
        const std::vector<std::string> bdf = {"--integrator", "bdf", "--no-progress"};
        std::vector<std::string> arguments = bdf;
        arguments.insert(arguments.end(), {"--series-interval", c.interval});
        const Result result = run.run_with(arguments);
        ASSERT_EQ(result.status, 0) << result.error;
        const double interval = std::strtod(c.interval, nullptr);
        std::vector<double> times;
        for (int k = 0; k * interval <= 0.01 * (1 + 1e-12); ++k) times.push_back(k * interval);
        const std::string record = run.text(e2e::run_record);
        if (c.used != 1e-3) {
            // dt halved from T: the note of a complete run names why.
            EXPECT_NE(result.error.find("gradbind: note: dt = 0.000625 is used, not the requested 0.001"),
                      std::string::npos) << result.error;
            EXPECT_NE(result.error.find("(--series-interval with bdf)"), std::string::npos);
            EXPECT_NE(record.find("\"dt_source\": \"series-interval\""), std::string::npos) << record;
            // The same sampling interval requested gives the same tables.
            s.dt = "0.000625";
            plain.write_inputs(s);
        } else {
            EXPECT_EQ(result.error, "");
            EXPECT_NE(record.find("\"dt_source\": \"requested\""), std::string::npos) << record;
        }
        ASSERT_EQ(plain.run_with(bdf).status, 0);
        EXPECT_NE(record.find("\"dt\": " + std::string(c.json) + ","), std::string::npos) << record;
        expect_rows_at(run, plain, times);
    }
}

TEST(SeriesInterval, RunNcAndCheckNameTheInterval)
{
    Settings s;
    RunFolder run;
    run.write_inputs(s);
    const Result check = run.run_with({"--check", "--series-interval", "0.0005"});
    ASSERT_EQ(check.status, 0) << check.error;
    EXPECT_NE(check.output.find("the series at the first state at or after each multiple of 5e-04 "
                                "and at the last"),
              std::string::npos) << check.output;
    const Result result = run.run_with({"--netcdf", "--series-interval", "0.0005"});
    if (result.status == 2 || std::system("command -v ncdump > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no netCDF-C or no ncdump";
    }
    ASSERT_EQ(result.status, 0) << result.error;
    const std::string command = "ncdump -h '" + (run.dir() / "run.nc").string() + "'";
    std::string header;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) header.append(buffer, got);
        ::pclose(pipe);
    }
    EXPECT_NE(header.find(":series_interval = 0.0005 ;"), std::string::npos) << header;
    EXPECT_NE(header.find("time = UNLIMITED ; // (5 currently)"), std::string::npos) << header;
}

TEST(SeriesInterval, AnIntervalThatIsNoTimeIsAUsageError)
{
    RunFolder run;
    run.write_inputs(Settings{});
    for (const char* interval : {"0", "-1e-3", "abc", "1e999", ""}) {
        SCOPED_TRACE(interval);
        const Result result = run.run_with({"--series-interval", interval});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.error.find("--series-interval"), std::string::npos) << result.error;
    }
    EXPECT_TRUE(run.result_files().empty());
}

}  // namespace
