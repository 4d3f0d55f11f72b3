#pragma once
// Binding-driven transport. At local equilibrium total P = P xi1 and total
// L = L xi2 with the binding polynomials xi1 = 1 + sum beta_i L^i and
// xi2 = 1 + sum i beta_i P L^(i-1); each step moves the totals by the
// explicit flux-form increment of d/dx (D_P P dxi1/dx) and d/dx (D_L L dxi2/dx)
// on top of plain diffusion. Also the end-of-run binding flux and force, and
// the stability bound of the combined explicit step.

#include "chemotaxis_tools.hpp"
#include "diffusion.hpp"
#include "field_array.hpp"
#include "input.hpp"
#include "model.hpp"
#include "state.hpp"

namespace gradbind {

struct ThermoDriving {
    RealArray bind_term;   // (ncq, l+1) binding transport increment, points 2 .. l
    RealArray xi;          // (ncq, l+1) binding polynomials xi1, xi2
    RealArray k_b;         // (nrxn) association constants 1 / kd
    RealArray xi_grad;     // (ncq, l+1) dxi/dx
    RealArray bind_force;  // (ncq, l+1) dxi/dx / xi
    RealArray bind_flux;   // (ncq, l+1) d_bind dxi/dx
    RealArray d_bind;      // (ncq, l+1) dc(k) times free P (row 1) or free L (row 2)
};

// k_b and xi from the current species.
void bind_poly(const Input& in, const Grid& grid, const State& state, ThermoDriving& td);

// d_bind(k, j) = concs(k, j) dc(k), the coefficients of the binding transport.
void bind_coefficients(const Input& in, const Grid& grid, const State& state, ThermoDriving& td);

// bind_poly, the coefficients, then bind_term through the flux-form operator.
void bind_ftcs(const Input& in, const Grid& grid, const State& state, const Diffusion& d, ThermoDriving& td);

// xi_grad and bind_flux = xi_grad d_bind for rows 1 .. n.
void thermodriving_flux(int n, const Grid& grid, ThermoDriving& td);

// xi_grad and bind_force = xi_grad / xi for rows 1 .. n.
void thermodriving_force(int n, const Grid& grid, ThermoDriving& td);

// Trace and determinant of the local transport matrix diag(D_P xi1, D_L xi2)
// A^-1, A = d(Pt, Lt)/d(P, L), at free P and free L, for one (nrxn = 1) or
// two binding reactions with dissociation constants k1, k2 and the diffusion
// coefficients dp, dl of free P and free L.
struct TransportInvariants {
    double trace;
    double det_m;
    double det_a;      // determinant of A
    double trace_num;  // trace times det_a
    double det_m_num;  // det_m times det_a
};
template <int nrxn>
inline TransportInvariants transport_invariants(double p, double l, double k1, double k2,
                                                double dp, double dl)
{
    double xi1 = 0.0, xi2 = 0.0, a11 = 0.0, a12 = 0.0, a21 = 0.0, a22 = 0.0;
    if constexpr (nrxn == 1) {
        xi1 = 1.0 + l / k1;
        xi2 = 1.0 + p / k1;
        a11 = xi1;
        a12 = p / k1;
        a21 = l / k1;
        a22 = xi2;
    } else {
        const double k12 = k1 * k2;
        xi1 = 1.0 + l / k1 + l * l / k12;
        xi2 = 1.0 + p / k1 + 2.0 * p * l / k12;
        a11 = xi1;
        a12 = p * (1.0 / k1 + 2.0 * l / k12);
        a21 = l / k1 + 2.0 * l * l / k12;
        a22 = 1.0 + p / k1 + 4.0 * p * l / k12;
    }
    TransportInvariants m;
    m.det_a = a11 * a22 - a12 * a21;
    m.trace_num = dp * xi1 * a22 + dl * xi2 * a11;
    m.det_m_num = dp * dl * xi1 * xi2;
    m.trace = m.trace_num / m.det_a;
    m.det_m = m.det_m_num / m.det_a;
    return m;
}

// Largest eigenvalue of that matrix, trace / 2 + sqrt(trace^2 / 4 - det): the
// effective diffusivity that bounds the explicit step. Without binding it is
// the larger of D_P and D_L.
double transport_eigenvalue(double p, double l, const Input& in);

// Where the explicit step of length dt from the current state is unstable,
// dt lambda / dx^2 > 1/2.
// A lambda that is NaN or infinite admits no stable step at all: the first
// such point is the verdict.
struct StabilityVerdict {
    bool stable = true;
    int point = 0;            // grid point of the largest lambda among the unstable ones
    double lambda = 0.0;      // that lambda
    bool non_finite = false;  // lambda is NaN or infinite at that point
};
StabilityVerdict check_step_stability(const Input& in, const Grid& grid, double dt, const State& state);

// bind_ftcs of a state whose stability is still to be checked, proving the
// points stable on the way where it can (one reaction): true when every
// point is proved stable, so that check_step_stability would find the state
// stable; false when check_step_stability has to decide.
bool bind_ftcs_proving_stable(const Input& in, const Grid& grid, double dt, const State& state,
                              const Diffusion& d, ThermoDriving& td);

}  // namespace gradbind
