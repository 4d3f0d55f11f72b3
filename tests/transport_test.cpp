// The explicit transport of a time step: diffusion increments, the flux-form
// binding transport, zero-gradient ends, coefficients, fluxes and forces,
// binding flux and force, and the stability bound of the combined step.

#include <gtest/gtest.h>

#include <cmath>

#include "bdf_rhs.hpp"
#include "bdf_stepper.hpp"
#include "gradbind.hpp"
#include "small_state.hpp"
#include "vantor_output.hpp"

namespace {

using namespace gradbind;
using test_state::small_fields;
using test_state::small_input;

// The arrays of the binding transport for the grid and reactions of `in`.
ThermoDriving binding_arrays(const Input& in)
{
    ThermoDriving td;
    const int points = in.l + 1;
    td.bind_term.create("bind_term", 2, points);
    td.xi.create("xi", 2, points);
    td.k_b.create("k_b", in.nrxn);
    td.d_bind.create("d_bind", 2, points);
    td.xi_grad.create("xi_grad", 2, points);
    td.bind_flux.create("bind_flux", 2, points);
    td.bind_force.create("bind_force", 2, points);
    return td;
}

TEST(Diffusion, ExplicitIncrementOfASpikeAndOfAConstant)
{
    Input in = small_input(6);
    in.dc(1) = 0.5;
    in.dc(2) = 0.25;
    Diffusion d;
    diff_alpha(in, d);
    EXPECT_EQ(d.df, in.dt / (in.dx * in.dx));
    d.diff_term.create("diff_term", 2, 7);
    RealArray conc("conc", 2, 7);
    conc(1, 4) = 1.0;
    for (int j = 1; j <= 7; ++j) conc(2, j) = 0.3;
    diff_expl(1, conc, in, d);
    diff_expl(2, conc, in, d);
    EXPECT_EQ(d.diff_term(1, 4), -2.0 * d.alpha(1));
    EXPECT_EQ(d.diff_term(1, 3), d.alpha(1));
    EXPECT_EQ(d.diff_term(1, 5), d.alpha(1));
    EXPECT_EQ(d.diff_term(1, 2), 0.0);
    EXPECT_EQ(d.diff_term(1, 6), 0.0);
    for (int j = 1; j <= 7; ++j) EXPECT_EQ(d.diff_term(2, j), 0.0);
    // The end columns are never written.
    conc(1, 1) = 5.0;
    diff_expl(1, conc, in, d);
    EXPECT_EQ(d.diff_term(1, 1), 0.0);
}

TEST(BindingTransport, PolynomialsAndTheFluxFormIncrement)
{
    // One reaction, K1 = 1, dc = 1, df = 0.1, L = 0.5, P = 0, 1, 4 around j = 3.
    Input in = small_input(4);
    InitCond ic = small_fields(in);
    Diffusion d;
    d.df = 0.1;
    ThermoDriving td = binding_arrays(in);
    const double p[] = {0.0, 0.0, 1.0, 4.0, 4.0};
    for (int j = 1; j <= 5; ++j) ic.concs(1, j) = p[j - 1], ic.concs(2, j) = 0.5;
    bind_ftcs(in, ic, d, td);
    EXPECT_EQ(td.xi(1, 3), 1.5);
    EXPECT_EQ(td.xi(2, 4), 5.0);
    EXPECT_EQ(td.bind_term(1, 3), 0.0);
    EXPECT_NEAR(td.bind_term(2, 3), 0.1, 1e-15);
    EXPECT_EQ(td.bind_term(2, 1), 0.0);
    EXPECT_EQ(td.bind_term(2, 5), 0.0);
    // Two reactions: xi1 = 1 + L/K1 + L^2/(K1 K2), xi2 = 1 + P/K1 + 2 P L/(K1 K2).
    Input in2 = small_input(4, 1.0, 2);
    in2.kd(1) = 0.5;
    in2.kd(2) = 0.25;
    td.k_b.create("k_b", 2);
    bind_poly(in2, ic, td);
    EXPECT_DOUBLE_EQ(td.xi(1, 3), 1.0 + 0.5 / 0.5 + 0.25 / 0.125);
    EXPECT_DOUBLE_EQ(td.xi(2, 3), 1.0 + 1.0 / 0.5 + 2.0 * 0.5 / 0.125);
}

TEST(BindingTransport, UniformSpeciesMoveNothing)
{
    Input in = small_input(5);
    InitCond ic = small_fields(in);
    Diffusion d;
    d.df = 0.2;
    ThermoDriving td = binding_arrays(in);
    for (int j = 1; j <= 6; ++j) ic.concs(1, j) = 0.7, ic.concs(2, j) = 0.2, ic.concs(3, j) = 9.0;
    bind_ftcs(in, ic, d, td);
    for (int k = 1; k <= 2; ++k) {
        for (int j = 1; j <= 6; ++j) EXPECT_EQ(td.bind_term(k, j), 0.0);
    }
}

TEST(Boundary, ZeroGradientEndsFromTheInteriorValues)
{
    Input in = small_input(4);
    ChemotaxisTools ct;
    ct.new_total_p.create("new_total_p", 1, 5);
    ct.new_total_l.create("new_total_l", 1, 5);
    for (int j = 1; j <= 5; ++j) {
        ct.new_total_p(1, j) = (j - 1.0) * (j - 1.0);  // vertex at the left end
        ct.new_total_l(1, j) = j;                      // a line loses its end values
    }
    boundary_cond(in, ct);
    EXPECT_EQ(ct.new_total_p(1, 1), 0.0);
    EXPECT_EQ(ct.new_total_p(1, 3), 4.0);
    EXPECT_DOUBLE_EQ(ct.new_total_l(1, 1), 5.0 / 3.0);
    EXPECT_DOUBLE_EQ(ct.new_total_l(1, 5), (4.0 * 4.0 - 3.0) / 3.0);
    // With l = 2 the right end reads the left end just replaced.
    Input small = small_input(2);
    for (int j = 1; j <= 3; ++j) ct.new_total_p(1, j) = j, ct.new_total_l(1, j) = 1.0;
    boundary_cond(small, ct);
    EXPECT_DOUBLE_EQ(ct.new_total_p(1, 1), (8.0 - 3.0) / 3.0);
    EXPECT_DOUBLE_EQ(ct.new_total_p(1, 3), (8.0 - 5.0 / 3.0) / 3.0);
    EXPECT_EQ(ct.new_total_l(1, 1), 1.0);
    EXPECT_EQ(ct.new_total_l(1, 3), 1.0);
}

TEST(Fluxes, CoefficientsFluxesAndForceGuards)
{
    Input in = small_input(4);
    in.dc(1) = 2.0, in.dc(2) = 0.5, in.dc(3) = 0.25;
    InitCond ic = small_fields(in);
    ChemotaxisTools ct;
    ct.numtot = 5;
    ct.concgrad.create("concgrad", 5, 5);
    ct.chi.create("chi", 2, 3, 5);
    Diffusion d;
    d.dcoeff.create("dcoeff", 5, 5);
    d.dflux.create("dflux", 5, 5);
    d.dforce.create("dforce", 5, 5);
    for (int j = 1; j <= 5; ++j) {
        const double x = ic.x(j);
        ic.concs(1, j) = 1.0 + x;       // gradient 1
        ic.concs(2, j) = -0.5 + 0.1 * x;  // negative, above -9
        ic.concs(3, j) = 0.3 + 1e-12 * x; // gradient below the guard
    }
    diff_force(3, ic.concs, in, ct, d);
    diff_flux(3, ic.concs, in, ct, d);
    EXPECT_NEAR(d.dforce(1, 3), -1.0 / 1.5, 1e-14);
    EXPECT_GT(d.dforce(2, 3), 0.0);  // same sign as the gradient
    EXPECT_EQ(d.dforce(3, 3), 0.0);
    EXPECT_NEAR(d.dflux(1, 2), -2.0, 1e-14);  // species use their own dc
    // Weighted coefficients of the totals: dc(1) P/Pt + dc(3) PL/Pt.
    for (int j = 1; j <= 5; ++j) ct.chi(1, 1, j) = 0.25, ct.chi(1, 3, j) = 0.75, ct.chi(2, 2, j) = 1.0;
    ct.chi(1, 1, 5) = ct.chi(1, 3, 5) = 0.0;  // total P absent at the last point
    spatial_diff(2, in, ct, d);
    EXPECT_EQ(d.dcoeff(1, 1), 2.0 * 0.25 + 0.25 * 0.75);
    EXPECT_EQ(d.dcoeff(1, 5), 0.0);
    EXPECT_EQ(d.dcoeff(2, 1), 0.5);
    EXPECT_EQ(d.dcoeff(5, 3), 0.25);
    spatial_diff(1, in, ct, d);
    EXPECT_EQ(d.dcoeff(1, 5), 2.0);
    d.dcoeff(1, 1) = -7.0;
    spatial_diff(3, in, ct, d);  // other modes fill the species rows only
    EXPECT_EQ(d.dcoeff(1, 1), -7.0);
}

TEST(BindingFluxAndForce, LinearFreeLigand)
{
    // K1 = 1, L = 0.5 + x, P uniform: xi1 = 1.5 + x has gradient 1 everywhere.
    Input in = small_input(4);
    in.dc(1) = 0.8;
    InitCond ic = small_fields(in);
    ThermoDriving td = binding_arrays(in);
    for (int j = 1; j <= 5; ++j) ic.concs(1, j) = 0.4, ic.concs(2, j) = 0.5 + ic.x(j);
    bind_poly(in, ic, td);
    bind_coefficients(in, ic, td);
    thermodriving_force(2, in, td);
    thermodriving_flux(2, in, td);
    for (int j = 1; j <= 5; ++j) {
        EXPECT_NEAR(td.xi_grad(1, j), 1.0, 1e-14);
        EXPECT_NEAR(td.bind_force(1, j), 1.0 / (1.5 + ic.x(j)), 1e-14);
        EXPECT_NEAR(td.bind_flux(1, j), 0.8 * 0.4, 1e-14);
        EXPECT_NEAR(td.bind_flux(2, j), 0.0, 1e-14);
    }
}

TEST(Stability, TransportEigenvalueAndTheStableStep)
{
    Input in = small_input(10, 1.0);
    in.dc(1) = 1.0, in.dc(2) = 0.4;
    // Without binding partners the bound is the larger free coefficient.
    EXPECT_NEAR(transport_eigenvalue(0.0, 0.0, in), 1.0, 1e-15);
    in.dc(1) = 0.3, in.dc(2) = 0.7;
    EXPECT_NEAR(transport_eigenvalue(0.0, 0.0, in), 0.7, 1e-15);
    // Strong binding (kd = 0.01 with both totals 1) amplifies the step.
    in.kd(1) = 0.01;
    double pl = 0, p = 0, l = 0;
    conc_onesite(1.0, 1.0, pl, p, l, in);
    const double strong = transport_eigenvalue(p, l, in);
    EXPECT_GT(strong, 2.0);
    InitCond ic = small_fields(in);
    for (int j = 1; j <= 11; ++j) ic.concs(1, j) = p, ic.concs(2, j) = l;
    ic.concs(1, 7) = 0.5 * p;
    in.dt = (0.16666666666666666 * (in.dx * in.dx)) / 0.7;  // the diffusion-only limit
    const StabilityVerdict verdict = check_step_stability(in, ic);
    EXPECT_FALSE(verdict.stable);
    EXPECT_EQ(verdict.lambda, std::max(strong, transport_eigenvalue(0.5 * p, l, in)));
    // At the step it names, the state is stable.
    in.dt = (0.16666666666666666 * (in.dx * in.dx)) / verdict.lambda;
    EXPECT_TRUE(check_step_stability(in, ic).stable);
    // Two reactions: the bound reduces to the plain coefficients without partners.
    Input in2 = small_input(10, 1.0, 2);
    in2.dc(1) = 0.2, in2.dc(2) = 0.9;
    EXPECT_NEAR(transport_eigenvalue(0.0, 0.0, in2), 0.9, 1e-15);
}

// The rates of the implicit integrator are the explicit increment of the
// totals divided by dt, at every interior point of an uneven state in
// equilibrium with zero-gradient ends, with one reaction and with two.
TEST(ImplicitRates, AreTheExplicitIncrementOverDt)
{
    for (int nrxn : {1, 2}) {
        gradbind::Run run;
        run.in = small_input(8, 1.0, nrxn, 1e-4);
        Input& in = run.in;
        in.dc(1) = 0.7, in.dc(2) = 1.3;
        in.kd(1) = 0.3;
        if (nrxn == 2) in.kd(2) = 0.6;
        run.ic = small_fields(in);
        const int points = in.l + 1;
        for (int j = 2; j <= in.l; ++j) {
            run.ic.conccq(1, j) = 1.0 + 0.5 * std::sin(0.9 * j);
            run.ic.conccq(2, j) = 1.5 + 0.8 * std::cos(1.3 * j);
        }
        for (int k = 1; k <= 2; ++k) {
            run.ic.conccq(k, 1) = boundary_2(run.ic.conccq(k, 2), run.ic.conccq(k, 3));
            run.ic.conccq(k, points) = boundary_2(run.ic.conccq(k, in.l), run.ic.conccq(k, in.l - 1));
        }
        for (int j = 1; j <= points; ++j) {
            RealArray& c = run.ic.concs;
            if (nrxn == 1) {
                conc_onesite(run.ic.conccq(1, j), run.ic.conccq(2, j), c(3, j), c(1, j), c(2, j), in);
            } else {
                conc_twosite(run.ic.conccq(1, j), run.ic.conccq(2, j), c(2, j), c(4, j), c(3, j),
                             c(1, j), in);
            }
        }
        run.td = binding_arrays(in);
        run.td.k_b.create("k_b", nrxn);
        run.ct.new_total_p.create("new_total_p", 1, points);
        run.ct.new_total_l.create("new_total_l", 1, points);
        diff_alpha(in, run.df);
        transport_totals(run);

        TransportRhs rhs(in);
        ASSERT_EQ(rhs.unknowns(), 2 * (in.l - 1));
        std::vector<double> y, rates(static_cast<std::size_t>(rhs.unknowns()));
        for (int j = 2; j <= in.l; ++j) y.push_back(run.ic.conccq(1, j)), y.push_back(run.ic.conccq(2, j));
        ASSERT_TRUE(rhs.evaluate(y.data(), rates.data()));
        for (int j = 2; j <= in.l; ++j) {
            const double increment_p = run.ct.new_total_p(1, j) - run.ic.conccq(1, j);
            const double increment_l = run.ct.new_total_l(1, j) - run.ic.conccq(2, j);
            EXPECT_NEAR(rates[2 * (j - 2)] * in.dt, increment_p, 1e-13) << nrxn << " at " << j;
            EXPECT_NEAR(rates[2 * (j - 2) + 1] * in.dt, increment_l, 1e-13) << nrxn << " at " << j;
            EXPECT_GT(std::fabs(increment_p) + std::fabs(increment_l), 1e-6);
        }
        // The ends the integrator derives are those of the boundary rule.
        std::vector<double> total_p(static_cast<std::size_t>(points)), total_l(total_p);
        rhs.totals_from_unknowns(y.data(), total_p.data(), total_l.data());
        EXPECT_EQ(total_p[0], run.ic.conccq(1, 1));
        EXPECT_EQ(total_l[static_cast<std::size_t>(in.l)], run.ic.conccq(2, points));
    }
}

// The implicit stepper moves the interior and writes totals with the
// boundary rule's ends and species in equilibrium; asked to stop, it stops
// inside the interval and writes nothing.
int always_interrupted() { return 2; }

TEST(ImplicitStepper, AdvancesOrStopsInsideTheInterval)
{
    if (!bdf_available()) GTEST_SKIP() << "built without SUNDIALS CVODE";
    Input in = small_input(10, 1.0, 1, 1e-2);
    InitCond ic = small_fields(in);
    for (int j = 1; j <= in.l + 1; ++j) {
        ic.conccq(1, j) = 1.0;
        ic.conccq(2, j) = j <= 6 ? 2.0 : 0.5;
    }
    RealArray totals("totals", 2, in.l + 1), species("species", 3, in.l + 1);
    for (int j = 1; j <= in.l + 1; ++j) totals(2, j) = ic.conccq(2, j);
    BdfSettings settings;
    settings.interruption = always_interrupted;
    BdfStepper stopped(in, settings);
    EXPECT_EQ(stopped.advance(in, 0.0, in.dt, ic.conccq, totals, species), BdfVerdict::Interrupted);
    EXPECT_EQ(totals(2, 6), 2.0);
    EXPECT_EQ(stopped.statistics().steps, 0);

    BdfStepper stepper(in, BdfSettings{});
    ASSERT_EQ(stepper.advance(in, 0.0, in.dt, ic.conccq, totals, species), BdfVerdict::Reached);
    EXPECT_LT(totals(2, 6), 2.0);
    EXPECT_GT(totals(2, 7), 0.5);
    EXPECT_EQ(totals(2, 1), boundary_2(totals(2, 2), totals(2, 3)));
    for (int j = 1; j <= in.l + 1; ++j) {
        EXPECT_NEAR(species(1, j) * species(2, j) / species(3, j), in.kd(1), 1e-12);
        EXPECT_NEAR(species(1, j) + species(3, j), totals(1, j), 1e-14);
    }
    EXPECT_GT(stepper.statistics().steps, 0);
}

}  // namespace
