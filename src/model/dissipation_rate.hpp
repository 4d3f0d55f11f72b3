#pragma once
// The density of the rate D at which the transport dissipates the free
// energy of the model at local binding equilibrium,
//   D_P Pt (dP/dx / P)^2 + D_L Lt (dL/dx / L)^2,
// the free-species forces d ln c / dx weighted by the mobilities D_k c_t.
// The energy balance of a state (analysis) and the quadrature of the
// implicit integrator take it point by point with the same operations.
//
// Between reservoir ends D is taken interval by interval instead, from the
// flux of each total across an interval, F(j+1/2) = -D_k (xi(j) + xi(j+1))/2
// (c(j+1) - c(j)) / dx with xi the binding sum of the total (Pt = P xi): the
// transport's diffusion and binding increments together.

#include <cmath>
#include <cstdint>

#include "functions.hpp"

namespace gradbind {

// D_k c_t (dc/dx / c)^2 of one free species, 0 where it is not positive.
inline double force_density(double dk, double total, double c, double gradient)
{
    const double force = gradient / (c > 0.0 ? c : 1.0);
    return c > 0.0 ? dk * total * (force * force) : 0.0;
}

// dc/dx at an end point j (1 or `points`) from the row at stride ns:
// second-order one-sided (first order on a grid of two points).
inline double end_gradient(const double* c, std::int64_t ns, std::int64_t j, std::int64_t points,
                           double inv_dx)
{
    const double* at = c + (j - 1) * ns;
    if (points < 3) return deriv1_c1(inv_dx, c[ns], c[0]);
    if (j == 1) return deriv1_f2(inv_dx, at[0], at[ns], at[2 * ns]);
    return deriv1_b2(inv_dx, at[0], at[-ns], at[-2 * ns]);
}

// F(j+1/2) of a total from the free species c, c_next and the binding sums
// xi, xi_next at the two ends of the interval.
inline double interval_flux(double dk, double xi, double xi_next, double c, double c_next, double dx)
{
    return -(dk * (0.5 * (xi + xi_next)) * ((c_next - c) / dx));
}

// The dissipation -F (ln c_next - ln c) of that flux across the interval,
// 0 unless the free species is positive at both ends.
inline double interval_dissipation(double flux, double c, double c_next)
{
    return c > 0.0 && c_next > 0.0 ? -(flux * (std::log(c_next) - std::log(c))) : 0.0;
}

}  // namespace gradbind
