#pragma once
// The density of the rate D at which the transport dissipates the free
// energy of the model at local binding equilibrium,
//   D_P Pt (dP/dx / P)^2 + D_L Lt (dL/dx / L)^2,
// the free-species forces d ln c / dx weighted by the mobilities D_k c_t.
// The energy balance of a state (analysis) and the quadrature of the
// implicit integrator take it point by point with the same operations.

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

}  // namespace gradbind
