// run.nc against facts that hold whatever code wrote it: every snapshot
// holds species that add up to its totals (P + PL (+ PL2) = Pt and
// L + PL (+ 2 PL2) = Lt), the last snapshot is the final profiles the
// tables print, and the last entry of the sample of the model's energy
// balance is the balance run.json ends with; with one reaction that balance
// is also the fall of the Helmholtz table; between reservoir ends the
// amounts inside change by the end fluxes it holds. Read back through
// netCDF-C, by variable name.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "dataset_reader.hpp"
#include "e2e_support.hpp"

namespace {

using e2e::Dataset;
using e2e::RunFolder;

// A number of the run record: `key` of the record itself, or the first
// `key` after `within` (a key of the record that opens an object).
double record_number(const std::string& record, const std::string& key, const std::string& within = "")
{
    const std::size_t from = within.empty() ? 0 : record.find("\n  \"" + within + "\": {");
    if (from == std::string::npos) return std::nan("");
    std::smatch match;
    const std::string rest = record.substr(from);
    const std::string indent = within.empty() ? "\n  " : "";
    if (!std::regex_search(rest, match, std::regex(indent + "\"" + key + "\": ([-+0-9.eE]+)"))) {
        return std::nan("");
    }
    return std::stod(match[1].str());
}

double largest_magnitude(const std::vector<double>& values)
{
    double largest = 0.0;
    for (double v : values) largest = std::max(largest, std::fabs(v));
    return largest;
}

struct DatasetCase {
    const char* name;
    const char* example;
    std::vector<std::string> options;
};

void PrintTo(const DatasetCase& c, std::ostream* out) { *out << c.name; }

class DatasetFacts : public ::testing::TestWithParam<DatasetCase> {
protected:
    // Runs the case with snapshots every 0.002 up to t = 0.01002: the last
    // state is neither a multiple of the interval nor (explicit step) one
    // of the regular states of the balance sample.
    void SetUp() override
    {
        if (e2e::built_without({"--netcdf"}, "netCDF-C")) GTEST_SKIP() << "built without netCDF-C";
        const DatasetCase& c = GetParam();
        if (!c.options.empty() && e2e::built_without(c.options, "SUNDIALS")) {
            GTEST_SKIP() << "built without SUNDIALS CVODE";
        }
        run_.copy_inputs_from(std::string(GRADBIND_EXAMPLES) + "/" + c.example);
        std::vector<std::string> arguments = {"--set", "tf=0.01002", "--snapshot-interval", "0.002"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const e2e::Result result = run_.run_with(arguments);
        ASSERT_EQ(result.status, 0) << result.error;
        record_ = run_.text("run.json");
        points_ = run_.lines("Pt.txt").size();
        ASSERT_GT(points_, 2u);
    }

    bool reservoir_ends() const
    {
        const std::vector<std::string>& options = GetParam().options;
        return std::find(options.begin(), options.end(), "reservoir") != options.end();
    }

    RunFolder run_;
    std::string record_;
    std::size_t points_ = 0;
};

// Free and bound species add up to the totals at every point of every
// snapshot, to the rounding of the sums.
TEST_P(DatasetFacts, EverySnapshotHoldsSpeciesThatAddUpToItsTotals)
{
    const Dataset dataset(run_.dir() / "run.nc");
    ASSERT_TRUE(dataset.opened()) << dataset.error();
    const bool two = dataset.has("snapshot_PL2");
    EXPECT_EQ(two, std::string(GetParam().example) == "two_reactions");
    const std::vector<double> times = dataset.values("snapshot_time");
    // 0, 0.002, ..., 0.01 and the last state when it lies later (bdf
    // samples every 1e-4: its last state is at 0.01).
    const double last = record_number(record_, "dt") * (record_number(record_, "nt") - 1.0);
    ASSERT_EQ(times.size(), last > 0.01 ? 7u : 6u);
    EXPECT_EQ(times.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    for (const char* name : {"snapshot_Pt", "snapshot_Lt", "snapshot_P", "snapshot_L", "snapshot_PL"}) {
        EXPECT_EQ(dataset.shape(name), (std::vector<std::size_t>{times.size(), points_})) << name;
    }
    for (std::size_t s = 0; s < times.size(); ++s) {
        SCOPED_TRACE("snapshot at t = " + std::to_string(times[s]));
        const std::vector<double> pt = dataset.row("snapshot_Pt", s, points_);
        const std::vector<double> lt = dataset.row("snapshot_Lt", s, points_);
        const std::vector<double> p = dataset.row("snapshot_P", s, points_);
        const std::vector<double> l = dataset.row("snapshot_L", s, points_);
        const std::vector<double> pl = dataset.row("snapshot_PL", s, points_);
        const std::vector<double> pl2 = two ? dataset.row("snapshot_PL2", s, points_)
                                            : std::vector<double>(points_, 0.0);
        ASSERT_EQ(pt.size(), points_);
        ASSERT_EQ(pl2.size(), points_);
        const double tolerance_p = 1e-14 * largest_magnitude(pt);
        const double tolerance_l = 1e-14 * largest_magnitude(lt);
        for (std::size_t j = 0; j < points_; ++j) {
            EXPECT_GT(p[j], 0.0) << j;
            EXPECT_GT(l[j], 0.0) << j;
            EXPECT_NEAR(p[j] + pl[j] + pl2[j], pt[j], tolerance_p) << j;
            EXPECT_NEAR(l[j] + pl[j] + 2.0 * pl2[j], lt[j], tolerance_l) << j;
        }
    }
}

// The last snapshot, at the final time, is the state whose profiles the
// final tables print (to their 20 decimals) and run.nc holds.
TEST_P(DatasetFacts, TheLastSnapshotIsTheFinalProfiles)
{
    const Dataset dataset(run_.dir() / "run.nc");
    ASSERT_TRUE(dataset.opened()) << dataset.error();
    const std::vector<double> times = dataset.values("snapshot_time");
    ASSERT_FALSE(times.empty());
    const double nt = record_number(record_, "nt"), dt = record_number(record_, "dt");
    EXPECT_EQ(times.back(), dt * (nt - 1.0));
    std::vector<std::string> species = {"Pt", "Lt", "P", "L", "PL"};
    if (dataset.has("snapshot_PL2")) species.push_back("PL2");
    for (const std::string& name : species) {
        SCOPED_TRACE(name);
        const std::vector<double> last = dataset.row("snapshot_" + name, times.size() - 1, points_);
        EXPECT_EQ(last, dataset.values(name));
        const std::vector<double> printed = e2e::column_of(run_.lines(name + ".txt"), 1);
        ASSERT_EQ(printed.size(), last.size());
        for (std::size_t j = 0; j < last.size(); ++j) {
            EXPECT_NEAR(printed[j], last[j], 5e-21 + 1e-16 * std::fabs(last[j])) << j;
        }
    }
}

// The sample of the balance ends with the balance of the last state, in
// run.json and in run.nc alike, the energy exchanged through reservoir ends
// too; with one reaction and closed ends the free energy released is the
// fall of the Helmholtz table (up to the drift of the amounts).
TEST_P(DatasetFacts, TheBalanceSampleEndsWithTheFinalBalance)
{
    const double t = record_number(record_, "t", "energy_balance");
    const double nt = record_number(record_, "nt"), dt = record_number(record_, "dt");
    EXPECT_EQ(t, dt * (nt - 1.0));
    const Dataset dataset(run_.dir() / "run.nc");
    ASSERT_TRUE(dataset.opened()) << dataset.error();
    const std::vector<std::pair<const char*, const char*>> entries = {
        {"t", "balance_time"},
        {"released", "model_energy_released"},
        {"dissipated", "model_energy_dissipated"},
        {"residual", "model_energy_residual"},
        {"exchanged", "model_energy_exchanged"}};
    for (const auto& [key, variable] : entries) {
        SCOPED_TRACE(key);
        const double final_value = record_number(record_, key, "energy_balance");
        const std::vector<double> sample = e2e::record_array(record_, "series", key);
        ASSERT_GT(sample.size(), 2u);
        EXPECT_EQ(sample.back(), final_value);
        EXPECT_EQ(dataset.values(variable), sample);
    }
    const double released = record_number(record_, "released", "energy_balance");
    const double supplied = released + record_number(record_, "exchanged", "energy_balance");
    EXPECT_GT(released, 0.0);
    EXPECT_NEAR(record_number(record_, "residual", "energy_balance"),
                (supplied - record_number(record_, "dissipated", "energy_balance")) / supplied, 1e-15);
    if (std::string(GetParam().example) == "one_reaction" && !reservoir_ends()) {
        const std::vector<double> helmholtz = e2e::column_of(run_.lines("Helmholtz.txt"), 1);
        ASSERT_GT(helmholtz.size(), 1u);
        EXPECT_NEAR(helmholtz.front() - helmholtz.back(), released, 1e-5 * released);
    }
}

// Between reservoir ends the amount of each total inside the domain (the
// interior points, whose values the transport moves) changes by what flows
// in through its two ends: the explicit step moves it in flux form by dt
// times the end fluxes of the state it starts from, which run.nc holds for
// every state with ts_out = 1, and whose values at the last state run.json
// records under the same names.
TEST(DatasetEndFluxes, AreWhatTheAmountsInsideGain)
{
    if (e2e::built_without({"--netcdf"}, "netCDF-C")) GTEST_SKIP() << "built without netCDF-C";
    e2e::Settings s;
    // A falling step of total P and a rising one of total L, twice as
    // high, near the ends: no end's fluxes are those of another.
    s.cq_init = "1.0 2.0";
    s.channel = "1 4 5";
    s.midpoint_x = "0.2 0.5 0.5 0.5 0.75 0.5";
    s.tf = "0.05";
    s.ts_out = "1";
    RunFolder run;
    run.write_inputs(s);
    const e2e::Result result = run.run_with({"--ends", "reservoir", "--netcdf", "--snapshot-interval", "1"});
    ASSERT_EQ(result.status, 0) << result.error;
    const std::string record = run.text("run.json");
    const double dt = record_number(record, "dt"), dx = record_number(record, "dx");
    const std::size_t points = run.lines("Pt.txt").size();
    const Dataset dataset(run.dir() / "run.nc");
    ASSERT_TRUE(dataset.opened()) << dataset.error();
    const std::size_t snapshots = dataset.values("snapshot_time").size();
    ASSERT_EQ(snapshots, 2u);  // time zero and the last state
    for (const char* total : {"Pt", "Lt"}) {
        SCOPED_TRACE(total);
        const std::string name = total;
        const std::vector<double> x0 = dataset.values("end_flux_" + name + "_x0");
        const std::vector<double> xwidth = dataset.values("end_flux_" + name + "_xwidth");
        ASSERT_EQ(x0.size(), static_cast<std::size_t>(record_number(record, "nt")));
        ASSERT_EQ(xwidth.size(), x0.size());
        EXPECT_EQ(x0.back(), record_number(record, name + "_x0", "end_fluxes"));
        EXPECT_EQ(xwidth.back(), record_number(record, name + "_xwidth", "end_fluxes"));
        double inflow = 0.0, largest = 0.0;
        for (std::size_t n = 0; n + 1 < x0.size(); ++n) {
            inflow += dt * (x0[n] + xwidth[n]);
            largest = std::max({largest, std::fabs(x0[n]), std::fabs(xwidth[n])});
        }
        double amount[2] = {0.0, 0.0};
        for (std::size_t s = 0; s < 2; ++s) {
            const std::vector<double> totals = dataset.row("snapshot_" + name, s * (snapshots - 1), points);
            for (std::size_t j = 1; j + 1 < points; ++j) amount[s] += dx * totals[j];
        }
        EXPECT_GT(largest, 0.1);
        EXPECT_NEAR(amount[1] - amount[0], inflow, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatasetFacts,
    ::testing::Values(DatasetCase{"OneReaction", "one_reaction", {}},
                      DatasetCase{"TwoReactions", "two_reactions", {}},
                      DatasetCase{"OneReactionBdf", "one_reaction",
                                  {"--integrator", "bdf", "--rtol", "1e-8", "--atol", "1e-12"}},
                      DatasetCase{"ReservoirBdf", "one_reaction",
                                  {"--integrator", "bdf", "--rtol", "1e-8", "--atol", "1e-12", "--ends",
                                   "reservoir"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
