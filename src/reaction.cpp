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

void knet(int mode, const Input& in, const InitCond& ic, Reaction& rx)
{
    const int points = in.l + 1;
    for (int i = 1; i <= in.nrxn; ++i) {
        for (int j = 1; j <= points; ++j) rx.kf(i, j) = in.k1(i);
        for (int k = 1; k <= in.nr(i); ++k) {
            const double exponent = std::fabs(in.nu(i, k));
            for (int j = 1; j <= points; ++j) {
                rx.kf(i, j) = real_power(ic.concs(k, j), exponent) * rx.kf(i, j);
            }
        }
        for (int j = 1; j <= points; ++j) rx.kb(i, j) = in.k2(i);
        for (int k = in.nr(i) + 1; k <= in.nr(i) + in.np(i); ++k) {
            const double exponent = std::fabs(in.nu(i, k));
            for (int j = 1; j <= points; ++j) {
                rx.kb(i, j) = real_power(ic.concs(k, j), exponent) * rx.kb(i, j);
            }
        }
        if (mode == 1) {
            for (int j = 1; j <= points; ++j) {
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
            rx.k_ratio(i, j) = rx.kf(i, j) > 1e-20 ? rx.kb(i, j) / rx.kf(i, j) : 0.0;
            rx.arxn(i, j) = rx.k_ratio(i, j) > 1e-20 ? std::log(rx.k_ratio(i, j)) : 0.0;
        }
    }
}

void rxn_dual(std::int64_t step, const Input& in, const InitCond& ic, Reaction& rx)
{
    knet(1, in, ic, rx);
    a_rxn(in, rx);
    for (int k = 1; k <= in.nrxn; ++k) {
        for (int j = 1; j <= in.l + 1; ++j) rx.rpsi(k, j) = -(rx.arxn(k, j) * (rx.net(k, j) * 0.5));
        rx.dualr(k, step) = areasimp(0.0, in.width, in.l + 1, rx.rpsi, k);
    }
}

void rxn_chempotl(const Input& in, const InitCond& ic, const ChemotaxisTools& ct, Diffusion& d,
                  Reaction& rx)
{
    for (int k = 1; k <= in.ns; ++k) {
        d.conc_avg(k) = average(k, in.l + 1, ic.concs);
        rx.mu_chem(k) = d.conc_avg(k) < 1e-15 ? 0.0 : std::log(d.conc_avg(k) / ct.eqc(k));
    }
}

void rxn_helmholtz(std::int64_t step, const Input& in, const InitCond& ic, ChemotaxisTools& ct,
                   Reaction& rx)
{
    rx.he_chem(step) = 0.0;
    for (int k = 1; k <= in.ns; ++k) {
        for (int j = 1; j <= in.l + 1; ++j) ct.he_sum(k, j) = (rx.mu_chem(k) - 1.0) * ic.concs(k, j);
        rx.he_chem(step) = areasimp(0.0, in.width, in.l + 1, ct.he_sum, k) + rx.he_chem(step);
    }
}

void rxn_derivhelm(std::int64_t step, double time, const Input& in, Reaction& rx)
{
    rx.e2_rxn = extend_time_derivative(step, time, in.dt, rx.he_chem, rx.he_derivr, rx.he_derivr_area);
}

}  // namespace gradbind
