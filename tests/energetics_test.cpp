// Energetics of a state: reaction rates and affinities, chemical and
// transport potentials, free energies, dual potentials, and the reference
// state of the free energies.

#include <gtest/gtest.h>

#include <cmath>

#include "small_state.hpp"

namespace {

using namespace gradbind;
using test_state::small_fields;
using test_state::small_input;

struct ReactionState {
    Input in = small_input(2);
    InitCond ic = small_fields(in);
    Reaction rx;
    ReactionState()
    {
        rx.ke.create("ke", 1, 2);
        rx.ke(1, 1) = 1.0;
        allocate_rxn(in, rx);
        rx.rpsi.create("rpsi", 1, 3);
    }
};

TEST(Rates, MassActionWithMagnitudesOfTheCoefficients)
{
    ReactionState s;
    s.in.k1(1) = 2.0;
    s.in.k2(1) = 0.5;
    s.in.nu(1, 1) = 1.0;  // signs do not matter
    s.in.nu(1, 3) = -2.0;
    s.ic.concs(1, 1) = 0.5, s.ic.concs(2, 1) = 0.4, s.ic.concs(3, 1) = 0.3;
    s.ic.concs(1, 2) = 0.0, s.ic.concs(2, 2) = 0.4, s.ic.concs(3, 2) = 0.3;
    knet(1, s.in, s.ic, s.rx);
    EXPECT_DOUBLE_EQ(s.rx.kf(1, 1), 2.0 * 0.5 * 0.4);
    EXPECT_DOUBLE_EQ(s.rx.kb(1, 1), 0.5 * 0.3 * 0.3);
    EXPECT_EQ(s.rx.re(1, 1), 1.0);
    EXPECT_EQ(s.rx.net(1, 1), s.rx.kf(1, 1) - s.rx.kb(1, 1));
    EXPECT_EQ(s.rx.kf(1, 2), 0.0);  // an absent reactant stops the forward rate
    EXPECT_EQ(s.rx.net(1, 2), -s.rx.kb(1, 2));
    s.in.nu(1, 1) = 0.0;            // a zero coefficient is a factor 1, even at 0
    s.in.np(1) = 0;                 // no products: the backward rate is k2
    knet(1, s.in, s.ic, s.rx);
    EXPECT_DOUBLE_EQ(s.rx.kf(1, 2), 2.0 * 0.4);
    EXPECT_EQ(s.rx.kb(1, 2), 0.5);
}

TEST(Rates, AffinityGuardsKeepZerosOutOfTheLogarithm)
{
    ReactionState s;
    // Point 1 balanced, point 2 forward rate at the guard, point 3 no backward rate.
    s.rx.kf(1, 1) = 0.3, s.rx.kb(1, 1) = 0.3;
    s.rx.kf(1, 2) = 1e-20, s.rx.kb(1, 2) = 0.1;
    s.rx.kf(1, 3) = 0.2, s.rx.kb(1, 3) = 0.0;
    a_rxn(s.in, s.rx);
    EXPECT_EQ(s.rx.k_ratio(1, 1), 1.0);
    EXPECT_EQ(s.rx.arxn(1, 1), 0.0);
    EXPECT_EQ(s.rx.k_ratio(1, 2), 0.0);
    EXPECT_EQ(s.rx.arxn(1, 2), 0.0);
    EXPECT_EQ(s.rx.k_ratio(1, 3), 0.0);
    EXPECT_EQ(s.rx.arxn(1, 3), 0.0);
}

TEST(DualPotentials, ReactionDensityIsNeverNegativeAndZeroAtEquilibrium)
{
    ReactionState s;
    s.in.k1(1) = 1.0, s.in.k2(1) = 1.0;
    s.ic.concs(1, 1) = 0.5, s.ic.concs(2, 1) = 0.4, s.ic.concs(3, 1) = 0.2;  // kf = kb
    s.ic.concs(1, 2) = 0.9, s.ic.concs(2, 2) = 0.4, s.ic.concs(3, 2) = 0.1;  // forward
    s.ic.concs(1, 3) = 0.1, s.ic.concs(2, 3) = 0.4, s.ic.concs(3, 3) = 0.5;  // backward
    rxn_dual(1, s.in, s.ic, s.rx);
    EXPECT_EQ(s.rx.rpsi(1, 1), 0.0);
    const double kf = 0.9 * 0.4, kb = 0.1;
    EXPECT_DOUBLE_EQ(s.rx.rpsi(1, 2), 0.5 * (kf - kb) * std::log(kf / kb));
    EXPECT_GT(s.rx.rpsi(1, 3), 0.0);
    EXPECT_EQ(s.rx.dualr(1, 1), areasimp(0.0, s.in.width, 3, s.rx.rpsi, 1));
}

TEST(DualPotentials, DiffusiveDensityFromFluxAndForce)
{
    Input in = small_input(4);
    InitCond ic = small_fields(in);
    ChemotaxisTools ct;
    ct.concgrad.create("concgrad", 5, 5);
    Diffusion d;
    d.dflux.create("dflux", 5, 5);
    d.dforce.create("dforce", 5, 5);
    d.dpsi.create("dpsi", 1, 5);
    for (int j = 1; j <= 5; ++j) {
        ic.concs(1, j) = 1.0 + ic.x(j);
        ic.concs(2, j) = 0.4;
        ic.concs(3, j) = 0.2 + 1e-12 * ic.x(j);  // gradient cut by the guard
    }
    diff_dual(1, in, ic, ct, d);
    for (int j = 1; j <= 5; ++j) EXPECT_NEAR(d.dpsi(1, j), 0.5 / (1.0 + ic.x(j)), 1e-14);
    EXPECT_EQ(d.duald(1, 1), areasimp(0.0, 1.0, 5, d.dpsi, 1));
}

TEST(FreeEnergies, TransportAndChemicalPotentials)
{
    Input in = small_input(4, 2.0);
    InitCond ic = small_fields(in);
    ChemotaxisTools ct;
    ct.he_sum.create("he_sum", 3, 5);
    ct.eqc.create("eqc", 3);
    ct.eqc(1) = 0.5, ct.eqc(2) = 0.25, ct.eqc(3) = 1.0;
    Diffusion d;
    d.conc_avg.create("conc_avg", 3);
    d.mu_trans.create("mu_trans", 3, 5);
    Reaction rx;
    rx.mu_chem.create("mu_chem", 3);
    for (int j = 1; j <= 5; ++j) {
        ic.concs(1, j) = 0.1 * 3.0;                // uniform
        ic.concs(2, j) = j == 3 ? 1.25 : 0.0;      // one point only
        ic.concs(3, j) = j == 2 ? 1e-16 : 0.0;     // mean below the guard
    }
    diff_chempotl(in, ic, d);
    EXPECT_NEAR(d.mu_trans(1, 2), 0.0, 1e-15);
    EXPECT_EQ(d.mu_trans(2, 1), 0.0);
    EXPECT_EQ(d.mu_trans(2, 3), std::log(1.25 / 0.25));
    diff_helmholtz(1, in, ic, ct, d);
    EXPECT_NEAR(d.he_trans(1), areasimp(0.0, 2.0, 5, ct.he_sum, 2), 1e-15);
    rxn_chempotl(in, ic, ct, d, rx);
    EXPECT_EQ(rx.mu_chem(1), std::log(d.conc_avg(1) / 0.5));
    EXPECT_EQ(rx.mu_chem(2), 0.0);  // its mean equals its reference
    EXPECT_EQ(rx.mu_chem(3), 0.0);  // mean below 1e-15
    rxn_helmholtz(1, in, ic, ct, rx);
    EXPECT_EQ(ct.he_sum(3, 2), -1e-16);
}

TEST(ReleasedEnergy, StepTwoIsMinusTheFirstDifference)
{
    Input in = small_input(4);
    in.dt = 0.25;
    Diffusion d;
    d.he_trans(1) = 3.0;
    diff_derivhelm(1, 0.0, in, d);
    d.he_trans(2) = 2.5;
    diff_derivhelm(2, 0.25, in, d);
    EXPECT_EQ(d.he_derivd(1, 1), -2.0);
    EXPECT_NEAR(d.e2_diff, 0.5, 1e-15);
    // A constant series releases nothing from then on.
    Reaction rx;
    for (int n = 1; n <= 5; ++n) {
        rx.he_chem(n) = 7.0;
        rxn_derivhelm(n, in.dt * (n - 1), in, rx);
        if (n >= 2) {
            EXPECT_EQ(rx.e2_rxn, 0.0);
        }
    }
}

}  // namespace
