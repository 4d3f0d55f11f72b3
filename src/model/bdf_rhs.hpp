#pragma once
// The semi-discrete transport equations of the totals, as an ordinary
// differential system for an implicit integrator: the same flux-form
// diffusion and binding-driven transport as the explicit step, divided by
// dt, with the end values of the model's ends (zero-gradient, or the held
// values of reservoir ends, whose time derivative is 0: they are no
// unknowns) and the local binding equilibrium taken inside every
// evaluation.
//
// The unknowns are the interior totals, interleaved point by point:
// y[2 (j - 2)] = total P and y[2 (j - 2) + 1] = total L at the grid point
// j = 2 .. l. The equation of a point reads only its two neighbours, whose
// end values follow from the interior or are held, so the Jacobian is block tridiagonal
// with 2 x 2 blocks (the two totals of a point).
//
// The grid is taken a window of points at a time, each point's
// equilibrium once: the working rows are those of a window, whatever the
// grid, and only the two-reaction equilibrium keeps a value per point (the
// last free L of each, from which the next evaluation starts).

#include <array>
#include <vector>

#include "ends.hpp"
#include "field_array.hpp"
#include "input.hpp"
#include "model.hpp"

namespace gradbind {

class TransportRhs {
public:
    TransportRhs(const Input& in, const Grid& grid, Ends ends = Ends::closed);

    // Reservoir ends: the end points hold the totals (rows 1 and 2) of
    // `totals` at x = 0 and x = width; holds_ends tells whether they are
    // those, bit for bit.
    void hold_ends(const RealArray& totals);
    bool holds_ends(const RealArray& totals) const;

    // Unknowns of the system, 2 (l - 1).
    int unknowns() const { return 2 * (points_ - 2); }
    // Doubles kept per grid point (the two-reaction starting values).
    int doubles_per_point() const { return reactions_ == 2 ? 1 : 0; }

    // ydot = dy/dt; false when some value of ydot is not finite.
    bool evaluate(const double* y, double* ydot);

    // The rates of the model's energy balance at the totals y. Closed ends:
    // the dissipation rate D, the grid integral of
    // D_P Pt (dP/dx / P)^2 + D_L Lt (dL/dx / L)^2 with the gradients and the
    // quadrature of the energy balance of a state, and no exchange. Reservoir
    // ends: D_h, the sum over the intervals of -F(j+1/2) (mu(j+1) - mu(j)),
    // and E_h = mu(1) F(3/2) - mu(l+1) F(l+1/2), summed over the totals, with
    // the interval fluxes F of the transport (see energy_balance.hpp).
    struct BalanceRates {
        double dissipation = 0.0;
        double exchange = 0.0;
    };
    BalanceRates balance_rates(const double* y);

    // The totals at every point j = 1 .. l + 1 (total_p[j - 1], total_l[j - 1])
    // from the interior unknowns, with the end values of the ends.
    void totals_from_unknowns(const double* y, double* total_p, double* total_l) const;

    // The state of the totals y: the totals at every point and the species
    // (rows P, L, PL and PL2) in local equilibrium with them, by the
    // equilibrium of the evaluations. Returns whether every value written is
    // finite (the rows the finite-state check reads), found as they are
    // written.
    bool write_state(const double* y, RealArray& totals, RealArray& species);

private:
    // Grid points of a window: the points whose rates it gives and one
    // neighbour on either side.
    static constexpr int window = 130;
    using Row = std::array<double, window>;

    struct EndTotals {
        double total_p[2], total_l[2];  // at the first and the last point
    };
    // Those of the ends: held, or the zero-gradient values of the interior y.
    EndTotals end_totals(const double* y) const;
    // Totals and free species of the points base + from .. base + count - 1
    // into entries from .. count - 1 of the window.
    void equilibrium(const double* y, const EndTotals& ends, int base, int from, int count);
    // The two parts of balance_rates.
    double point_dissipation(const double* y);
    BalanceRates interval_balance(const double* y);
    // Shifts the last two points of a full window to its start.
    void carry_last_two();
    // Takes the grid window after window, each starting at the last two
    // points of the one before, makes the equilibrium of its new entries
    // (and with `binding` their binding rows) and calls
    // visit(base, count, last) for each: its first point is base + 1, it
    // has `count` entries, `last` when it ends the grid.
    template <class Visit>
    void over_windows(const double* y, bool binding, Visit&& visit);

    int points_;      // l + 1
    int reactions_;   // 1 or 2
    Ends ends_;
    double held_p_[2] = {0.0, 0.0}, held_l_[2] = {0.0, 0.0};  // reservoir ends: x = 0, width
    double k1_, k2_;  // dissociation constants
    double dc_p_, dc_l_;
    double dx_, width_;
    double inverse_dx_squared_;
    std::vector<double> free_l_guess_;  // last free L of each point (two reactions)
    // The window: totals, PL (one reaction), free P and free L, binding sums
    // and dc times free P, L.
    Row total_p_{}, total_l_{}, pl_{}, p_{}, l_{}, xi_p_{}, xi_l_{}, d_p_{}, d_l_{};
};

// Free L of the two binding equilibria P + L = PL (K1), PL + L = PL2 (K2):
// the root in [0, total L] of L^3 + a L^2 + b L + c with a = K2 + 2 Pt - Lt,
// b = K2 (K1 + Pt - Lt), c = -K1 K2 Lt, by Newton's method from `guess`,
// kept inside a closed bracket that every step shrinks (bisection where
// Newton would leave it); it stops when a step no longer changes the root
// or the cubic is zero to its rounding there. Totals that bracket no root
// take plain Newton steps.
double twosite_free_l(double total_p, double total_l, double k1, double k2, double guess);

}  // namespace gradbind
