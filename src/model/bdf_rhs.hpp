#pragma once
// The semi-discrete transport equations of the totals, as an ordinary
// differential system for an implicit integrator: the same flux-form
// diffusion and binding-driven transport as the explicit step, divided by
// dt, with the zero-gradient end values and the local binding equilibrium
// taken inside every evaluation.
//
// The unknowns are the interior totals, interleaved point by point:
// y[2 (j - 2)] = total P and y[2 (j - 2) + 1] = total L at the grid point
// j = 2 .. l. The equation of a point reads only its two neighbours, whose
// end values follow from the interior, so the Jacobian is block tridiagonal
// with 2 x 2 blocks (the two totals of a point).
//
// The grid is taken a window of points at a time, each point's
// equilibrium once: the working rows are those of a window, whatever the
// grid, and only the two-reaction equilibrium keeps a value per point (the
// last free L of each, from which the next evaluation starts).

#include <array>
#include <vector>

#include "field_array.hpp"
#include "input.hpp"

namespace gradbind {

class TransportRhs {
public:
    explicit TransportRhs(const Input& in);

    // Unknowns of the system, 2 (l - 1).
    int unknowns() const { return 2 * (points_ - 2); }
    // Doubles kept per grid point (the two-reaction starting values).
    int doubles_per_point() const { return reactions_ == 2 ? 1 : 0; }

    // ydot = dy/dt; false when some value of ydot is not finite.
    bool evaluate(const double* y, double* ydot);

    // The dissipation rate D of the model's energy balance at the totals y:
    // the grid integral of D_P Pt (dP/dx / P)^2 + D_L Lt (dL/dx / L)^2 with
    // the gradients and the quadrature of the energy balance of a state.
    double dissipation_rate(const double* y);

    // The totals at every point j = 1 .. l + 1 (total_p[j - 1], total_l[j - 1])
    // from the interior unknowns, with the zero-gradient end values.
    void totals_from_unknowns(const double* y, double* total_p, double* total_l) const;

    // The state of the totals y: the totals at every point and the species
    // (rows P, L, PL and PL2) in local equilibrium with them, by the
    // equilibrium of the evaluations.
    void write_state(const double* y, RealArray& totals, RealArray& species);

private:
    // Grid points of a window: the points whose rates it gives and one
    // neighbour on either side.
    static constexpr int window = 130;
    using Row = std::array<double, window>;

    struct Ends {
        double total_p[2], total_l[2];  // at the first and the last point
    };
    Ends ends_of(const double* y) const;
    // Totals and free species of the points base + from .. base + count - 1
    // into entries from .. count - 1 of the window.
    void equilibrium(const double* y, const Ends& ends, int base, int from, int count);
    // Shifts the last two points of a full window to its start.
    void carry_last_two();

    int points_;      // l + 1
    int reactions_;   // 1 or 2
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
