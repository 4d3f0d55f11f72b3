#pragma once
// Binding equilibrium and profile tools: the point solvers that put one grid
// point into local binding equilibrium, the binding ratio Q/K, mole
// fractions, gradients, the stacked concentration table, masses, the
// chemotactic shift of total P and the total free energy.

#include <cstdint>

#include "field_array.hpp"
#include "functions.hpp"
#include "init_cond.hpp"
#include "input.hpp"

namespace gradbind {

struct ChemotaxisTools {
    // The state being built in a time step (one row, l+1 points).
    RealArray cpt, clt;          // new total P, total L
    RealArray cp, cl, cpl, cpl2; // new P, L, PL, PL2
    RealArray mass_veccq;        // (ncq) amount of each total in the domain
    RealArray concgrad;          // (ncq+ns, l+1) gradient of the rows analysed
    RealArray chi;               // (ncq, ns, l+1) share of species s in total c
    int numtot = 0;              // ncq + ns, rows of conctot
    RealArray conctot;           // (numtot, l+1) totals stacked above the species
    RealArray y;                 // (1, l+1) position times normalised profile
    double moment_1 = 0.0;       // centre of mass of the normalised profile
    double shift = 0.0;          // moment_1 - width / 2
    RealArray eqc;               // (ns) reference concentration of each species
    RealArray mu_tot;            // (ns, l+1) total chemical potential
    RealArray he_sum;            // (ns, l+1) integrand of the free energies
    RecentSeries he_tot;         // total free energy of the recent states
    RecentSeries he_deriv;       // its time derivative at the recent states
    RunningArea he_deriv_area;   // time integral of he_deriv since time zero
    double e2_total = 0.0;       // minus that integral: total free energy released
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

// Two binding reactions (also PL + L = PL2 with K2 = kd(2)): free L by
// Newton's method on the cubic of the two equilibria, then PL2, PL and P.
void conc_twosite(double total_p, double total_l, double& l, double& pl2, double& pl, double& p,
                  const Input& in);

// q(i, j): reaction quotient of reaction i (reactant side over the species
// after it); qk(i, j) = q(i, j) / kd(i), 1 at equilibrium.
void qk_solve(const Input& in, const InitCond& ic, ChemotaxisTools& ct);

// chi(c, s, j) = species(s, j) / totals(c, j), 0 where the total is not above 1e-15.
void mol_frac(int s, int c, const RealArray& species, const RealArray& totals, const Input& in,
              ChemotaxisTools& ct);

// Shares of P and PL in total P and of L and PL in total L (one reaction).
void molfrac_onesite(const Input& in, const InitCond& ic, ChemotaxisTools& ct);

// g(k, .) = d f(k, .) / dx for k = 1 .. n: central differences inside,
// second-order one-sided differences at the two ends.
void grad1(int n, const RealArray& f, RealArray& g, const Input& in);

// With t = 0 creates conctot; always copies the totals and species into it.
void expand_array(double t, const Input& in, const InitCond& ic, ChemotaxisTools& ct);

// mass_veccq(k): integral of total k over the domain.
void mass_cq(const Input& in, const InitCond& ic, ChemotaxisTools& ct);

// eqc(k): spatial mean of total k, for the totals.
void eqm_cq(const Input& in, const InitCond& ic, ChemotaxisTools& ct);

// Centre of mass of row r of f and its signed distance from the middle of the
// domain. A profile with zero integral has no centre of mass: its shift is 0.
void chemoshift_1(const RealArray& f, int r, const Input& in, const InitCond& ic, Functions& fn,
                  ChemotaxisTools& ct);

// mu_tot(k, j) = ln(c / eqc(k)), 0 where c is below 1e-15.
void total_chempotl(const Input& in, const InitCond& ic, ChemotaxisTools& ct);

// he_tot(n) = sum over species of the integral of c (mu_tot - 1).
void total_helmholtz(std::int64_t n, const Input& in, const InitCond& ic, ChemotaxisTools& ct);

// he_deriv at state n and e2_total, the total free energy released since time zero.
void deriv_helmholtz(std::int64_t n, double t, const Input& in, ChemotaxisTools& ct);

}  // namespace gradbind
