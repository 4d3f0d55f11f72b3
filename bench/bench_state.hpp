#pragma once
// States for the benchmarks: the parameters of the example runs on a grid of
// l intervals, the field state and step arrays exactly as the driver creates
// them, the time-zero analyses and the body of one time step, so that a
// benchmark can time a kernel, an analysis or a whole step on a realistic
// state without reading parameter files.

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "run_state.hpp"
#include "vantor_output.hpp"

namespace bench_state {

using namespace gradbind;

// Largest power of two not above `limit` (limit below 1): a step that keeps
// every state time (n - 1) dt exact.
inline double power_of_two_step(double limit)
{
    double dt = 1.0;
    while (dt > limit) dt = dt / 2.0;
    return dt;
}

// The one-reaction example (total P uniform 1, total L a falling step at the
// middle, dc 1 1 0.5, kd 0.5) or the two-reaction example (total L a band,
// dc 1 1 0.5 0.4, kd 0.5 1) on l intervals of [0, 1], every switch on, with a
// power-of-two dt at the diffusion limit. nt and ts_out are the largest
// 32-bit counts, so a benchmark may step as often as it likes without
// reaching an output step or the end of the run.
inline Input example_input(int l, int nrxn = 1)
{
    Input in;
    in.ncq = 2;
    in.nrxn = nrxn;
    in.ns = nrxn == 1 ? 3 : 4;
    in.cs_init.create("cs_init", in.ns);
    in.cq_init.create("cq_init", in.ncq);
    in.dc.create("dc", in.ns);
    in.channel.create("channel", in.ns);
    in.midpoint_x.create("midpoint_x", in.ns, 2);
    in.sigma.create("sigma", in.ns, 2);
    in.sigma.fill(0.1);
    in.midpoint_x.fill(0.5);
    in.cq_init(1) = 1.0;
    in.dc(1) = 1.0;
    in.dc(2) = 1.0;
    in.dc(3) = 0.5;
    in.channel.fill(5);
    if (nrxn == 1) {
        in.cq_init(2) = 1.0;
        in.channel(2) = 1;
    } else {
        in.cq_init(2) = 2.0;
        in.dc(4) = 0.4;
        in.channel(2) = 2;
        in.midpoint_x(2, 1) = 0.3;
        in.midpoint_x(2, 2) = 0.7;
    }

    in.width = 1.0;
    in.l = l;
    in.dx = in.width / static_cast<double>(l);
    double largest_dc = 0.0;
    for (int k = 1; k <= in.ns; ++k) largest_dc = in.dc(k) > largest_dc ? in.dc(k) : largest_dc;
    in.dt_limit = (0.16666666666666666 * (in.dx * in.dx)) / largest_dc;
    in.dt = power_of_two_step(in.dt_limit);
    in.dt_requested = in.dt;
    in.nt = INT_MAX;
    in.ts_out = INT_MAX;
    in.step_count = static_cast<double>(in.nt - 1);
    in.tf = in.dt * in.step_count;

    in.nr.create("nr", nrxn);
    in.np.create("np", nrxn);
    in.k1.create("k1", nrxn);
    in.k2.create("k2", nrxn);
    in.kd.create("kd", nrxn);
    in.nu.create("nu", nrxn, in.ns);
    in.nr(1) = 2;
    in.np(1) = 1;
    in.k1(1) = 1.0;
    in.k2(1) = 0.5;
    in.kd(1) = 0.5;
    in.nu(1, 1) = -1.0;
    in.nu(1, 2) = -1.0;
    in.nu(1, 3) = 1.0;
    if (nrxn == 2) {
        in.nr(2) = 3;
        in.np(2) = 1;
        in.k1(2) = 1.0;
        in.k2(2) = 0.5;
        in.kd(2) = 1.0;
        in.nu(2, 2) = -1.0;
        in.nu(2, 3) = -1.0;
        in.nu(2, 4) = 1.0;
    }

    in.finalconc = in.masscons = in.grad = 1;
    in.poly = in.gradpoly = in.crossdiff = 1;
    in.diffforce = in.diffflux = in.diffflux2 = 1;
    in.thermforce = in.thermflux = 1;
    in.dualpotl = in.energydiss = in.chemenergy = 1;
    in.molfrac = in.qkratio = 1;
    in.chemshift = 1;
    return in;
}

// Local binding equilibrium at every grid point, as the driver computes it.
inline void equilibrate(const Input& in, const RealArray& totals, RealArray& species)
{
    for (int j = 1; j <= in.l + 1; ++j) {
        if (in.nrxn == 1) {
            conc_onesite(totals(1, j), totals(2, j), species(3, j), species(1, j), species(2, j),
                         in);
        } else {
            conc_twosite(totals(1, j), totals(2, j), species(2, j), species(4, j), species(3, j),
                         species(1, j), in);
        }
    }
}

// Everything the driver creates and computes before the time-zero analyses:
// the field state, the reaction arrays, the initial profiles in equilibrium.
inline void set_up(Run& run)
{
    const Input& in = run.in;
    InitCond& ic = run.ic;
    ChemotaxisTools& ct = run.ct;
    const int points = in.l + 1;
    const int stacked = in.ncq + in.ns;
    ic.conccq.create("conccq", in.ncq, points);
    ic.concs.create("concs", in.ns, points);
    ct.cpt.create("cpt", 1, points);
    ct.clt.create("clt", 1, points);
    ct.cp.create("cp", 1, points);
    ct.cl.create("cl", 1, points);
    ct.cpl.create("cpl", 1, points);
    ct.cpl2.create("cpl2", 1, points);
    ct.mass_veccq.create("mass_veccq", in.ncq);
    ct.concgrad.create("concgrad", stacked, points);
    run.df.dforce.create("dforce", stacked, points);
    run.td.xi_grad.create("xi_grad", in.ncq, points);
    run.td.bind_force.create("bind_force", in.ncq, points);
    run.df.dcoeff.create("dcoeff", stacked, points);
    run.df.dflux.create("dflux", stacked, points);
    run.td.bind_flux.create("bind_flux", in.ncq, points);
    run.td.d_bind.create("d_bind", in.ncq, points);
    ct.chi.create("chi", in.ncq, in.ns, points);
    run.rx.ke.create("ke", in.nrxn, 2);
    run.df.dpsi.create("dpsi", 1, points);
    run.rx.rpsi.create("rpsi", in.nrxn, points);
    run.rx.dualr = RecentSeries(in.nrxn);
    for (int i = 1; i <= in.nrxn; ++i) {
        run.rx.ke(i, 1) = 1.0;
        run.rx.ke(i, 2) = 0.0;
    }
    allocate_rxn(in, run.rx);
    init_profiles(in.ncq, in.cq_init, ic.conccq, in, ic);
    equilibrate(in, ic.conccq, ic.concs);
}

// The arrays of the time step, created after the first analyses of time zero.
inline void create_step_arrays(Run& run)
{
    const Input& in = run.in;
    const int points = in.l + 1;
    run.df.diff_term.create("diff_term", in.ncq, points);
    run.td.bind_term.create("bind_term", in.ncq, points);
    run.td.xi.create("xi", in.ncq, points);
    run.td.k_b.create("k_b", in.nrxn);
}

// The driver's time zero: the first analyses (which create the time-series
// tables in the working directory) and the step arrays.
inline void time_zero(Run& run)
{
    out_masscons(1, 0.0, run);
    out_chemoshift(1, 0.0, 1, run);
    expand_array(0.0, run.in, run.ic, run.ct);
    create_step_arrays(run);
    diff_alpha(run.in, run.df);
    out_dualpotl(1, 0.0, run);
    out_chemenergy(1, 0.0, run);
    out_energydiss(1, 0.0, run);
}

// The body of the driver's time loop for state n: stability check, diffusion,
// binding transport, zero-gradient ends, equilibrium, update, the analyses.
// Returns false when the step is unstable.
inline bool step(Run& run, int n)
{
    const Input& in = run.in;
    InitCond& ic = run.ic;
    ChemotaxisTools& ct = run.ct;
    Diffusion& d = run.df;
    ThermoDriving& td = run.td;
    const int points = in.l + 1;
    d.n = n;
    if (!check_step_stability(in, ic).stable) return false;
    for (int k = 1; k <= in.ncq; ++k) diff_expl(k, ic.conccq, in, d);
    for (int j = 1; j <= points; ++j) {
        ct.cpt(1, j) = ic.conccq(1, j) + d.diff_term(1, j);
        ct.clt(1, j) = ic.conccq(2, j) + d.diff_term(2, j);
    }
    bind_ftcs(in, ic, d, td);
    for (int j = 1; j <= points; ++j) {
        ct.cpt(1, j) = ct.cpt(1, j) - td.bind_term(1, j);
        ct.clt(1, j) = ct.clt(1, j) - td.bind_term(2, j);
    }
    boundary_cond(in, ct);
    for (int j = 1; j <= points; ++j) {
        if (in.nrxn == 1) {
            conc_onesite(ct.cpt(1, j), ct.clt(1, j), ct.cpl(1, j), ct.cp(1, j), ct.cl(1, j), in);
        } else {
            conc_twosite(ct.cpt(1, j), ct.clt(1, j), ct.cl(1, j), ct.cpl2(1, j), ct.cpl(1, j),
                         ct.cp(1, j), in);
        }
    }
    update_conc(in, ct, ic);
    const double t = in.dt * static_cast<double>(n - 1);
    if (is_output_step(n, in)) {
        out_masscons(n, t, run);
        out_chemoshift(n, t, 1, run);
    }
    out_dualpotl(n, t, run);
    out_chemenergy(n, t, run);
    out_energydiss(n, t, run);
    return true;
}

// A fresh temporary folder that is the working directory while it lives (the
// analyses create their tables there); removed with its content at the end.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "gradbind-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

private:
    std::filesystem::path path_, previous_;
};

// A whole run at time zero in its own scratch folder (the folder outlives
// the run, whose tables are closed first).
struct RunAtTimeZero {
    ScratchFolder folder;
    std::unique_ptr<Run> run = std::make_unique<Run>();

    RunAtTimeZero(int l, int nrxn = 1)
    {
        run->in = example_input(l, nrxn);
        set_up(*run);
        time_zero(*run);
    }
    ~RunAtTimeZero() { run.reset(); }
};

}  // namespace bench_state
