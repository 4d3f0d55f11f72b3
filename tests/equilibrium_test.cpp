// Local binding equilibrium at a point, the binding ratio, mole fractions,
// gradients, the stacked table, masses and the centre-of-mass shift.

#include <gtest/gtest.h>

#include <cmath>

#include "bdf_rhs.hpp"
#include "reference_forms.hpp"
#include "run_builder.hpp"

namespace {

using namespace gradbind;
using run_builder::Fields;
using run_builder::small_fields;
using run_builder::small_input;

TEST(OneSite, SolvesTheQuadraticOfTheEquilibrium)
{
    Input in = small_input(4);
    double pl = 0, p = 0, l = 0;
    conc_onesite(1.0, 1.0, pl, p, l, in);
    EXPECT_NEAR(pl, (3.0 - std::sqrt(5.0)) / 2.0, 1e-15);
    EXPECT_EQ(p, 1.0 - pl);
    EXPECT_EQ(l, 1.0 - pl);
    conc_onesite(0.0, 0.7, pl, p, l, in);
    EXPECT_EQ(pl, 0.0);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(l, 0.7);
    // Equilibrium P L / PL = kd for unequal totals.
    in.kd(1) = 0.3;
    conc_onesite(2.0, 0.5, pl, p, l, in);
    EXPECT_NEAR(p * l / pl, 0.3, 1e-14);
    // Outputs on the inputs' storage give the same result.
    double total_p = 2.0, total_l = 0.5, pl_alias = 0.0;
    conc_onesite(total_p, total_l, pl_alias, total_p, total_l, in);
    EXPECT_EQ(pl_alias, pl);
    EXPECT_EQ(total_p, p);
    EXPECT_EQ(total_l, l);
}

TEST(TwoSite, SolvesTheCubicOfBothEquilibria)
{
    Input in = small_input(4, 1.0, 2);
    in.kd(1) = 0.5;
    in.kd(2) = 0.8;
    double l = 0, pl2 = 0, pl = 0, p = 0;
    conc_twosite(1.0, 2.0, l, pl2, pl, p, in);
    EXPECT_NEAR(p * l / pl, 0.5, 1e-12);
    EXPECT_NEAR(pl * l / pl2, 0.8, 1e-12);
    EXPECT_NEAR(p + pl + pl2, 1.0, 1e-14);
    EXPECT_NEAR(l + pl + 2.0 * pl2, 2.0, 1e-12);
    conc_twosite(0.0, 0.6, l, pl2, pl, p, in);
    EXPECT_NEAR(l, 0.6, 1e-15);
    EXPECT_EQ(pl2, 0.0);
    EXPECT_EQ(pl, 0.0);
    EXPECT_EQ(p, 0.0);
    conc_twosite(0.4, 0.0, l, pl2, pl, p, in);
    EXPECT_EQ(l, 0.0);
    EXPECT_EQ(p, 0.4);
}

// The bracketed cubic of the implicit integrator finds the same free L from
// any start: none, below the bracket, above it, and the root itself.
TEST(TwoSite, BracketedCubicFromAnyStartMatchesTheNewtonCubic)
{
    Input in = small_input(4, 1.0, 2);
    const double cases[][4] = {// total P, total L, K1, K2
                               {1.0, 2.0, 0.5, 0.8},   {1.0, 1e-9, 0.5, 0.8},
                               {1e-9, 1.0, 0.5, 0.8},  {3.0, 0.01, 0.01, 0.01},
                               {0.2, 5.0, 100.0, 0.1}, {1.0, 1.0, 1e-4, 1e3}};
    for (const auto& c : cases) {
        in.kd(1) = c[2];
        in.kd(2) = c[3];
        double l = 0, pl2 = 0, pl = 0, p = 0;
        conc_twosite(c[0], c[1], l, pl2, pl, p, in);
        for (double guess : {-1.0, 0.0, 2.0 * c[1], l}) {
            const double free_l = twosite_free_l(c[0], c[1], c[2], c[3], guess);
            EXPECT_NEAR(free_l, l, 1e-14 * c[1]) << c[0] << " " << c[1] << " from " << guess;
        }
    }
    EXPECT_EQ(twosite_free_l(1.0, 0.0, 0.5, 0.8, 0.3), 0.0);
}

TEST(BindingRatio, IsOneAtEquilibriumAndZeroWithoutProducts)
{
    Input in = small_input(2, 1.0, 2);
    in.kd(1) = 0.5;
    in.kd(2) = 2.0;
    in.nu(2, 1) = 0.0;
    Fields ic = small_fields(in);
    ChemotaxisTools ct;
    ct.q.create("q", 2, 3);
    ct.qk.create("qk", 2, 3);
    // Point 1 in equilibrium, point 2 with no PL or PL2, point 3 off equilibrium.
    conc_twosite(1.0, 1.5, ic.species(2, 1), ic.species(4, 1), ic.species(3, 1), ic.species(1, 1), in);
    ic.species(1, 2) = 0.3;
    ic.species(2, 2) = 0.4;
    ic.species(1, 3) = 0.2;
    ic.species(2, 3) = 0.5;
    ic.species(3, 3) = 0.25;
    ic.species(4, 3) = 0.1;
    qk_solve(in, ic.grid, ic, ct);
    EXPECT_NEAR(ct.qk(1, 1), 1.0, 1e-12);
    EXPECT_NEAR(ct.qk(2, 1), 1.0, 1e-12);
    EXPECT_EQ(ct.q(1, 2), 0.0);
    EXPECT_EQ(ct.qk(2, 2), 0.0);
    EXPECT_DOUBLE_EQ(ct.q(1, 3), 0.2 * 0.5 / 0.25);  // PL2 enters reaction 1 as PL2^0
    EXPECT_DOUBLE_EQ(ct.qk(2, 3), 0.5 * 0.25 / (0.1 * 2.0));
    // The product side runs over every species after the reactants.
    in.nu(1, 4) = 1.0;
    qk_solve(in, ic.grid, ic, ct);
    EXPECT_DOUBLE_EQ(ct.q(1, 3), 0.2 * 0.5 / (0.25 * 0.1));
}

TEST(MoleFractions, SharesOfTheTotalsGuardedAgainstEmptyTotals)
{
    Input in = small_input(2);
    Fields ic = small_fields(in);
    ChemotaxisTools ct;
    ct.chi.create("chi", in.ncq, in.ns, in.l + 1);
    ic.species(1, 1) = 0.25, ic.species(2, 1) = 0.5, ic.species(3, 1) = 0.75;
    ic.totals(1, 1) = 1.0, ic.totals(2, 1) = 1.25;
    ic.species(1, 2) = 0.5, ic.totals(1, 2) = 1e-15;  // total at the guard
    molfrac_onesite(ic.grid, ic, ct);
    EXPECT_EQ(ct.chi(1, 1, 1), 0.25);
    EXPECT_EQ(ct.chi(1, 3, 1), 0.75);
    EXPECT_EQ(ct.chi(2, 2, 1), 0.4);
    EXPECT_EQ(ct.chi(2, 3, 1), 0.6);
    EXPECT_EQ(ct.chi(1, 2, 1), 0.0);
    EXPECT_EQ(ct.chi(2, 1, 1), 0.0);
    EXPECT_EQ(ct.chi(1, 1, 2), 0.0);
}

TEST(Gradient, ExactForLinesAndParabolasEndsIncluded)
{
    Input in = small_input(8, 2.0);
    RealArray f("f", 2, 9), g("g", 2, 9);
    for (int j = 1; j <= 9; ++j) {
        const double x = in.dx * (j - 1);
        f(1, j) = 3.0 - 1.5 * x;
        f(2, j) = x * x;
    }
    grad1(2, f, g, grid_of(in));
    for (int j = 1; j <= 9; ++j) {
        const double x = in.dx * (j - 1);
        EXPECT_NEAR(g(1, j), -1.5, 1e-13) << j;
        EXPECT_NEAR(g(2, j), 2.0 * x, 1e-13) << j;
    }
}

TEST(StackedTable, TotalsAboveSpeciesRefreshedOnEveryCall)
{
    Input in = small_input(2, 1.0, 2);
    Fields ic = small_fields(in);
    ChemotaxisTools ct;
    for (int j = 1; j <= 3; ++j) {
        ic.totals(1, j) = 10 + j, ic.totals(2, j) = 20 + j;
        for (int k = 1; k <= 4; ++k) ic.species(k, j) = k + 0.1 * j;
    }
    ct.numtot = in.ncq + in.ns;
    ct.conctot.create("conctot", ct.numtot, 3);
    expand_array(in, ic.grid, ic, ct);
    EXPECT_EQ(ct.conctot(1, 2), 12.0);
    EXPECT_EQ(ct.conctot(2, 3), 23.0);
    EXPECT_EQ(ct.conctot(3, 1), ic.species(1, 1));
    EXPECT_EQ(ct.conctot(6, 3), ic.species(4, 3));
    ic.totals(1, 2) = -1.0;
    expand_array(in, ic.grid, ic, ct);
    EXPECT_EQ(ct.conctot(1, 2), -1.0);
}

TEST(Masses, AmountsMeansAndTheCentreOfMass)
{
    // h = 0.2 on [0, 2]; total L = exp(-3x), piled up near x = 0.
    Input in = small_input(10, 2.0);
    Fields ic = small_fields(in);
    for (int j = 1; j <= 11; ++j) {
        ic.totals(1, j) = 0.5;
        ic.totals(2, j) = std::exp(-3.0 * ic.grid.x(j));
    }
    double mass[2] = {0.0, 0.0};
    mass_cq(in, ic.grid, ic.totals, mass);
    EXPECT_NEAR(mass[0], 1.0, 1e-15);
    // The amount is the trapezoid rule of the grid values: for the geometric
    // sequence q^j, q = exp(-3h), it is h/2 (1 + q)/(1 - q) (1 - q^10), and it
    // exceeds the exact integral (1 - e^-6)/3 by h^2/12 (f'(2) - f'(0)) up to
    // a term in h^4 (6e-5).
    const double h = 0.2, q = std::exp(-3.0 * h), e6 = std::exp(-6.0);
    EXPECT_NEAR(mass[1], h / 2.0 * (1.0 + q) / (1.0 - q) * (1.0 - std::pow(q, 10)), 1e-15);
    EXPECT_NEAR(mass[1], (1.0 - e6) / 3.0 + h * h / 12.0 * 3.0 * (1.0 - e6), 1e-4);
    RealArray eqc("eqc", in.ns);
    eqm_cq(in, ic.grid, ic.totals, eqc);
    EXPECT_NEAR(eqc(1), 0.5, 1e-15);
    EXPECT_EQ(eqc(3), 0.0);  // only the totals
    // Centre of mass minus the middle: 0 for the uniform total; for exp(-3x)
    // (1 - 7e^-6)/(3 (1 - e^-6)) - 1 = -0.672, here within the grid's O(h^2).
    EXPECT_NEAR(chemoshift_1(ic.totals, 1, ic.grid), 0.0, 1e-15);
    EXPECT_NEAR(chemoshift_1(ic.totals, 2, ic.grid), (1.0 - 7.0 * e6) / (3.0 * (1.0 - e6)) - 1.0, 0.025);
    // No centre of mass without mass: the shift is 0, not a division by zero.
    for (int j = 1; j <= 11; ++j) ic.totals(1, j) = 0.0;
    EXPECT_EQ(chemoshift_1(ic.totals, 1, ic.grid), 0.0);
}

TEST(TotalFreeEnergy, ReferenceSpeciesAndTheGuardBelow1e15)
{
    // h = 0.5 on [0, 2]: a value at one interior point integrates to 0.5 times it.
    Input in = small_input(4, 2.0);
    Fields ic = small_fields(in);
    RealArray eqc("eqc", 3), mu_tot("mu_tot", 3, 5);
    eqc(1) = 0.3, eqc(2) = 0.2, eqc(3) = 0.1;
    ic.species(2, 3) = 1e-16;  // below the guard: mu_tot 0, density -c
    ic.species(3, 3) = 1e-15;  // at the guard: takes the logarithm
    // Only the two small amounts: their density (mu_tot - 1) c, integrated.
    const double small = total_helmholtz(in, ic.species, eqc, &mu_tot);
    EXPECT_EQ(mu_tot(2, 3), 0.0);
    EXPECT_EQ(mu_tot(3, 3), std::log(1e-15 / 0.1));
    EXPECT_EQ(mu_tot(1, 2), 0.0);  // no species 1: below the guard
    const double expected = 0.5 * -1e-16 + 0.5 * ((std::log(1e-14) - 1.0) * 1e-15);
    EXPECT_NEAR(small, expected, 1e-12 * std::fabs(expected));
    // Species 1 at its reference everywhere: mu_tot 0, density -c over the width.
    for (int j = 1; j <= 5; ++j) ic.species(1, j) = 0.3;
    const double he_tot = total_helmholtz(in, ic.species, eqc, &mu_tot);
    EXPECT_EQ(mu_tot(1, 2), 0.0);
    EXPECT_NEAR(he_tot, -0.3 * 2.0 + small, 1e-15);
    EXPECT_EQ(total_helmholtz(in, ic.species, eqc), he_tot);  // the same without the profile
}

}  // namespace
