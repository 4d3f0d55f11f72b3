// What a checkpoint's state implies: the rows of every table and the
// samples of the balance at state n, the encoding read back, and a run put
// back at the saved state.

#include <gtest/gtest.h>

#include "checkpoint.hpp"
#include "checkpoint_format.hpp"
#include "run_builder.hpp"
#include "series_cadence.hpp"
#include "table_catalogue.hpp"

namespace {

using namespace gradbind;

TEST(RowsAtAState, AreTheStatesTheRecorderWrites)
{
    for (const int ts_out : {1, 2, 3, 10}) {
        for (const int nt : {1, 2, 3, 10, 11, 25}) {
            const TimeGrid time{1e-3, nt, ts_out, TimeStepSource::requested};
            std::int64_t written = 0;
            for (int n = 1; n <= nt; ++n) {
                written += n == 1 || is_series_row(n, time.nt, time);  // as the series recorder picks them
                EXPECT_EQ(series_rows_through(n, time), written) << "ts_out " << ts_out << ", nt " << nt << ", n " << n;
            }
            EXPECT_EQ(series_rows_through(0, time), 0);
        }
    }
}

TEST(RowsAtAState, OfAProfileAreItsPointsAtTheLastStateOnly)
{
    const TimeGrid time{1e-3, 50, 10, TimeStepSource::requested};
    const TableEntry& profile = table_entry(TableId::dualD_xpos);
    EXPECT_EQ(table_rows_through(profile, 49, time, 21), 0);
    EXPECT_EQ(table_rows_through(profile, 50, time, 21), 21);
    EXPECT_EQ(table_rows_through(table_entry(TableId::Dual_D), 49, time, 21), series_rows_through(49, time));
}

TEST(BalanceSamplesAtAState, GrowByOneAtMostAndEndAtTheWholeRunsCount)
{
    Input in;
    in.energydiss = 1;
    for (const int nt : {1, 2, 250, 251, 252, 1000, 1001, 123457}) {
        int previous = 0;
        for (int n = 1; n <= nt; ++n) {
            const int samples = balance_samples_through(in, nt, n);
            ASSERT_TRUE(samples == previous || samples == previous + 1) << "nt " << nt << ", n " << n;
            previous = samples;
        }
        EXPECT_EQ(previous, balance_sample_count(in, nt)) << "nt " << nt;
    }
    in.energydiss = 0;
    EXPECT_EQ(balance_samples_through(in, 1000, 500), 0);
}

TEST(SnapshotClockOfATinyInterval, TakesEveryStateAndEnds)
{
    // More multiples of the interval than a double tells apart.
    EXPECT_EQ(SnapshotClock::count(1e-300, 10, 1e-3), 10);
    SnapshotClock clock(1e-300, 10);
    for (int n = 1; n <= 10; ++n) EXPECT_TRUE(clock.take(n, 1e-3 * (n - 1))) << n;
}

// A small checkpoint of two tables.
CheckpointContents small_checkpoint()
{
    CheckpointContents c;
    c.record.origin.overrides = {"kd=0.5"};
    c.record.origin.resumes = {{3, "2024-05-01T10:00:00Z"}};
    c.record.time = {1e-3, 50, 10, TimeStepSource::limited};
    c.record.totals_rows = 2;
    c.record.species_rows = 3;
    c.record.points = 2;
    c.record.state = 7;
    c.record.groups[0] = {{"P_mass.txt", LineFormat::Free, 110, 0}, {"L_mass.txt", LineFormat::Free, 110, 0}};
    c.totals = {1.0, 2.0, 3.0, 4.0};
    c.species = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    return c;
}

std::vector<unsigned char> encode(const CheckpointContents& c)
{
    std::vector<unsigned char> bytes;
    const std::size_t size = encode_checkpoint("gradbind test", c.record, c.totals.data(), c.totals.size(),
                                               c.species.data(), c.species.size(), bytes);
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(size, checkpoint_length("gradbind test", c.record, c.totals.size(), c.species.size()));
    return bytes;
}

TEST(CheckpointEncoding, ReadsBackAndRefusesEveryShorterFile)
{
    const std::vector<unsigned char> bytes = encode(small_checkpoint());
    CheckpointContents back;
    ASSERT_EQ(decode_checkpoint(bytes, "gradbind test", back), "");
    EXPECT_EQ(encode(back), bytes);
    EXPECT_EQ(back.record.origin.resumes[0].utc, "2024-05-01T10:00:00Z");
    EXPECT_EQ(back.species, small_checkpoint().species);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        CheckpointContents cut;
        const std::vector<unsigned char> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_NE(decode_checkpoint(prefix, "gradbind test", cut), "") << size << " bytes";
    }
    EXPECT_NE(decode_checkpoint(bytes, "gradbind other", back).find("written by gradbind"), std::string::npos);
}

// A resumed run goes on from the saved state bit for bit, every row of it:
// the steps read only the totals and the free species, so a row left at its
// value of time zero (PL2 of two reactions) would show only in the tables
// of a stop between the resume and its first step, which no run can be
// made to hit.
TEST(RestoreCheckpoint, PutsEveryRowOfTheSavedStateIntoTheRun)
{
    const auto run = run_builder::set_up_run(run_builder::example_input(6, 2));
    State& state = run->state;
    CheckpointImage image;
    image.record.state = 4;
    image.totals.resize(state.totals.size());
    image.species.resize(state.species.size());
    for (std::size_t k = 0; k < image.totals.size(); ++k) image.totals[k] = 1.0 + 0.125 * static_cast<double>(k);
    for (std::size_t k = 0; k < image.species.size(); ++k) image.species[k] = 0.5 + 0.0625 * static_cast<double>(k);
    restore_checkpoint(image, state, run->next, run->zo);
    EXPECT_EQ(std::vector<double>(&state.totals.flat(1), &state.totals.flat(1) + state.totals.size()), image.totals);
    EXPECT_EQ(std::vector<double>(&state.species.flat(1), &state.species.flat(1) + state.species.size()),
              image.species);
}

}  // namespace
