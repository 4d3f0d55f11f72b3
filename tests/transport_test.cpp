// The explicit transport of a time step: diffusion increments, the flux-form
// binding transport, zero-gradient ends, coefficients, fluxes and forces,
// binding flux and force, the stability bound of the combined step, and the
// rate of change that decides a steady state.

#include <gtest/gtest.h>

#include <cmath>

#include "bdf_rhs.hpp"
#include "bdf_stepper.hpp"
#include "energy_balance.hpp"
#include "gradbind.hpp"
#include "run_builder.hpp"
#include "steady_state.hpp"
#include "vantor_output.hpp"

namespace {

using namespace gradbind;
using run_builder::Fields;
using run_builder::small_fields;
using run_builder::small_input;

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

TEST(Diffusion, DiffusionNumbersOfTheSpecies)
{
    Input in = small_input(6);
    in.dc(1) = 0.5;
    in.dc(2) = 0.25;
    Diffusion d;
    diff_alpha(in, grid_of(in), in.dt, d);
    EXPECT_EQ(d.df, in.dt / (in.dx * in.dx));
    EXPECT_EQ(d.alpha(1), 0.5 * d.df);
    EXPECT_EQ(d.alpha(2), 0.25 * d.df);
}

TEST(BindingTransport, PolynomialsAndTheFluxFormIncrement)
{
    // One reaction, K1 = 1, dc = 1, df = 0.1, L = 0.5, P = 0, 1, 4 around j = 3.
    Input in = small_input(4);
    Fields ic = small_fields(in);
    Diffusion d;
    d.df = 0.1;
    ThermoDriving td = binding_arrays(in);
    const double p[] = {0.0, 0.0, 1.0, 4.0, 4.0};
    for (int j = 1; j <= 5; ++j) ic.species(1, j) = p[j - 1], ic.species(2, j) = 0.5;
    bind_ftcs(in, ic.grid, ic, d, td);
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
    bind_poly(in2, ic.grid, ic, td);
    EXPECT_DOUBLE_EQ(td.xi(1, 3), 1.0 + 0.5 / 0.5 + 0.25 / 0.125);
    EXPECT_DOUBLE_EQ(td.xi(2, 3), 1.0 + 1.0 / 0.5 + 2.0 * 0.5 / 0.125);
}

TEST(BindingTransport, UniformSpeciesMoveNothing)
{
    Input in = small_input(5);
    Fields ic = small_fields(in);
    Diffusion d;
    d.df = 0.2;
    ThermoDriving td = binding_arrays(in);
    for (int j = 1; j <= 6; ++j) ic.species(1, j) = 0.7, ic.species(2, j) = 0.2, ic.species(3, j) = 9.0;
    bind_ftcs(in, ic.grid, ic, d, td);
    for (int k = 1; k <= 2; ++k) {
        for (int j = 1; j <= 6; ++j) EXPECT_EQ(td.bind_term(k, j), 0.0);
    }
}

// Total P uniform, total L falling in a step from 2 (points 1 .. 4) to 0.5
// (points 5 .. 9), every point in binding equilibrium. Where the ligand is
// high, more P is bound and free P is low, so the binding-driven transport,
// dPt/dt = d/dx (D_P xi1 dP/dx), carries total P down the free-P gradient,
// up the ligand's: over one step total P gains at point 4, the high-ligand
// side of the step, what it loses at point 5, and stays 1 everywhere else
// (a uniform total has no diffusion increment).
TEST(BindingTransport, TotalPMovesUpTheLigandGradient)
{
    for (int nrxn : {1, 2}) {
        SCOPED_TRACE(nrxn);
        const std::unique_ptr<gradbind::Run> run = run_builder::set_up_run(small_input(8, 1.0, nrxn));
        const Model& model = run->model;
        const Input& in = model.in;
        State& ic = run->state;
        for (int j = 1; j <= 9; ++j) {
            ic.totals(1, j) = 1.0;
            ic.totals(2, j) = j <= 4 ? 2.0 : 0.5;
            if (nrxn == 1) {
                conc_onesite(1.0, ic.totals(2, j), ic.species(3, j), ic.species(1, j), ic.species(2, j), in);
            } else {
                conc_twosite(1.0, ic.totals(2, j), ic.species(2, j), ic.species(4, j), ic.species(3, j),
                             ic.species(1, j), in);
            }
        }
        ASSERT_LT(ic.species(1, 4), ic.species(1, 5));  // free P low where the ligand is high
        diff_alpha(in, model.grid, model.time.dt, run->df);
        bind_ftcs(in, model.grid, ic, run->df, run->td);
        add_increments(model, ic, run->df, run->td, run->ct);
        const RealArray& total_p = run->ct.new_total_p;
        EXPECT_GT(total_p(1, 4) - 1.0, 1e-3);
        EXPECT_NEAR(total_p(1, 5) - 1.0, -(total_p(1, 4) - 1.0), 1e-15);
        for (int j : {1, 2, 3, 6, 7, 8, 9}) EXPECT_EQ(total_p(1, j), 1.0) << j;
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
    boundary_cond(grid_of(in), ct);
    EXPECT_EQ(ct.new_total_p(1, 1), 0.0);
    EXPECT_EQ(ct.new_total_p(1, 3), 4.0);
    EXPECT_DOUBLE_EQ(ct.new_total_l(1, 1), 5.0 / 3.0);
    EXPECT_DOUBLE_EQ(ct.new_total_l(1, 5), (4.0 * 4.0 - 3.0) / 3.0);
    // With l = 2 the right end reads the left end just replaced.
    Input small = small_input(2);
    for (int j = 1; j <= 3; ++j) ct.new_total_p(1, j) = j, ct.new_total_l(1, j) = 1.0;
    boundary_cond(grid_of(small), ct);
    EXPECT_DOUBLE_EQ(ct.new_total_p(1, 1), (8.0 - 3.0) / 3.0);
    EXPECT_DOUBLE_EQ(ct.new_total_p(1, 3), (8.0 - 5.0 / 3.0) / 3.0);
    EXPECT_EQ(ct.new_total_l(1, 1), 1.0);
    EXPECT_EQ(ct.new_total_l(1, 3), 1.0);
}

// The rate of change that decides a steady state is that of the total that
// changes fastest, relative to its largest value: either total that alone
// still changes keeps the run going.
TEST(SteadyRate, IsTheFastestRelativeChangeOfAnyTotal)
{
    const Input in = small_input(4);
    Fields before = small_fields(in), now = small_fields(in);
    const double level[2] = {2.0, 4.0};
    for (int changed : {1, 2}) {
        for (int k = 1; k <= 2; ++k) {
            for (int j = 1; j <= 5; ++j) before.totals(k, j) = now.totals(k, j) = level[k - 1];
        }
        now.totals(changed, 3) = level[changed - 1] + 0.5;
        EXPECT_DOUBLE_EQ(steady_rate(now, before, 0.25), 2.0 / (level[changed - 1] + 0.5)) << changed;
    }
}

TEST(Fluxes, CoefficientsFluxesAndForceGuards)
{
    Input in = small_input(4);
    in.dc(1) = 2.0, in.dc(2) = 0.5, in.dc(3) = 0.25;
    Fields ic = small_fields(in);
    ChemotaxisTools ct;
    ct.numtot = 5;
    ct.concgrad.create("concgrad", 5, 5);
    ct.chi.create("chi", 2, 3, 5);
    Diffusion d;
    d.dcoeff.create("dcoeff", 5, 5);
    d.dflux.create("dflux", 5, 5);
    d.dforce.create("dforce", 5, 5);
    for (int j = 1; j <= 5; ++j) {
        const double x = ic.grid.x(j);
        ic.species(1, j) = 1.0 + x;       // gradient 1
        ic.species(2, j) = -0.5 + 0.1 * x;  // negative, above -9
        ic.species(3, j) = 0.3 + 1e-12 * x; // gradient below the guard
    }
    diff_force(3, ic.species, ic.grid, ct, d);
    diff_flux(3, ic.species, in, ic.grid, ct, d);
    EXPECT_NEAR(d.dforce(1, 3), -1.0 / 1.5, 1e-14);
    EXPECT_GT(d.dforce(2, 3), 0.0);  // same sign as the gradient
    EXPECT_EQ(d.dforce(3, 3), 0.0);
    EXPECT_NEAR(d.dflux(1, 2), -2.0, 1e-14);  // species use their own dc
    // Weighted coefficients of the totals: dc(1) P/Pt + dc(3) PL/Pt.
    for (int j = 1; j <= 5; ++j) ct.chi(1, 1, j) = 0.25, ct.chi(1, 3, j) = 0.75, ct.chi(2, 2, j) = 1.0;
    ct.chi(1, 1, 5) = ct.chi(1, 3, 5) = 0.0;  // total P absent at the last point
    spatial_diff(2, in, ic.grid, ct, d);
    EXPECT_EQ(d.dcoeff(1, 1), 2.0 * 0.25 + 0.25 * 0.75);
    EXPECT_EQ(d.dcoeff(1, 5), 0.0);
    EXPECT_EQ(d.dcoeff(2, 1), 0.5);
    EXPECT_EQ(d.dcoeff(5, 3), 0.25);
    spatial_diff(1, in, ic.grid, ct, d);
    EXPECT_EQ(d.dcoeff(1, 5), 2.0);
    d.dcoeff(1, 1) = -7.0;
    spatial_diff(3, in, ic.grid, ct, d);  // other modes fill the species rows only
    EXPECT_EQ(d.dcoeff(1, 1), -7.0);
}

TEST(BindingFluxAndForce, LinearFreeLigand)
{
    // K1 = 1, L = 0.5 + x, P uniform: xi1 = 1.5 + x has gradient 1 everywhere.
    Input in = small_input(4);
    in.dc(1) = 0.8;
    Fields ic = small_fields(in);
    ThermoDriving td = binding_arrays(in);
    for (int j = 1; j <= 5; ++j) ic.species(1, j) = 0.4, ic.species(2, j) = 0.5 + ic.grid.x(j);
    bind_poly(in, ic.grid, ic, td);
    bind_coefficients(in, ic.grid, ic, td);
    thermodriving_force(2, ic.grid, td);
    thermodriving_flux(2, ic.grid, td);
    for (int j = 1; j <= 5; ++j) {
        EXPECT_NEAR(td.xi_grad(1, j), 1.0, 1e-14);
        EXPECT_NEAR(td.bind_force(1, j), 1.0 / (1.5 + ic.grid.x(j)), 1e-14);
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
    Fields ic = small_fields(in);
    for (int j = 1; j <= 11; ++j) ic.species(1, j) = p, ic.species(2, j) = l;
    ic.species(1, 7) = 0.5 * p;
    in.dt = (0.16666666666666666 * (in.dx * in.dx)) / 0.7;  // the diffusion-only limit
    const StabilityVerdict verdict = check_step_stability(in, ic.grid, in.dt, ic);
    EXPECT_FALSE(verdict.stable);
    EXPECT_EQ(verdict.lambda, std::max(strong, transport_eigenvalue(0.5 * p, l, in)));
    // At the step it names, the state is stable.
    in.dt = (0.16666666666666666 * (in.dx * in.dx)) / verdict.lambda;
    EXPECT_TRUE(check_step_stability(in, ic.grid, in.dt, ic).stable);
    // Two reactions: the bound reduces to the plain coefficients without partners.
    Input in2 = small_input(10, 1.0, 2);
    in2.dc(1) = 0.2, in2.dc(2) = 0.9;
    EXPECT_NEAR(transport_eigenvalue(0.0, 0.0, in2), 0.9, 1e-15);
}


// The explicit stepper from a hand-made state (total P uniform, total L a
// step) with every working array of the step.
struct StepperCase {
    Model model;
    Fields old, next;
    Diffusion df;
    ThermoDriving td;
    ChemotaxisTools ct;
    ExplicitStepper stepper{df, td, ct};

    StepperCase(double dt, double kd)
    {
        model = run_builder::model_of(small_input(8, 1.0, 1, dt));
        Input& in = model.in;
        in.kd(1) = kd;
        old = small_fields(in);
        for (int j = 1; j <= 9; ++j) {
            old.totals(1, j) = 1.0;
            old.totals(2, j) = j <= 4 ? 2.0 : 0.5;
        }
        equilibrate_species(model, old);
        next = small_fields(in);
        copy_state(old, next);
        diff_alpha(in, model.grid, dt, df);
        td = binding_arrays(in);
        for (RealArray* row : {&ct.new_total_p, &ct.new_total_l, &ct.new_p, &ct.new_l, &ct.new_pl,
                               &ct.new_pl2}) {
            row->create("new", 1, 9);
        }
    }
};

TEST(ExplicitStepper, VerdictsOfAStep)
{
    // A small step: stable, the old state untouched, the new one in equilibrium.
    StepperCase small(1e-4, 1.0);
    const double old_l4 = small.old.totals(2, 4);
    ASSERT_EQ(small.stepper.advance(small.model, small.old, small.next).kind,
              StepVerdict::Kind::stable);
    EXPECT_EQ(small.old.totals(2, 4), old_l4);
    EXPECT_NE(small.next.totals(2, 4), old_l4);
    for (int j = 1; j <= 9; ++j) {
        EXPECT_NEAR(small.next.species(1, j) * small.next.species(2, j),
                    small.next.species(3, j), 1e-12) << j;  // kd = 1
    }
    // Strong binding: unstable where the step is, with a dt that is stable.
    StepperCase strong(1e-2, 1e-3);
    const double file_dt = strong.model.in.dt;
    const StepVerdict unstable = strong.stepper.advance(strong.model, strong.old, strong.next);
    ASSERT_EQ(unstable.kind, StepVerdict::Kind::unstable);
    EXPECT_FALSE(unstable.stability.non_finite);
    EXPECT_EQ(unstable.advised_dt, stable_time_step(strong.model.grid, unstable.stability));
    strong.model.time = automatic_time_grid(strong.model.in, unstable.advised_dt);
    EXPECT_EQ(strong.model.time.source, TimeStepSource::automatic);
    EXPECT_LT(strong.model.time.dt, file_dt);
    EXPECT_EQ(strong.model.in.dt, file_dt);  // the parameters keep their step
    EXPECT_EQ(strong.stepper.check(strong.model, strong.old).kind, StepVerdict::Kind::stable);
    // A total that is not finite makes the new state not finite.
    StepperCase bad(1e-4, 1.0);
    bad.old.totals(2, 6) = std::nan("");
    const StepVerdict not_finite = bad.stepper.advance(bad.model, bad.old, bad.next);
    ASSERT_EQ(not_finite.kind, StepVerdict::Kind::not_finite);
    EXPECT_EQ(not_finite.bad.point, 5);  // the first point the NaN reaches
    EXPECT_STREQ(not_finite.bad.quantity, "total L");
}

// The model of a grid of l intervals with one reaction or two, its grid,
// time grid and layout as set-up gives them.
Model small_model(int l, int nrxn, double dt) { return run_builder::model_of(small_input(l, 1.0, nrxn, dt)); }

// A state on l intervals, nrxn reactions, with uneven totals (waves of
// wavenumber kp, kl per grid point) in equilibrium, zero-gradient ends, and
// the interior totals as the implicit integrator's unknowns.
struct UnevenCase {
    Model model;
    Fields state;
    std::vector<double> y;
};

UnevenCase uneven_case(int l, int nrxn, double kp, double kl)
{
    UnevenCase c{small_model(l, nrxn, 1e-4), {}, {}};
    Input& in = c.model.in;
    in.dc(1) = 0.7, in.dc(2) = 1.3;
    in.kd(1) = 0.3;
    if (nrxn == 2) in.kd(2) = 0.6;
    c.state = small_fields(in);
    const int points = in.l + 1;
    for (int j = 2; j <= in.l; ++j) {
        c.state.totals(1, j) = 1.0 + 0.5 * std::sin(kp * j);
        c.state.totals(2, j) = 1.5 + 0.8 * std::cos(kl * j);
        c.y.push_back(c.state.totals(1, j));
        c.y.push_back(c.state.totals(2, j));
    }
    for (int k = 1; k <= 2; ++k) {
        c.state.totals(k, 1) = boundary_2(c.state.totals(k, 2), c.state.totals(k, 3));
        c.state.totals(k, points) = boundary_2(c.state.totals(k, in.l), c.state.totals(k, in.l - 1));
    }
    equilibrate_species(c.model, c.state);
    return c;
}

// Grids of one window of points of the right-hand side and of several.
constexpr std::pair<int, int> implicit_cases[] = {{8, 1}, {8, 2}, {300, 1}, {300, 2}};

// The rates of the implicit integrator are the explicit increment of the
// totals divided by dt, at every interior point of an uneven state in
// equilibrium with zero-gradient ends, with one reaction and with two, on a
// grid of one window of points and on one of several.
TEST(ImplicitRates, AreTheExplicitIncrementOverDt)
{
    for (const auto& [l, nrxn] : implicit_cases) {
        UnevenCase c = uneven_case(l, nrxn, 0.9, 1.3);
        const Model& model = c.model;
        const Input& in = model.in;
        const Fields& old = c.state;
        const int points = in.l + 1;
        ThermoDriving td = binding_arrays(in);
        Diffusion df;
        diff_alpha(in, model.grid, in.dt, df);
        ChemotaxisTools ct;
        ct.new_total_p.create("new_total_p", 1, points);
        ct.new_total_l.create("new_total_l", 1, points);
        bind_ftcs(in, model.grid, old, df, td);
        add_increments(model, old, df, td, ct);

        TransportRhs rhs(in, model.grid);
        ASSERT_EQ(rhs.unknowns(), 2 * (in.l - 1));
        std::vector<double> rates(static_cast<std::size_t>(rhs.unknowns()));
        ASSERT_TRUE(rhs.evaluate(c.y.data(), rates.data()));
        for (int j = 2; j <= in.l; ++j) {
            const double increment_p = ct.new_total_p(1, j) - old.totals(1, j);
            const double increment_l = ct.new_total_l(1, j) - old.totals(2, j);
            EXPECT_NEAR(rates[2 * (j - 2)] * in.dt, increment_p, 1e-13) << l << " " << nrxn << " at " << j;
            EXPECT_NEAR(rates[2 * (j - 2) + 1] * in.dt, increment_l, 1e-13) << l << " " << nrxn << " at " << j;
            EXPECT_GT(std::fabs(increment_p) + std::fabs(increment_l), 1e-6);
        }
        // The ends the integrator derives are those of the boundary rule.
        std::vector<double> total_p(static_cast<std::size_t>(points)), total_l(total_p);
        rhs.totals_from_unknowns(c.y.data(), total_p.data(), total_l.data());
        EXPECT_EQ(total_p[0], old.totals(1, 1));
        EXPECT_EQ(total_l[static_cast<std::size_t>(in.l)], old.totals(2, points));
    }
}

// The state the implicit integrator writes from its unknowns: the totals
// with the boundary rule's ends and the species in equilibrium with them,
// as equilibrate_species finds them; whether every value is finite comes
// with it, and a total that is not finite anywhere (an interior point of a
// later window, an end) is the one the finite-state check names.
TEST(ImplicitState, IsInEquilibriumAndKnowsWhetherItIsFinite)
{
    for (const auto& [l, nrxn] : implicit_cases) {
        UnevenCase c = uneven_case(l, nrxn, 0.9, 1.3);
        const Input& in = c.model.in;
        const int points = in.l + 1;
        TransportRhs rhs(in, c.model.grid);
        Fields written = small_fields(in);
        ASSERT_TRUE(rhs.write_state(c.y.data(), written.totals, written.species)) << l << " " << nrxn;
        for (int j = 1; j <= points; ++j) {
            for (int k = 1; k <= 2; ++k) ASSERT_EQ(written.totals(k, j), c.state.totals(k, j)) << j;
            for (int k = 1; k <= (nrxn == 2 ? 4 : 3); ++k) {
                EXPECT_NEAR(written.species(k, j), c.state.species(k, j), 1e-14) << l << " " << nrxn << " " << j;
            }
        }
        for (const int j : {points - 1, 2, points / 2}) {
            std::vector<double> y = c.y;
            y[static_cast<std::size_t>(2 * (j - 2) + 1)] = j == 2 ? INFINITY : std::nan("");
            ASSERT_FALSE(rhs.write_state(y.data(), written.totals, written.species)) << l << " " << j;
            const NonFiniteValue bad = find_non_finite(in, c.model.grid, written);
            ASSERT_TRUE(bad.found);
            // Total L at point 2 is also the end's (boundary rule): point 1 first.
            EXPECT_EQ(bad.point, j == 2 ? 1 : j) << l << " " << nrxn;
            EXPECT_STREQ(bad.quantity, "total L");
        }
    }
}

// The integrand of the implicit integrator's quadrature is the dissipation
// rate D of the energy balance of a state, as the analyses take it from the
// species of the state, on one window of points and several, with one
// reaction and with two.
TEST(ImplicitDissipation, IsTheEnergyBalanceRateOfTheState)
{
    for (const auto& [l, nrxn] : implicit_cases) {
        const UnevenCase c = uneven_case(l, nrxn, 0.02, 0.03);
        const Input& in = c.model.in;
        const int points = in.l + 1;
        std::vector<double> zero(4 * static_cast<std::size_t>(points), 0.0), f(points), d(points);
        const double offsets[4] = {0.0, 0.0, 0.0, 0.0};
        model_balance_block(in, in.dx, points, c.state.totals, c.state.species, offsets, zero.data(),
                            points, 1, points, f.data(), d.data());
        RealArray density("d", 1, points);
        for (int j = 1; j <= points; ++j) density(1, j) = d[static_cast<std::size_t>(j - 1)];
        const double expected = areasimp(0.0, in.width, points, density, 1);
        TransportRhs rhs(in, c.model.grid);
        const TransportRhs::BalanceRates rates = rhs.balance_rates(c.y.data());
        EXPECT_NEAR(rates.dissipation, expected, 1e-12 * expected) << l << " " << nrxn;
        EXPECT_EQ(rates.exchange, 0.0);
        EXPECT_GT(expected, 0.0);
    }
}

// Between reservoir ends the integrands are D_h and E_h of the energy
// balance of a state, from the interval fluxes, as the analyses take them
// from the species of the state: ends held away from the interior (free
// energy flows in at x = 0 and out at x = width), with the flux across
// the first and the last interval and every window's seam counted once.
TEST(ImplicitDissipation, BetweenReservoirsIsTheExchangeBalanceOfTheState)
{
    for (const auto& [l, nrxn] : implicit_cases) {
        UnevenCase c = uneven_case(l, nrxn, 0.02, 0.03);
        const Input& in = c.model.in;
        const int points = in.l + 1;
        c.state.totals(1, 1) = 2.5;
        c.state.totals(2, 1) = 3.0;
        c.state.totals(1, points) = 0.2;
        c.state.totals(2, points) = 0.1;
        equilibrate_species(c.model, c.state);
        const EndExchange expected = end_exchange(in, in.dx, points, c.state.species);
        TransportRhs rhs(in, c.model.grid, Ends::reservoir);
        rhs.hold_ends(c.state.totals);
        EXPECT_TRUE(rhs.holds_ends(c.state.totals));
        const TransportRhs::BalanceRates rates = rhs.balance_rates(c.y.data());
        EXPECT_NEAR(rates.dissipation, expected.dissipation_rate, 1e-12 * expected.dissipation_rate)
            << l << " " << nrxn;
        EXPECT_NEAR(rates.exchange, expected.rate, 1e-12 * std::fabs(expected.rate)) << l << " " << nrxn;
        EXPECT_GT(expected.dissipation_rate, 0.0);
        EXPECT_GT(std::fabs(expected.rate), 1e-3);
        // The ends are the held values, whatever the interior.
        std::vector<double> total_p(static_cast<std::size_t>(points)), total_l(total_p);
        rhs.totals_from_unknowns(c.y.data(), total_p.data(), total_l.data());
        EXPECT_EQ(total_p[0], 2.5);
        EXPECT_EQ(total_l[static_cast<std::size_t>(in.l)], 0.1);
    }
}

// The implicit stepper moves the interior and writes totals with the
// boundary rule's ends and species in equilibrium; asked to stop, it stops
// inside the interval and writes nothing; allowed too few internal steps,
// it fails with the cause and the time it reached.
int always_interrupted() { return 2; }

TEST(ImplicitStepper, AdvancesStopsOrFailsInsideTheInterval)
{
    if (!bdf_available()) GTEST_SKIP() << "built without SUNDIALS CVODE";
    const Model model = small_model(10, 1, 1e-2);
    const Input& in = model.in;
    Fields old = small_fields(in);
    for (int j = 1; j <= in.l + 1; ++j) {
        old.totals(1, j) = 1.0;
        old.totals(2, j) = j <= 6 ? 2.0 : 0.5;
    }
    equilibrate_species(model, old);
    Fields next = small_fields(in);
    copy_state(old, next);
    BdfSettings settings;
    settings.interruption = always_interrupted;
    BdfStepper stopped(model, settings);
    EXPECT_EQ(stopped.advance(model, old, next).kind, StepVerdict::Kind::interrupted);
    EXPECT_EQ(next.totals(2, 6), 2.0);
    EXPECT_EQ(stopped.statistics().steps, 0);

    settings.interruption = nullptr;
    settings.max_steps = 1;
    BdfStepper starved(model, settings);
    const StepVerdict failed = starved.advance(model, old, next);
    ASSERT_EQ(failed.kind, StepVerdict::Kind::failed);
    EXPECT_STREQ(failed.cause, "more than 1 internal steps between two states (see --max-steps)");
    EXPECT_GT(failed.failed_at, 0.0);
    EXPECT_LT(failed.failed_at, model.time.dt);

    BdfStepper stepper(model, BdfSettings{});
    ASSERT_EQ(stepper.advance(model, old, next).kind, StepVerdict::Kind::stable);
    EXPECT_EQ(old.totals(2, 6), 2.0);
    EXPECT_LT(next.totals(2, 6), 2.0);
    EXPECT_GT(next.totals(2, 7), 0.5);
    EXPECT_EQ(next.totals(2, 1), boundary_2(next.totals(2, 2), next.totals(2, 3)));
    for (int j = 1; j <= in.l + 1; ++j) {
        EXPECT_NEAR(next.species(1, j) * next.species(2, j) / next.species(3, j), in.kd(1), 1e-12);
        EXPECT_NEAR(next.species(1, j) + next.species(3, j), next.totals(1, j), 1e-14);
    }
    EXPECT_GT(stepper.statistics().steps, 0);

    // Its counters are those of the whole run: an integration started
    // afresh, from a state other than the one it ended with, adds the same
    // work again to them.
    const BdfStatistics first = stepper.statistics();
    ASSERT_EQ(stepper.advance(model, old, next).kind, StepVerdict::Kind::stable);
    const BdfStatistics both = stepper.statistics();
    for (long BdfStatistics::*counter : {&BdfStatistics::steps, &BdfStatistics::rhs_evaluations,
                                         &BdfStatistics::jacobian_evaluations,
                                         &BdfStatistics::nonlinear_iterations}) {
        EXPECT_GT(both.*counter, first.*counter + first.*counter / 2);
    }
}

}  // namespace
