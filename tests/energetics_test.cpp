// Energetics of a state: reaction rates and affinities, chemical and
// transport potentials, free energies, dual potentials, and the reference
// state of the free energies.

#include <gtest/gtest.h>

#include <cmath>

#include "reference_forms.hpp"
#include "run_builder.hpp"

namespace {

using namespace gradbind;
using run_builder::Fields;
using run_builder::small_fields;
using run_builder::small_input;

struct ReactionState {
    Input in = small_input(2);
    Fields ic = small_fields(in);
    Reaction rx;
    ReactionRates rates;
    ReactionState()
    {
        rx.ke.create("ke", 1, 2);
        rx.ke(1, 1) = 1.0;
        allocate_rates(in, rates);
    }
};

TEST(Rates, MassActionWithMagnitudesOfTheCoefficients)
{
    ReactionState s;
    s.in.k1(1) = 2.0;
    s.in.k2(1) = 0.5;
    s.in.nu(1, 1) = 1.0;  // signs do not matter
    s.in.nu(1, 3) = -2.0;
    s.ic.species(1, 1) = 0.5, s.ic.species(2, 1) = 0.4, s.ic.species(3, 1) = 0.3;
    s.ic.species(1, 2) = 0.0, s.ic.species(2, 2) = 0.4, s.ic.species(3, 2) = 0.3;
    knet(1, s.in, s.ic.species, s.rx.ke, s.rates);
    EXPECT_DOUBLE_EQ(s.rates.kf(1, 1), 2.0 * 0.5 * 0.4);
    EXPECT_DOUBLE_EQ(s.rates.kb(1, 1), 0.5 * 0.3 * 0.3);
    EXPECT_EQ(s.rates.re(1, 1), 1.0);
    EXPECT_EQ(s.rates.net(1, 1), s.rates.kf(1, 1) - s.rates.kb(1, 1));
    EXPECT_EQ(s.rates.kf(1, 2), 0.0);  // an absent reactant stops the forward rate
    EXPECT_EQ(s.rates.net(1, 2), -s.rates.kb(1, 2));
    s.in.nu(1, 1) = 0.0;            // a zero coefficient is a factor 1, even at 0
    s.in.np(1) = 0;                 // no products: the backward rate is k2
    knet(1, s.in, s.ic.species, s.rx.ke, s.rates);
    EXPECT_DOUBLE_EQ(s.rates.kf(1, 2), 2.0 * 0.4);
    EXPECT_EQ(s.rates.kb(1, 2), 0.5);
}

TEST(Rates, AffinityGuardsKeepZerosOutOfTheLogarithm)
{
    ReactionState s;
    // Point 1 balanced, point 2 forward rate at the guard, point 3 no backward rate.
    s.rates.kf(1, 1) = 0.3, s.rates.kb(1, 1) = 0.3;
    s.rates.kf(1, 2) = 1e-20, s.rates.kb(1, 2) = 0.1;
    s.rates.kf(1, 3) = 0.2, s.rates.kb(1, 3) = 0.0;
    a_rxn(s.in, s.rates);
    EXPECT_EQ(s.rates.k_ratio(1, 1), 1.0);
    EXPECT_EQ(s.rates.arxn(1, 1), 0.0);
    EXPECT_EQ(s.rates.k_ratio(1, 2), 0.0);
    EXPECT_EQ(s.rates.arxn(1, 2), 0.0);
    EXPECT_EQ(s.rates.k_ratio(1, 3), 0.0);
    EXPECT_EQ(s.rates.arxn(1, 3), 0.0);
}

TEST(DualPotentials, ReactionDensityIsNeverNegativeAndZeroAtEquilibrium)
{
    ReactionState s;
    s.in.k1(1) = 1.0, s.in.k2(1) = 1.0;
    s.ic.species(1, 1) = 0.5, s.ic.species(2, 1) = 0.4, s.ic.species(3, 1) = 0.2;  // kf = kb
    s.ic.species(1, 2) = 0.9, s.ic.species(2, 2) = 0.4, s.ic.species(3, 2) = 0.1;  // forward
    s.ic.species(1, 3) = 0.1, s.ic.species(2, 3) = 0.4, s.ic.species(3, 3) = 0.5;  // backward
    RealArray rpsi("rpsi", 1, 3);
    const double dualr = rxn_dual(s.in, s.rx.ke, s.ic.species, &rpsi);
    EXPECT_EQ(rpsi(1, 1), 0.0);
    const double kf = 0.9 * 0.4, kb = 0.1;
    EXPECT_DOUBLE_EQ(rpsi(1, 2), 0.5 * (kf - kb) * std::log(kf / kb));
    EXPECT_GT(rpsi(1, 3), 0.0);
    EXPECT_EQ(dualr, areasimp(0.0, s.in.width, 3, rpsi, 1));
    // The same as the rates and affinities of the whole grid give.
    knet(1, s.in, s.ic.species, s.rx.ke, s.rates);
    a_rxn(s.in, s.rates);
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(rpsi(1, j), -(s.rates.arxn(1, j) * (s.rates.net(1, j) * 0.5)));
}

TEST(DualPotentials, DiffusiveDensityFromFluxAndForce)
{
    Input in = small_input(4);
    Fields ic = small_fields(in);
    for (int j = 1; j <= 5; ++j) {
        ic.species(1, j) = 1.0 + ic.grid.x(j);
        ic.species(2, j) = 0.4;
        ic.species(3, j) = 0.2 + 1e-12 * ic.grid.x(j);  // gradient cut by the guard
    }
    RealArray dpsi("dpsi", 1, 5);
    const double duald = diff_dual(in, ic.species, &dpsi);
    for (int j = 1; j <= 5; ++j) EXPECT_NEAR(dpsi(1, j), 0.5 / (1.0 + ic.grid.x(j)), 1e-14);
    EXPECT_EQ(duald, areasimp(0.0, 1.0, 5, dpsi, 1));
    // Flux and force of the whole grid give the same density, digit for digit.
    ChemotaxisTools ct;
    ct.concgrad.create("concgrad", 3, 5);
    Diffusion d;
    d.dflux.create("dflux", 3, 5);
    d.dforce.create("dforce", 3, 5);
    diff_force(in.ns, ic.species, ic.grid, ct, d);
    diff_flux(in.ns, ic.species, in, ic.grid, ct, d);
    for (int j = 1; j <= 5; ++j) {
        double density = 0.0;
        for (int k = 1; k <= 3; ++k) density = d.dflux(k, j) * (d.dforce(k, j) * 0.5) + density;
        EXPECT_EQ(dpsi(1, j), density);
    }
}

TEST(FreeEnergies, TransportAndChemicalPotentials)
{
    Input in = small_input(4, 2.0);
    Fields ic = small_fields(in);
    RealArray eqc("eqc", 3);
    eqc(1) = 0.5, eqc(2) = 0.25, eqc(3) = 1.0;
    for (int j = 1; j <= 5; ++j) {
        ic.species(1, j) = 0.1 * 3.0;                // uniform
        ic.species(2, j) = j == 3 ? 1.25 : 0.0;      // one point only
        ic.species(3, j) = j == 2 ? 1e-16 : 0.0;     // mean below the guard
    }
    RealArray mean("mean", 3), mu_trans("mu_trans", 3, 5), mu_chem("mu_chem", 3);
    row_means(3, 5, ic.species, mean);
    EXPECT_EQ(mean(2), 0.25);
    const double he_trans = diff_helmholtz(in, ic.species, mean, &mu_trans);
    EXPECT_NEAR(mu_trans(1, 2), 0.0, 1e-15);
    EXPECT_EQ(mu_trans(2, 1), 0.0);
    EXPECT_EQ(mu_trans(2, 3), std::log(1.25 / 0.25));
    RealArray density("density", 1, 5);
    for (int j = 1; j <= 5; ++j) density(1, j) = mu_trans(2, j) * ic.species(2, j);
    EXPECT_NEAR(he_trans, areasimp(0.0, 2.0, 5, density, 1), 1e-15);
    rxn_chempotl(in, mean, eqc, mu_chem);
    EXPECT_EQ(mu_chem(1), std::log(mean(1) / 0.5));
    EXPECT_EQ(mu_chem(2), 0.0);  // its mean equals its reference
    EXPECT_EQ(mu_chem(3), 0.0);  // mean below 1e-15
    // Below the guard a species adds -c: (0 - 1) c.
    const double he_chem = rxn_helmholtz(in, ic.species, mu_chem);
    double expected = 0.0;
    for (int k = 1; k <= 3; ++k) {
        for (int j = 1; j <= 5; ++j) density(1, j) = (mu_chem(k) - 1.0) * ic.species(k, j);
        expected = areasimp(0.0, 2.0, 5, density, 1) + expected;
    }
    EXPECT_EQ(he_chem, expected);
}

// ---------------------------------------------------------------------------
// The evaluation of a state: a function of the state and the parameters,
// whatever was evaluated before; the switches decide what it computes.

struct EvaluatedState {
    Input in = small_input(6, 1.0, 1, 0.001);
    Fields ic = small_fields(in);
    RealArray ke{"ke", 1, 2};
    SeriesReference reference;
    StateScratch scratch;
    EvaluatedState()
    {
        ke(1, 1) = 1.0;
        for (int j = 1; j <= 7; ++j) {
            const double x = ic.grid.x(j);
            ic.totals(1, j) = 0.5 + 0.5 * x, ic.totals(2, j) = 0.5 + x;
            conc_onesite(ic.totals(1, j), ic.totals(2, j), ic.species(3, j), ic.species(1, j),
                         ic.species(2, j), in);
        }
        reference.eqc.create("eqc", 3);
        reference.eqc(1) = 0.4, reference.eqc(2) = 0.3, reference.eqc(3) = 0.6;
        create_scratch(in, scratch);
    }
    StateAnalyses evaluate(bool output_step, StateProfiles* profiles = nullptr)
    {
        return evaluate_state(in, ic.grid, ke, reference, ic.totals, ic.species, output_step, scratch,
                              profiles);
    }
};

TEST(EvaluateState, ComputesWhatTheSwitchesAskForAndNothingElse)
{
    EvaluatedState s;
    s.in.masscons = s.in.chemshift = s.in.dualpotl = s.in.chemenergy = 1;
    const StateAnalyses all = s.evaluate(true);
    double mass[2];
    mass_cq(s.in, s.ic.grid, s.ic.totals, mass);
    EXPECT_EQ(all.mass[0], mass[0]);
    EXPECT_EQ(all.mass[1], mass[1]);
    EXPECT_EQ(all.shift, chemoshift_1(s.ic.totals, 1, s.ic.grid));
    EXPECT_GT(all.shift, 0.0);  // more total P on the right
    EXPECT_EQ(all.duald, diff_dual(s.in, s.ic.species));
    EXPECT_EQ(all.dualr, rxn_dual(s.in, s.ke, s.ic.species));
    EXPECT_EQ(all.total_dual, all.dualr + all.duald);
    EXPECT_EQ(all.he_tot, total_helmholtz(s.in, s.ic.species, s.reference.eqc));
    EXPECT_EQ(all.mu_chem[0], std::log(average(1, 7, s.ic.species) / 0.4));

    // Between output steps no mass or shift; the rest is the same.
    const StateAnalyses between = s.evaluate(false);
    EXPECT_EQ(between.mass[0], 0.0);
    EXPECT_EQ(between.shift, 0.0);
    EXPECT_EQ(between.he_trans, all.he_trans);
    EXPECT_EQ(between.duald, all.duald);

    // The dissipation series alone needs both the dual potentials and the
    // free energies; with every switch off nothing is computed.
    s.in.masscons = s.in.chemshift = s.in.dualpotl = s.in.chemenergy = 0;
    s.in.energydiss = 1;
    const StateAnalyses for_dissipation = s.evaluate(true);
    EXPECT_EQ(for_dissipation.he_chem, all.he_chem);
    EXPECT_EQ(for_dissipation.total_dual, all.total_dual);
    EXPECT_EQ(for_dissipation.mass[0], 0.0);
    s.in.energydiss = 0;
    const StateAnalyses none = s.evaluate(true);
    EXPECT_EQ(none.he_tot, 0.0);
    EXPECT_EQ(none.duald, 0.0);
}

TEST(EvaluateState, TheProfilesOfTheLastStateMatchItsSeries)
{
    EvaluatedState s;
    s.in.dualpotl = s.in.chemenergy = 1;
    StateProfiles profiles;
    profiles.dpsi.create("dpsi", 1, 7);
    profiles.rpsi.create("rpsi", 1, 7);
    profiles.mu_trans.create("mu_trans", 3, 7);
    profiles.mu_tot.create("mu_tot", 3, 7);
    const StateAnalyses state = s.evaluate(false, &profiles);
    EXPECT_EQ(state.duald, areasimp(0.0, 1.0, 7, profiles.dpsi, 1));
    EXPECT_EQ(state.dualr, areasimp(0.0, 1.0, 7, profiles.rpsi, 1));
    for (int j = 1; j <= 7; ++j) {
        EXPECT_EQ(profiles.mu_tot(2, j), std::log(s.ic.species(2, j) / 0.3));
        EXPECT_EQ(profiles.mu_trans(1, j), std::log(s.ic.species(1, j) / average(1, 7, s.ic.species)));
    }
    // Evaluating it again, after another state, gives the same digits.
    EvaluatedState other;
    other.in.dualpotl = other.in.chemenergy = 1;
    for (int j = 1; j <= 7; ++j) other.ic.species(2, j) = 2.0;
    other.evaluate(true);
    const StateAnalyses again = s.evaluate(false);
    EXPECT_EQ(again.he_trans, state.he_trans);
    EXPECT_EQ(again.he_tot, state.he_tot);
}

TEST(AccumulateState, DissipationAndReleaseSinceTimeZero)
{
    Input in = small_input(4);
    in.dt = 0.5;
    in.energydiss = 1;
    in.ts_out = 2;
    SeriesAccounts accounts;
    StateAnalyses state;
    state.duald = 1.0, state.dualr = 3.0, state.total_dual = 4.0;
    state.he_trans = 10.0, state.he_chem = 1.0, state.he_tot = 11.0;
    accumulate_state(1, 0.0, in.dt, true, in, state, accounts);
    EXPECT_EQ(accounts.e_diff, 0.0);  // time zero: nothing yet
    EXPECT_EQ(accounts.transport.released, 0.0);
    state.he_trans = 9.0;
    accumulate_state(2, 0.5, in.dt, true, in, state, accounts);
    EXPECT_EQ(accounts.e_diff, 2.0 * 0.5 * 1.0);  // twice the integral of a constant 1
    EXPECT_EQ(accounts.e_total, 2.0 * 0.5 * 4.0);
    EXPECT_DOUBLE_EQ(accounts.transport.released, 1.0);
    EXPECT_EQ(accounts.chemical.released, 0.0);
    // Between output steps the dissipated energies keep their values.
    accumulate_state(3, 1.0, in.dt, false, in, state, accounts);
    EXPECT_EQ(accounts.e_diff, 1.0);
    // Without the dissipation switch nothing is accumulated.
    in.energydiss = 0;
    SeriesAccounts untouched;
    accumulate_state(1, 0.0, in.dt, true, in, state, untouched);
    accumulate_state(2, 0.5, in.dt, true, in, state, untouched);
    EXPECT_EQ(untouched.duald_area.count(), 0);
}

}  // namespace
