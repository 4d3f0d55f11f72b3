/*
 * Computes reaction rates point by point and derives energetic quantities from them. The stored
 * route runs knet first and then a_rxn, which reads the kf and kb it left in the Reaction. The
 * integrals and potentials below work from the arrays passed to them instead.
 */
#include "reaction.hpp"

#include <cmath>

namespace gradbind {

void allocate_rxn(const Input& in, Reaction& rx)
{
    const int points = in.l + 1;
    rx.kf.create("kf", in.nrxn, points);
    rx.kb.create("kb", in.nrxn, points);
    rx.re.create("re", in.nrxn, points);
    rx.net.create("net", in.nrxn, points);
    rx.arxn.create("arxn", in.nrxn, points);
    rx.k_ratio.create("k_ratio", in.nrxn, points);
}

// In any mode but 1, re and net are left untouched and keep their earlier values.
void knet(int mode, const Input& in, const InitCond& ic, Reaction& rx)
{
    const int points = in.l + 1;
    for (int i = 1; i <= in.nrxn; ++i) {
        for (int j = 1; j <= points; ++j) {
            rx.kf(i, j) = forward_rate(in, i, ic.concs, j);
            rx.kb(i, j) = backward_rate(in, i, ic.concs, j);
            if (mode == 1) {
                rx.re(i, j) = rx.ke(i, 1) + rx.ke(i, 2) * ic.concs(in.ns, j);
                rx.net(i, j) = (rx.kf(i, j) - rx.kb(i, j)) * rx.re(i, j);
            }
        }
    }
}

void a_rxn(const Input& in, Reaction& rx)
{
    for (int i = 1; i <= in.nrxn; ++i) {
        for (int j = 1; j <= in.l + 1; ++j) {
            rx.k_ratio(i, j) = rate_ratio(rx.kf(i, j), rx.kb(i, j));
            rx.arxn(i, j) = affinity(rx.k_ratio(i, j));
        }
    }
}

// Handles reaction 1 alone and recomputes its rates from concs, so knet need not have run. With kf
// = 2, kb = 1 and an activity factor of 1, net is 1, the affinity ln(0.5) = -0.693 and the density
// 0.347.
double rxn_dual(const Input& in, const RealArray& ke, const RealArray& concs, RealArray* rpsi)
{
    return integrate_rows(1, in.l + 1, in.width, [&](int, std::int64_t j) {
        const double kf = forward_rate(in, 1, concs, j);
        const double kb = backward_rate(in, 1, concs, j);
        const double net = (kf - kb) * (ke(1, 1) + ke(1, 2) * concs(in.ns, j));
        const double density = -(affinity(rate_ratio(kf, kb)) * (net * 0.5));
        // A null rpsi asks for the integral alone.
        if (rpsi != nullptr) (*rpsi)(1, j) = density;
        return density;
    });
}

void rxn_chempotl(const Input& in, const RealArray& mean, const RealArray& eqc,
                  RealArray& mu_chem)
{
    // The cutoff keeps the logarithm away from an empty species.
    for (int k = 1; k <= in.ns; ++k) mu_chem(k) = mean(k) < 1e-15 ? 0.0 : std::log(mean(k) / eqc(k));
}

double rxn_helmholtz(const Input& in, const RealArray& concs, const RealArray& mu_chem)
{
    return integrate_rows(in.ns, in.l + 1, in.width,
                       [&](int k, std::int64_t j) { return (mu_chem(k) - 1.0) * concs(k, j); });
}

}  // namespace gradbind
