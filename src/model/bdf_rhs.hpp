#pragma once
// The semi-discrete transport equations of the totals, as an ordinary
// differential system for an implicit integrator: the same flux-form
// diffusion and binding-driven transport as the explicit step, divided by
// dt, with the end values of the model's ends (zero-gradient, or the held
// values of reservoir ends, whose time derivative is 0) and the local
// binding equilibrium taken inside every evaluation.
//
// The unknowns are the interior totals, interleaved point by point:
// y[2 (j - 2)] = total P and y[2 (j - 2) + 1] = total L at the grid point
// j = 2 .. l. The equation of a point reads only its two neighbours, whose
// end values follow from the interior, so the Jacobian is a band of three
// diagonals above and three below the main one.

#include <vector>

#include "ends.hpp"
#include "input.hpp"

namespace gradbind {

class TransportRhs {
public:
    explicit TransportRhs(const Input& in, Ends ends = Ends::closed);

    // Reservoir ends: the totals the end points hold, at x = 0 and at
    // x = width.
    void hold_ends(double total_p_0, double total_l_0, double total_p_w, double total_l_w);

    // Unknowns of the system, 2 (l - 1).
    int unknowns() const { return 2 * (points_ - 2); }
    // Half-bandwidth of the Jacobian (upper and lower).
    static constexpr int half_bandwidth = 3;

    // ydot = dy/dt; false when some value of ydot is not finite.
    bool evaluate(const double* y, double* ydot);

    // The totals at every point j = 1 .. l + 1 (total_p[j - 1], total_l[j - 1])
    // from the interior unknowns, with the end values of the ends.
    void totals_from_unknowns(const double* y, double* total_p, double* total_l) const;

private:
    // Free P and L, and the binding sums, at every point from the totals.
    void equilibrium_at_points();

    int points_;      // l + 1
    int reactions_;   // 1 or 2
    Ends ends_;
    double held_p_[2] = {0.0, 0.0}, held_l_[2] = {0.0, 0.0};  // reservoir ends: x = 0, width
    double k1_, k2_;  // dissociation constants
    double dc_p_, dc_l_;
    double inverse_dx_squared_;
    std::vector<double> total_p_, total_l_;  // every point
    std::vector<double> xi_p_, xi_l_;        // binding sums of the P and L rows
    std::vector<double> d_p_, d_l_;          // dc times free P and free L
    std::vector<double> free_l_guess_;       // last free L of each point (two reactions)
};

// Free L of the two binding equilibria P + L = PL (K1), PL + L = PL2 (K2):
// the root in [0, total L] of L^3 + a L^2 + b L + c with a = K2 + 2 Pt - Lt,
// b = K2 (K1 + Pt - Lt), c = -K1 K2 Lt, by Newton's method from `guess`,
// kept inside a bracket that every step shrinks (bisection where Newton
// would leave it). Totals that bracket no root take plain Newton steps.
double twosite_free_l(double total_p, double total_l, double k1, double k2, double guess);

}  // namespace gradbind
