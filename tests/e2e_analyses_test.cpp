// End-to-end runs of the analyses: each switch creates exactly its own tables
// with the same content as in a run with every switch on, so no analysis
// changes the simulation or another analysis; and the tables obey the
// physics they describe (conserved mass, equilibrium, mole fractions, the
// energy bookkeeping).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <regex>
#include <tuple>
#include <vector>

#include "e2e_support.hpp"

namespace {

using e2e::RunFolder;
using e2e::Settings;

using gradbind::Switch;

// Settings with exactly the switches `on` on, line by line of the switch file.
Settings with_switches(Settings s, const std::set<Switch>& on)
{
    for (int line = 1; line <= gradbind::switch_lines; ++line) {
        std::string values;
        for (const gradbind::SwitchEntry& entry : gradbind::switches_on_line(line)) {
            if (!values.empty()) values += ' ';
            values += on.count(entry.id) ? '1' : '0';
        }
        s.switches[line - 1] = values;
    }
    return s;
}

Settings for_reactions(int nrxn)
{
    return nrxn == 1 ? Settings{} : Settings::two_reactions();
}

std::string reactions_name(const ::testing::TestParamInfo<int>& info)
{
    return info.param == 1 ? "OneReaction" : "TwoReactions";
}

// The run of the default inputs with every switch on, made once per test
// program for each number of reactions.
const RunFolder& every_switch_on(int nrxn)
{
    static std::map<int, std::unique_ptr<RunFolder>> runs;
    std::unique_ptr<RunFolder>& run = runs[nrxn];
    if (!run) {
        run = std::make_unique<RunFolder>();
        run->write_inputs(for_reactions(nrxn));
        const e2e::Result result = run->run();
        EXPECT_EQ(result.status, 0) << result.error;
    }
    return *run;
}

// ---------------------------------------------------------------------------
// Each switch alone creates exactly its tables, and they equal those of the
// run with every switch on. For finalconc this is the statement that the
// analyses never change the simulation.

struct Gate {
    const char* name;
    int nrxn;
    std::set<Switch> on;
    std::size_t tables;  // how many the catalogue says these switches write
};

void PrintTo(const Gate& gate, std::ostream* out) { *out << gate.name; }

class SwitchGating : public ::testing::TestWithParam<Gate> {};

TEST_P(SwitchGating, CreatesExactlyItsTablesWithTheirFullRunContent)
{
    const Gate& gate = GetParam();
    const std::set<std::string> files = e2e::tables_written(gate.nrxn, gate.on);
    ASSERT_EQ(files.size(), gate.tables);
    RunFolder run;
    run.write_inputs(with_switches(for_reactions(gate.nrxn), gate.on));
    const e2e::Result result = run.run();
    ASSERT_EQ(result.status, 0) << result.error;
    // The coarse two-reaction grid drives total L below zero at its ends.
    if (gate.nrxn == 2) {
        EXPECT_EQ(result.error.rfind("gradbind: warning: the binding equilibrium of the two", 0), 0u);
        EXPECT_EQ(e2e::line_count(result.error), 1u) << result.error;
    } else {
        EXPECT_EQ(result.error, "");
    }
    ASSERT_EQ(run.result_files(), e2e::with_run_record(files));

    const RunFolder& full = every_switch_on(gate.nrxn);
    for (const std::string& name : files) {
        EXPECT_EQ(run.text(name), full.text(name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchGating,
    ::testing::Values(
        Gate{"FinalConc", 1, {Switch::finalconc}, 5},
        Gate{"FinalConcTwoReactions", 2, {Switch::finalconc}, 6},
        Gate{"MassCons", 1, {Switch::masscons}, 2},
        Gate{"ChemShift", 1, {Switch::chemshift}, 1},
        Gate{"Grad", 1, {Switch::grad}, 5},
        Gate{"DiffForce", 1, {Switch::diffforce}, 5},
        Gate{"DiffFlux", 1, {Switch::diffflux}, 5},
        Gate{"DiffFlux2", 1, {Switch::diffflux2}, 5},
        // poly and gradpoly hang on thermforce, crossdiff on thermflux.
        Gate{"PolyAlone", 1, {Switch::poly}, 0},
        Gate{"GradPolyAlone", 1, {Switch::gradpoly}, 0},
        Gate{"CrossDiffAlone", 1, {Switch::crossdiff}, 0},
        Gate{"ThermForce", 1, {Switch::thermforce}, 2},
        Gate{"ThermForceAndPoly", 1, {Switch::thermforce, Switch::poly}, 4},
        Gate{"ThermForceAndGradPoly", 1, {Switch::thermforce, Switch::gradpoly}, 4},
        Gate{"ThermForceWithCrossDiff", 1, {Switch::thermforce, Switch::crossdiff}, 2},
        Gate{"ThermFlux", 1, {Switch::thermflux}, 2},
        Gate{"ThermFluxAndCrossDiff", 1, {Switch::thermflux, Switch::crossdiff}, 4},
        Gate{"ThermFluxWithPolys", 1, {Switch::thermflux, Switch::poly, Switch::gradpoly}, 2},
        Gate{"DualPotl", 1, {Switch::dualpotl}, 5},
        Gate{"ChemEnergy", 1, {Switch::chemenergy}, 12},
        // The dissipation integrates the dual potentials and free energies of
        // every state, which it must evaluate although their tables are off.
        Gate{"EnergyDiss", 1, {Switch::energydiss}, 6},
        Gate{"EnergyDissTwoReactions", 2, {Switch::energydiss}, 6},
        Gate{"MolFrac", 1, {Switch::molfrac}, 2},
        Gate{"QkRatio", 1, {Switch::qkratio}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Every switch off (and 2 or -1 count as off): nothing is created, the run
// still succeeds.
class EverySwitchOff : public ::testing::TestWithParam<int> {};

TEST_P(EverySwitchOff, CreatesNothing)
{
    Settings s;
    s.all_switches(GetParam());
    RunFolder run;
    run.write_inputs(s);
    const e2e::Result result = run.run();
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(run.result_files(), e2e::with_run_record({}));
}

INSTANTIATE_TEST_SUITE_P(Values, EverySwitchOff, ::testing::Values(0, 2, -1),
                         [](const auto& info) {
                             return info.param < 0 ? "Minus" + std::to_string(-info.param)
                                                   : std::to_string(info.param);
                         });

// ---------------------------------------------------------------------------
// Physical sanity of the tables, for one and for two reactions.

class Physics : public ::testing::TestWithParam<int> {
protected:
    int nrxn() const { return GetParam(); }
    // Runs the settings in `run`, which must succeed.
    static void run_ok(const RunFolder& run, const Settings& s)
    {
        run.write_inputs(s);
        const e2e::Result result = run.run();
        ASSERT_EQ(result.status, 0) << result.error;
    }
};

std::vector<double> values(const RunFolder& run, const std::string& name)
{
    return e2e::column_of(run.lines(name), 1);
}

// Both ends are closed: over a short run with the step far from the ends the
// amounts of total P and total L stay put.
TEST_P(Physics, MassIsConserved)
{
    Settings s = for_reactions(nrxn());
    // Total L a smooth step in the middle, flat towards both ends.
    s.channel = nrxn() == 1 ? "5 1 5" : "5 1 5 5";
    s.midpoint_x = nrxn() == 1 ? "0.5 0.5 0.5 0.5 0.5 0.5" : "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5";
    s.l = "30";
    RunFolder run;
    run_ok(run, with_switches(s, {Switch::masscons}));
    for (const char* name : {"P_mass.txt", "L_mass.txt"}) {
        SCOPED_TRACE(name);
        const std::vector<double> mass = values(run, name);
        ASSERT_EQ(mass.size(), 4u);
        EXPECT_GT(mass.front(), 0.4);
        for (double m : mass) EXPECT_NEAR(m / mass.front(), 1.0, 1e-6);
    }
}

// Every step ends in binding equilibrium, so the quotient of reaction 1 over
// its dissociation constant is 1 wherever there is complex to speak of.
TEST_P(Physics, BindingRatioIsOneAtEquilibrium)
{
    const RunFolder& run = every_switch_on(nrxn());
    const std::vector<double> qk = values(run, "QK_ratio.txt"), pl = values(run, "PL.txt");
    ASSERT_EQ(qk.size(), pl.size());
    int checked = 0;
    for (std::size_t j = 0; j < qk.size(); ++j) {
        if (pl[j] < 1e-10) continue;
        EXPECT_NEAR(qk[j], 1.0, 1e-12) << "grid point " << j;
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

// The mole fractions are free over total, computed here from the final
// concentration tables, and 0 where the total is not above 1e-15; both totals
// vary along x, and the zero-gradient ends take total P slightly below zero.
TEST_P(Physics, MoleFractionsAreFreeOverTotal)
{
    Settings s = for_reactions(nrxn());
    s.channel = nrxn() == 1 ? "1 4 5" : "1 4 5 5";
    s.midpoint_x = nrxn() == 1 ? "0.4 0.5 0.5 0.5 0.6 0.5" : "0.4 0.5 0.5 0.5 0.5 0.6 0.5 0.5";
    RunFolder run;
    run_ok(run, with_switches(s, {Switch::finalconc, Switch::molfrac}));
    for (const auto& [fraction, free, total] :
         {std::tuple{"P_mol.txt", "P.txt", "Pt.txt"}, std::tuple{"L_mol.txt", "L.txt", "Lt.txt"}}) {
        SCOPED_TRACE(fraction);
        const std::vector<double> chi = values(run, fraction), c = values(run, free),
                                  ct = values(run, total);
        ASSERT_EQ(chi.size(), 21u);
        ASSERT_EQ(c.size(), chi.size());
        ASSERT_EQ(ct.size(), chi.size());
        ASSERT_LE(*std::min_element(ct.begin(), ct.end()), 1e-15) << "no vanishing total";
        for (std::size_t j = 0; j < chi.size(); ++j) {
            if (ct[j] > 1e-6) {
                EXPECT_NEAR(chi[j], c[j] / ct[j], 1e-12) << "grid point " << j;
            } else if (ct[j] <= 1e-15) {
                EXPECT_EQ(chi[j], 0.0) << "grid point " << j;
            }
        }
        EXPECT_EQ(e2e::column_of(run.lines(fraction), 0), e2e::column_of(run.lines(free), 0));
    }
}

// Nothing has been dissipated or released at time zero: the first line of
// each dissipation table is an exact zero.
TEST_P(Physics, DissipationStartsAtExactlyZero)
{
    const RunFolder& run = every_switch_on(nrxn());
    for (const std::string name : {"Diss_D.txt", "Diss_R.txt", "Diss_tot.txt", "deltaE_D.txt",
                                    "deltaE_R.txt", "deltaE_tot.txt"}) {
        const std::vector<std::string> lines = run.lines(name);
        ASSERT_FALSE(lines.empty()) << name;
        EXPECT_EQ(lines.front(), "       0.0000000000000000,   0.00000000000000000000") << name;
    }
}

// The free energies and dissipations add up: the total free energy is the
// translational plus the chemical one, each total is diffusion plus
// reaction, and the free energy released since time zero is the drop of the
// free energy, up to the error of integrating its differences over time.
// Gentle opposite slopes of total P and total L keep every concentration well
// above the cut-offs below which a potential counts as zero.
TEST_P(Physics, EnergyBookkeepingAddsUp)
{
    Settings s = for_reactions(nrxn());
    s.channel = nrxn() == 1 ? "1 4 5" : "1 4 5 5";
    s.midpoint_x = nrxn() == 1 ? "1.2 0.5 0.5 0.5 -0.2 0.5" : "1.2 0.5 0.5 0.5 0.5 -0.2 0.5 0.5";
    s.sigma = nrxn() == 1 ? "1.0 1.0 1.0 1.0 1.0 1.0" : "1.0 1.0 1.0 1.0 1.0 1.0 1.0 1.0";
    RunFolder run;
    run_ok(run, s);
    const auto series = [&run](const std::string& name) { return values(run, name); };
    const std::vector<double> helmholtz = series("Helmholtz.txt"), e_tr = series("E_Tr.txt"),
                              e_ch = series("E_Ch.txt");
    const std::size_t lines = helmholtz.size();
    ASSERT_EQ(lines, 4u);
    for (std::size_t i = 0; i < lines; ++i) {
        ASSERT_TRUE(std::isfinite(helmholtz[i])) << i;
        EXPECT_NEAR(helmholtz[i], e_tr[i] + e_ch[i], 1e-12) << i;
    }
    for (const std::string kind : {"Dual_", "Diss_", "deltaE_"}) {
        const std::vector<double> d = series(kind + "D.txt"), r = series(kind + "R.txt"),
                                  tot = series(kind + "tot.txt");
        ASSERT_EQ(tot.size(), lines) << kind;
        for (std::size_t i = 0; i < lines; ++i) EXPECT_NEAR(tot[i], d[i] + r[i], 1e-12) << kind << i;
    }
    const std::vector<double> released_tr = series("deltaE_D.txt"),
                              released_ch = series("deltaE_R.txt"),
                              released = series("deltaE_tot.txt");
    for (std::size_t i = 1; i < lines; ++i) {
        const double drop_tr = e_tr[0] - e_tr[i], drop_ch = e_ch[0] - e_ch[i],
                     drop = helmholtz[0] - helmholtz[i];
        EXPECT_GT(drop, 0.0) << "the free energy must fall, line " << i;
        EXPECT_NEAR(released_tr[i], drop_tr, 0.02 * std::fabs(drop_tr) + 1e-9) << i;
        EXPECT_NEAR(released_ch[i], drop_ch, 0.02 * std::fabs(drop_ch) + 1e-9) << i;
        EXPECT_NEAR(released[i], drop, 0.02 * std::fabs(drop) + 1e-9) << i;
    }
    // Diffusion dissipates: its dissipated energy grows from line to line.
    const std::vector<double> dissipated = series("Diss_D.txt");
    for (std::size_t i = 1; i < lines; ++i) EXPECT_GT(dissipated[i], dissipated[i - 1]) << i;
}

INSTANTIATE_TEST_SUITE_P(Reactions, Physics, ::testing::Values(1, 2), reactions_name);

// The model's energy balance closes to second order in dx: on both shipped
// examples the relative residual of released against dissipated energy in
// run.json falls by at least 3 per halving of dx, and the released energy
// is the same on every grid to a few parts in a thousand.
class BalanceConvergence : public ::testing::TestWithParam<int> {};

TEST_P(BalanceConvergence, ResidualFallsWithDxSquared)
{
    const int nrxn = GetParam();
    std::vector<double> residuals, released;
    for (const char* l : {"50", "100", "200"}) {
        RunFolder run;
        run.copy_inputs_from(std::string(GRADBIND_EXAMPLES) +
                             (nrxn == 1 ? "/one_reaction" : "/two_reactions"));
        const e2e::Result result = run.run_with(
            {"--set", std::string("l=") + l, "--set", "tf=0.01", "--set", "energydiss=1"});
        ASSERT_EQ(result.status, 0) << result.error;
        const std::string record = run.text("run.json");
        std::smatch match;
        const std::regex balance(
            R"re("energy_balance": \{\s*"t": [^,]*,\s*"released": ([^,]*),\s*"dissipated": [^,]*,\s*"residual": ([^,\s]*))re");
        ASSERT_TRUE(std::regex_search(record, match, balance)) << record;
        released.push_back(std::stod(match[1].str()));
        residuals.push_back(std::stod(match[2].str()));
    }
    for (std::size_t m = 1; m < residuals.size(); ++m) {
        EXPECT_GE(std::fabs(residuals[m - 1]), 3.0 * std::fabs(residuals[m]))
            << "l = 50 * 2^" << m << ": " << residuals[m - 1] << " then " << residuals[m];
        EXPECT_NEAR(released[m], released[0], 5e-3 * released[0]);
    }
    EXPECT_LT(std::fabs(residuals.back()), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Examples, BalanceConvergence, ::testing::Values(1, 2), reactions_name);

}  // namespace
