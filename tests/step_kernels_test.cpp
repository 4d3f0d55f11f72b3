// The grid loops of the time step take shortcuts (a bound in place of the
// exact stability test, each half-point flux taken once, rows interleaved
// with a fixed stride); each must give exactly the bits of the plain
// per-point form on states of every kind: wide ranges of magnitude, zeros,
// negative values, infinities and not-a-numbers.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "finite_state.hpp"
#include "run_builder.hpp"

namespace {

using namespace gradbind;
using run_builder::Fields;
using run_builder::small_fields;
using run_builder::small_input;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Concentrations over many orders of magnitude, with now and then a zero, a
// negative value or a value that is not finite.
class Concentrations {
public:
    explicit Concentrations(std::uint64_t seed) : random_(seed) {}
    double next(bool finite = false)
    {
        const double pick = uniform(0.0, 1.0);
        if (pick < 0.02) return 0.0;
        if (pick < 0.03) return -uniform(0.0, 1.0);
        if (pick < 0.035 && !finite) return nan;
        if (pick < 0.04 && !finite) return inf;
        return std::pow(10.0, uniform(-12.0, 6.0));
    }
    double uniform(double low, double high)
    {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }

private:
    std::mt19937_64 random_;
};

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The stability test point by point, as it reads: the first point whose
// lambda is not finite, else the largest lambda among the unstable points,
// the first of equal ones.
StabilityVerdict exact_verdict(const Input& in, const State& ic)
{
    StabilityVerdict verdict;
    const double dx_squared = in.dx * in.dx;
    for (int j = 1; j <= in.l + 1; ++j) {
        const double lambda = transport_eigenvalue(ic.species(1, j), ic.species(2, j), in);
        if (!std::isfinite(lambda)) return {false, j, lambda, true};
        if (in.dt * lambda / dx_squared > 0.5 && (verdict.stable || lambda > verdict.lambda)) {
            verdict.stable = false;
            verdict.point = j;
            verdict.lambda = lambda;
        }
    }
    return verdict;
}

// The arrays of the binding transport for the grid of `in`.
ThermoDriving binding_arrays(const Input& in)
{
    ThermoDriving td;
    td.xi.create("xi", 2, in.l + 1);
    td.d_bind.create("d_bind", 2, in.l + 1);
    td.bind_term.create("bind_term", 2, in.l + 1);
    td.k_b.create("k_b", in.nrxn);
    return td;
}

// Counts of the states that the binding sums of the step proved stable.
int proved_states = 0;

void expect_same_verdict(const Input& in, const Fields& ic, const char* what)
{
    const StabilityVerdict fast = check_step_stability(in, ic.grid, in.dt, ic);
    const StabilityVerdict exact = exact_verdict(in, ic);
    EXPECT_EQ(fast.stable, exact.stable) << what;
    EXPECT_EQ(fast.point, exact.point) << what;
    EXPECT_EQ(fast.non_finite, exact.non_finite) << what;
    EXPECT_TRUE(same_bits(fast.lambda, exact.lambda)) << what;
    // The step's own proof never passes a state the check would stop.
    Diffusion d;
    d.df = 0.1;
    ThermoDriving td = binding_arrays(in);
    if (bind_ftcs_proving_stable(in, ic.grid, in.dt, ic, d, td)) {
        EXPECT_TRUE(exact.stable) << what;
        ++proved_states;
    }
}

struct StabilityCase {
    int nrxn;
    int ns;     // rows of concs
    double kd;  // of every reaction
    double dl;  // dc of free L (with 0, det_m = 0 and lambda is the trace: the bound is tight)
};

class StabilityShortcut : public ::testing::TestWithParam<StabilityCase> {};

// Random states with the time step placed so that the threshold cuts
// through the lambdas of the grid: every point is then on either side, some
// within a few roundings of it.
TEST_P(StabilityShortcut, SameVerdictAsThePointByPointTest)
{
    const StabilityCase c = GetParam();
    Input in = small_input(1000, 1.0, c.nrxn);
    in.ns = c.ns;
    in.kd.fill(c.kd);
    in.dc(1) = 1.0;
    in.dc(2) = c.dl;
    Fields ic = small_fields(in);
    Concentrations draw(12345 + static_cast<std::uint64_t>(c.nrxn * 10 + c.ns));
    const double dx_squared = in.dx * in.dx;
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> lambdas;
        // A value that is not finite in one state of four: the first point
        // with a lambda that is not finite then decides.
        const bool finite = trial % 4 != 0;
        for (int j = 1; j <= in.l + 1; ++j) {
            ic.species(1, j) = draw.next(finite);
            ic.species(2, j) = draw.next(finite);
            const double lambda = transport_eigenvalue(ic.species(1, j), ic.species(2, j), in);
            if (std::isfinite(lambda)) lambdas.push_back(lambda);
        }
        ASSERT_FALSE(lambdas.empty());
        // The threshold at the lambda of some point, exactly or just off it.
        const double at = lambdas[static_cast<std::size_t>(draw.uniform(0.0, 1.0) * lambdas.size()) %
                                  lambdas.size()];
        for (const double shift : {1.0, 1.0 + 1e-15, 1.0 - 1e-15, 1.0 + 1e-9, 1.0 - 1e-9, 0.1, 10.0}) {
            in.dt = (0.5 * dx_squared) / (at * shift);
            expect_same_verdict(in, ic, "random state");
        }
        // Everything stable but for one point in a late block, at the
        // threshold; then two equal lambdas: the first is named.
        for (int j = 1; j <= in.l + 1; ++j) ic.species(1, j) = 0.1, ic.species(2, j) = 0.2;
        ic.species(1, 700) = draw.next(true);
        const double lambda = transport_eigenvalue(ic.species(1, 700), ic.species(2, 700), in);
        for (const double shift : {1.0, 1.0 + 1e-15, 1.0 - 1e-15}) {
            in.dt = (0.5 * dx_squared) / (lambda * shift);
            expect_same_verdict(in, ic, "one point");
        }
        ic.species(1, 900) = ic.species(1, 700);
        ic.species(2, 900) = ic.species(2, 700);
        in.dt = (0.5 * dx_squared) / (lambda * 0.5);
        expect_same_verdict(in, ic, "two equal points");
        // A step far below the threshold: the proof settles the state.
        in.dt = (0.5 * dx_squared) / (lambda * 100.0);
        proved_states = 0;
        expect_same_verdict(in, ic, "far below");
        if (std::isfinite(lambda) && ic.species(1, 700) >= 0.0 && c.nrxn == 1 && c.ns == 3) {
            EXPECT_EQ(proved_states, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reactions, StabilityShortcut,
                         ::testing::Values(StabilityCase{1, 3, 0.5, 0.7},
                                           StabilityCase{1, 4, 1e-6, 0.7},
                                           StabilityCase{1, 3, 1e4, 0.7},
                                           StabilityCase{1, 3, 0.5, 0.0},
                                           StabilityCase{2, 4, 0.5, 0.7},
                                           StabilityCase{2, 5, 1e-3, 0.7},
                                           StabilityCase{2, 4, 0.5, 0.0}),
                         [](const auto& info) {
                             return "Nrxn" + std::to_string(info.param.nrxn) + "Ns" +
                                    std::to_string(info.param.ns) + "Case" +
                                    std::to_string(info.index);
                         });

// diff_vard of every row at once against diff_vard row by row, on grids from
// the smallest up; the end columns keep what they held.
TEST(FluxFormIncrement, AllRowsAtOnceAsRowByRow)
{
    Concentrations draw(777);
    for (const int l : {2, 3, 4, 7, 64, 301}) {
        Input in = small_input(l);
        Diffusion d;
        d.df = draw.uniform(0.01, 10.0);
        const int points = l + 1;
        RealArray coef("coef", 2, points), field("field", 2, points);
        for (std::size_t p = 1; p <= coef.size(); ++p) {
            coef.flat(p) = draw.next();
            field.flat(p) = draw.next();
        }
        RealArray by_row("by_row", 2, points), at_once("at_once", 2, points);
        for (std::size_t p = 1; p <= by_row.size(); ++p) by_row.flat(p) = at_once.flat(p) = -7.0 - p;
        const Grid grid = grid_of(in);
        for (int k = 1; k <= 2; ++k) diff_vard(k, k, coef, field, by_row, grid, d);
        diff_vard_rows(coef, field, at_once, grid, d);
        for (std::size_t p = 1; p <= by_row.size(); ++p) {
            EXPECT_TRUE(same_bits(at_once.flat(p), by_row.flat(p))) << "l = " << l << ", element " << p;
        }
    }
}

// The binding sums and coefficients as one pass, against the sums written
// out point by point, for one and two reactions and more species rows than
// the sums read; the increments, taken block by block as the sums are
// made, against diff_vard row by row.
TEST(BindingSums, OnePassAsPointByPoint)
{
    Concentrations draw(4242);
    for (const int nrxn : {1, 2}) {
        for (const int ns : {nrxn + 2, nrxn + 3}) {
            Input in = small_input(300, 1.0, nrxn);
            in.ns = ns;
            in.dc(1) = 0.3;
            in.dc(2) = 1.7;
            in.kd(1) = 0.37;
            if (nrxn == 2) in.kd(2) = 2.9;
            Fields ic = small_fields(in);
            for (std::size_t p = 1; p <= ic.species.size(); ++p) ic.species.flat(p) = draw.next();
            ThermoDriving td = binding_arrays(in);
            Diffusion d;
            d.df = 0.1;
            bind_ftcs(in, ic.grid, ic, d, td);
            // The step's variant, which proves stability on the way, makes
            // the same arrays.
            ThermoDriving proving = binding_arrays(in);
            bind_ftcs_proving_stable(in, ic.grid, in.dt, ic, d, proving);
            for (RealArray ThermoDriving::*array :
                 {&ThermoDriving::xi, &ThermoDriving::d_bind, &ThermoDriving::bind_term}) {
                for (std::size_t p = 1; p <= (td.*array).size(); ++p) {
                    EXPECT_TRUE(same_bits((proving.*array).flat(p), (td.*array).flat(p)));
                }
            }
            const double k1 = 1.0 / in.kd(1), k2 = nrxn == 2 ? 1.0 / in.kd(2) : 0.0;
            for (int j = 1; j <= in.l + 1; ++j) {
                const double p = ic.species(1, j), l = ic.species(2, j);
                double xi1 = (1.0 * l) * (k1 * 1.0) + 1.0;
                double xi2 = 1.0 * ((1.0 * (k1 * 1.0)) * p) + 1.0;
                if (nrxn == 2) {
                    const double beta = k2 * (k1 * 1.0);
                    xi1 = ((1.0 * l) * l) * beta + xi1;
                    xi2 = (1.0 * l) * ((2.0 * beta) * p) + xi2;
                }
                EXPECT_TRUE(same_bits(td.xi(1, j), xi1)) << nrxn << " " << ns << " " << j;
                EXPECT_TRUE(same_bits(td.xi(2, j), xi2)) << nrxn << " " << ns << " " << j;
                EXPECT_TRUE(same_bits(td.d_bind(1, j), p * in.dc(1)));
                EXPECT_TRUE(same_bits(td.d_bind(2, j), l * in.dc(2)));
            }
            RealArray by_row("by_row", 2, in.l + 1);
            for (int k = 1; k <= 2; ++k) diff_vard(k, k, td.d_bind, td.xi, by_row, ic.grid, d);
            for (std::size_t p = 1; p <= by_row.size(); ++p) {
                EXPECT_TRUE(same_bits(td.bind_term.flat(p), by_row.flat(p))) << nrxn << " " << p;
            }
        }
    }
}

// The state update interleaves the rows of the step into the field arrays
// for every number of species rows, PL2 only with two reactions.
TEST(StateUpdate, RowsIntoTheFieldArrays)
{
    for (const int nrxn : {1, 2}) {
        for (const int ns : {3, 4, 5}) {
            if (nrxn == 2 && ns < 4) continue;
            Input in = small_input(9, 1.0, nrxn);
            in.ns = ns;
            Fields ic = small_fields(in);
            for (std::size_t p = 1; p <= ic.species.size(); ++p) ic.species.flat(p) = -1.0;
            ChemotaxisTools ct;
            RealArray* rows[] = {&ct.new_total_p, &ct.new_total_l, &ct.new_p, &ct.new_l, &ct.new_pl, &ct.new_pl2};
            for (int r = 0; r < 6; ++r) {
                rows[r]->create("row", 1, in.l + 1);
                for (int j = 1; j <= in.l + 1; ++j) (*rows[r])(1, j) = 100.0 * r + j;
            }
            update_conc(in, ic.grid, ct, ic);
            for (int j = 1; j <= in.l + 1; ++j) {
                EXPECT_EQ(ic.totals(1, j), ct.new_total_p(1, j));
                EXPECT_EQ(ic.totals(2, j), ct.new_total_l(1, j));
                EXPECT_EQ(ic.species(1, j), ct.new_p(1, j));
                EXPECT_EQ(ic.species(2, j), ct.new_l(1, j));
                EXPECT_EQ(ic.species(3, j), ct.new_pl(1, j));
                if (ns >= 4) {
                    EXPECT_EQ(ic.species(4, j), nrxn == 2 ? ct.new_pl2(1, j) : -1.0);
                }
                if (ns >= 5) {
                    EXPECT_EQ(ic.species(5, j), -1.0);
                }
            }
        }
    }
}


// The finite-state check after each step: one pass settles a finite state;
// otherwise the first grid point, and the first quantity there, is named.
TEST(FiniteState, FirstNonFiniteValueOrNone)
{
    for (const int nrxn : {1, 2}) {
        Input in = small_input(300, 1.0, nrxn);
        Fields ic = small_fields(in);
        for (std::size_t p = 1; p <= ic.totals.size(); ++p) ic.totals.flat(p) = 0.5 + p;
        for (std::size_t p = 1; p <= ic.species.size(); ++p) ic.species.flat(p) = -0.25 * p;
        EXPECT_FALSE(find_non_finite(in, ic.grid, ic).found);
        const int species_rows = nrxn == 2 ? 4 : 3;
        for (const double bad : {nan, inf, -inf}) {
            for (int row = 1; row <= 2 + species_rows; ++row) {
                Fields state = small_fields(in);
                for (std::size_t p = 1; p <= state.totals.size(); ++p) state.totals.flat(p) = 1.0;
                for (std::size_t p = 1; p <= state.species.size(); ++p) state.species.flat(p) = 1.0;
                RealArray& array = row <= 2 ? state.totals : state.species;
                const int k = row <= 2 ? row : row - 2;
                array(k, 250) = bad;
                array(k, 280) = nan;  // a later point is not named
                const NonFiniteValue found = find_non_finite(in, state.grid, state);
                ASSERT_TRUE(found.found) << nrxn << " " << row;
                EXPECT_EQ(found.point, 250);
                EXPECT_TRUE(same_bits(found.value, bad));
                const char* names[] = {"total P", "total L", "free P", "free L", "PL", "PL2"};
                EXPECT_STREQ(found.quantity, names[row - 1]);
            }
        }
    }
}

}  // namespace
