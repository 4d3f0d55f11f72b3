// The rows of the time series: every ts_out-th state, or the first state at
// or after each multiple of a series interval, with time zero and the last
// state; the count of rows a table holds at state n; and the implicit
// integrator's sampling interval that puts a state on every multiple.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "model.hpp"
#include "series_cadence.hpp"

namespace gradbind {
namespace {

TimeGrid grid(double dt, int nt, int ts_out, double interval)
{
    TimeGrid time;
    time.dt = dt;
    time.nt = nt;
    time.ts_out = ts_out;
    time.series_interval = interval;
    return time;
}

// The rows by their definition: state 1, for each multiple k T up to the
// last state's time the first state whose time (n - 1) dt, as it rounds, is
// at or after the product k T, as it rounds, and the last state.
std::vector<std::int64_t> rows_by_definition(const TimeGrid& time, int last)
{
    std::vector<std::int64_t> rows{1};
    const double end = time.time_of(last);
    for (std::int64_t k = 1; static_cast<double>(k) * time.series_interval <= end; ++k) {
        const double multiple = static_cast<double>(k) * time.series_interval;
        int n = 1;
        while (time.time_of(n) < multiple) ++n;
        if (n != rows.back()) rows.push_back(n);
    }
    if (rows.back() != last) rows.push_back(last);
    return rows;
}

std::vector<std::int64_t> rows_taken(const TimeGrid& time, int last)
{
    std::vector<std::int64_t> rows;
    for (int n = 1; n <= last; ++n) {
        if (is_series_row(n, last, time)) rows.push_back(n);
    }
    return rows;
}

struct Case {
    const char* name;
    TimeGrid time;
};

const std::vector<Case> cases = {
    {"EveryState", grid(1e-4, 50, 1, 0.0)},
    {"EveryFourth", grid(1e-4, 50, 4, 0.0)},
    {"CadenceBeyondTheLast", grid(1e-4, 50, 100, 0.0)},
    {"LastIsAMultiple", grid(1e-4, 40, 10, 0.0)},
    // The explicit step's limit of l = 200 against a decimal interval.
    {"StepWellBelowTheInterval", grid(4.1666666666666669e-06, 2000, 10, 3e-4)},
    // Multiples that fall on states as the products round, and just past them.
    {"IntervalOfTenSteps", grid(1e-4, 301, 10, 1e-3)},
    {"IntervalOfThreeTenths", grid(0.1, 200, 10, 0.3)},
    {"StepOfTheInterval", grid(0.1, 200, 10, 0.1)},
    {"StepJustAboveTheInterval", grid(0.1000000001, 200, 10, 0.1)},
    {"StepOfAbout1Point5Intervals", grid(0.15, 200, 10, 0.1)},
    {"StepOfThreeIntervals", grid(0.3, 100, 10, 0.1)},
};

TEST(SeriesCadence, DefaultIsEveryTsOutThStateTimeZeroAndTheLast)
{
    for (const Case& c : cases) {
        if (c.time.series_interval != 0.0) continue;
        SCOPED_TRACE(c.name);
        for (int n = 1; n <= c.time.nt; ++n) {
            EXPECT_EQ(is_series_row(n, c.time.nt, c.time),
                      n == 1 || n % c.time.ts_out == 0 || n == c.time.nt)
                << n;
        }
    }
}

TEST(SeriesCadence, IntervalRowsAreTheFirstStatesAtOrAfterEachMultiple)
{
    for (const Case& c : cases) {
        if (c.time.series_interval == 0.0) continue;
        SCOPED_TRACE(c.name);
        // A run that ends at nt, and one that ends earlier.
        for (const int last : {c.time.nt, c.time.nt / 2 + 1}) {
            EXPECT_EQ(rows_taken(c.time, last), rows_by_definition(c.time, last)) << last;
        }
    }
}

TEST(SeriesCadence, RowCountAtEveryStateIsThatOfTheRowsTaken)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int last : {c.time.nt, c.time.nt / 3 + 2}) {
            std::int64_t taken = 0;
            for (int n = 1; n <= last; ++n) {
                taken += is_series_row(n, last, c.time) ? 1 : 0;
                ASSERT_EQ(series_rows(n, last, c.time), taken) << "state " << n << " of " << last;
            }
        }
    }
    EXPECT_EQ(series_rows(0, 10, cases[0].time), 0);
}

TEST(SeriesCadence, ImplicitSamplingPutsAStateOnEveryMultiple)
{
    Input in;
    in.tf = 1.0;
    in.ts_out = 10;
    struct Sampling {
        double dt, interval;
    };
    for (const Sampling s : {Sampling{1e-3, 0.01}, Sampling{0.005, 0.01}, Sampling{1e-4, 0.0003},
                             Sampling{0.03, 0.1}, Sampling{0.2, 0.1}, Sampling{0.01, 0.01}}) {
        SCOPED_TRACE(s.interval);
        in.dt_requested = s.dt;
        const TimeGrid time = sampling_time_grid(in, s.interval);
        EXPECT_LE(time.dt, s.dt);
        EXPECT_TRUE(time.dt * 2.0 > s.dt || time.dt == s.interval) << time.dt;
        EXPECT_EQ(time.source, time.dt == s.dt ? TimeStepSource::requested
                                                : TimeStepSource::series_interval);
        EXPECT_EQ(time.series_interval, s.interval);
        const double per_interval = s.interval / time.dt;
        ASSERT_EQ(per_interval, std::round(per_interval));
        const int steps = static_cast<int>(per_interval);
        std::vector<std::int64_t> rows{1};
        for (int k = 1; (static_cast<std::int64_t>(k) * steps + 1) <= time.nt; ++k) {
            const int n = k * steps + 1;
            EXPECT_EQ(time.time_of(n), static_cast<double>(k) * s.interval) << "k = " << k;
            rows.push_back(n);
        }
        if (rows.back() != time.nt) rows.push_back(time.nt);
        EXPECT_EQ(rows_taken(time, time.nt), rows);
    }
    // Without an interval the requested dt samples, as before.
    in.dt_requested = 1e-3;
    const TimeGrid plain = sampling_time_grid(in);
    EXPECT_EQ(plain.dt, 1e-3);
    EXPECT_EQ(plain.series_interval, 0.0);
    EXPECT_EQ(plain.source, TimeStepSource::requested);
}

}  // namespace
}  // namespace gradbind
