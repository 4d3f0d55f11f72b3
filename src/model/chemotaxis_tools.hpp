#pragma once
// Binding equilibrium and profile tools: the point solvers that put one grid
// point into local binding equilibrium, the binding ratio Q/K, mole
// fractions, gradients, the stacked concentration table, masses, the
// chemotactic shift of total P and the total free energy.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "field_array.hpp"
#include "functions.hpp"
#include "input.hpp"
#include "model.hpp"
#include "state.hpp"

namespace gradbind {

struct ChemotaxisTools {
    // The state being built in a time step (one row, l+1 points).
    RealArray new_total_p, new_total_l;       // total P, total L
    RealArray new_p, new_l, new_pl, new_pl2;  // P, L, PL, PL2 in binding equilibrium
    RealArray concgrad;          // (ncq+ns, l+1) gradient of the rows analysed
    RealArray chi;               // (ncq, ns, l+1) share of species s in total c
    int numtot = 0;              // ncq + ns, rows of conctot
    RealArray conctot;           // (numtot, l+1) totals stacked above the species
    RealArray q, qk;             // (nrxn, l+1) reaction quotient and Q / kd
};

// One binding reaction, P + L = PL with K1 = kd(1): the equilibrium PL from
// the smaller root of the quadratic, then P = Pt - PL and L = Lt - PL.
// The point form takes K1 itself, so that a loop over the grid holds it in a
// register and vectorises.
inline void onesite_equilibrium(double total_p, double total_l, double k1, double& pl, double& p,
                                double& l)
{
    const double b = ((-total_p) - total_l) - k1;
    const double c = total_l * total_p;
    const double bound = quadform(1.0, b, c, total_p, total_l);
    pl = bound;
    p = total_p - bound;
    l = total_l - bound;
}
inline void conc_onesite(double total_p, double total_l, double& pl, double& p, double& l,
                         const Input& in)
{
    onesite_equilibrium(total_p, total_l, in.kd(1), pl, p, l);
}

// PL2, PL and P of the two binding equilibria from total P and free L
// (K1, K2 the dissociation constants).
inline void twosite_species(double total_p, double free_l, double k1, double k2, double& pl2,
                            double& pl, double& p)
{
    // D / (K1 K2) is the factor by which total P exceeds free P.
    const double d = k2 * k1 + (free_l * free_l + free_l * k2);
    pl2 = free_l * free_l * total_p / d;
    pl = k2 * (total_p * free_l) / d;
    p = (total_p - pl2) - pl;
}

// Two binding reactions (also PL + L = PL2 with K2 = kd(2)): free L by
// Newton's method on the cubic of the two equilibria, then PL2, PL and P.
void conc_twosite(double total_p, double total_l, double& l, double& pl2, double& pl, double& p,
                  const Input& in);

// q(i, j): reaction quotient of reaction i (reactant side over the species
// after it); qk(i, j) = q(i, j) / kd(i), 1 at equilibrium.
void qk_solve(const Input& in, const Grid& grid, const State& state, ChemotaxisTools& ct);

// chi(c, s, j) = species(s, j) / totals(c, j), 0 where the total is not above 1e-15.
void mol_frac(int s, int c, const RealArray& species, const RealArray& totals, const Grid& grid,
              ChemotaxisTools& ct);

// Shares of P and PL in total P and of L and PL in total L (one reaction).
void molfrac_onesite(const Grid& grid, const State& state, ChemotaxisTools& ct);

// g(k, .) = d f(k, .) / dx for k = 1 .. n: central differences inside,
// second-order one-sided differences at the two ends.
void grad1(int n, const RealArray& f, RealArray& g, const Grid& grid);

// Copies the totals and species into conctot (created by the driver).
void expand_array(const Input& in, const Grid& grid, const State& state, ChemotaxisTools& ct);

// mass(k): integral of row k of the totals over the domain, k = 1 .. ncq.
void mass_cq(const Input& in, const Grid& grid, const RealArray& conccq, double* mass);

// eqc(k): spatial mean of total k, for the totals.
void eqm_cq(const Input& in, const Grid& grid, const RealArray& conccq, RealArray& eqc);

// Signed distance of the centre of mass of row r of f (on the points of the
// grid) from the middle of the domain. A profile with zero integral has no
// centre of mass: its shift is 0.
double chemoshift_1(const RealArray& f, int r, const Grid& grid);

// grad1 of row k of f at the grid points first .. first + count - 1 into
// g[0 .. count - 1] (h = 1 / dx).
void grad1_block(const RealArray& f, int k, int l, double h, std::int64_t first,
                 std::int64_t count, double* g);

// Chemical potentials ln(c / reference), 0 where c is below 1e-15: the
// transport potential against the grid mean and the total potential against
// the reference state. Of one species at count <= grid_block points: c[b]
// into mu[b].
void log_ratio_row(const double* c, double reference, std::int64_t count, double* mu);

// The total free-energy densities c (mu_tot - 1) of every species at the
// points of a block, row k at density[(k - 1) * stride + b] for point
// first + b, and the potentials mu_tot (log_ratio_row against eqc) laid out
// the same way.
void total_helmholtz_block(const Input& in, const RealArray& concs, const RealArray& eqc,
                           std::int64_t first, std::int64_t count, double* mu_tot,
                           double* density, std::int64_t stride);

}  // namespace gradbind
