/*
 * Carries the state of a step into the field arrays and derives from it the tables of the run.
 * Each series routine opens its tables when t is exactly zero and closes them when n reaches
 * in.nt, so both states have to be passed in. The routines share results through Run: out_dualpotl
 * stores the dual potentials that out_energydiss integrates, and so has to come first for the same
 * state. Some quantities are therefore computed even when their own tables are switched off.
 */
#include "zemb_output.hpp"

#include <cmath>

#include "run_state.hpp"
#include "vector_clones.hpp"

namespace gradbind {

namespace {

template <std::size_t N>
void create_tables(std::array<TableFile, N>& files, LineFormat format,
                   const std::array<const char*, N>& names, TableLog& log)
{
    // Names and files are paired by position, so the order of a name list fixes what each index
    // means to the routine that writes the lines.
    for (std::size_t m = 0; m < N; ++m) files[m].create(names[m], format, log);
}

template <std::size_t N>
void close_tables(std::array<TableFile, N>& files)
{
    for (TableFile& file : files) file.close();
}

// Positions of the chemical energy tables, in their order of creation.
enum ChemEnergyTable {
    // The order must match the name list in out_chemenergy: e_tr is 9, for instance, and E_Tr.txt
    // is the tenth name there.
    trans_p, trans_l, trans_pl, chem_p, chem_l, chem_pl, total_p, total_l, total_pl,
    e_tr, e_ch, helmholtz
};

// Reference state of the free energies: the uniform mixture with the mean
// totals in binding equilibrium. With two reactions PL2 takes the two-site
// equilibrium of the mean totals, so that every species has a reference.
void set_reference_state(const Input& in, const InitCond& ic, ChemotaxisTools& ct)
{
    eqm_cq(in, ic, ct);
    // This solve comes before the one-site call, which is handed eqc(1) and eqc(2) twice and may
    // replace the totals needed here. Only PL2 is kept of its results, and the test on ns ensures
    // that eqc has a fourth element.
    if (in.nrxn == 2 && in.ns >= 4) {
        double l = 0.0, pl2 = 0.0, pl = 0.0, p = 0.0;
        conc_twosite(ct.eqc(1), ct.eqc(2), l, pl2, pl, p, in);
        ct.eqc(4) = pl2;
    }
    conc_onesite(ct.eqc(1), ct.eqc(2), ct.eqc(3), ct.eqc(1), ct.eqc(2), in);
}

// The rows of the step into the field arrays, which hold their rows point
// after point: `ns` species rows (3, and PL2 with `pl2_row`), 2 totals.
template <int ns, bool pl2_row>
inline void interleave_state(int points, const double* __restrict cpt,
                             const double* __restrict clt, const double* __restrict cp,
                             const double* __restrict cl, const double* __restrict cpl,
                             const double* __restrict cpl2, double* __restrict conccq,
                             double* __restrict concs)
{
    // With ns = 3, point j = 2 fills conccq[4] and [5] and concs[6] to [8]. The __restrict
    // qualifiers promise that no output overlaps another array, so a caller must not pass aliased
    // storage.
    for (int j = 0; j < points; ++j) {
        conccq[2 * j] = cpt[j];
        conccq[2 * j + 1] = clt[j];
        concs[ns * j] = cp[j];
        concs[ns * j + 1] = cl[j];
        concs[ns * j + 2] = cpl[j];
        if constexpr (pl2_row) concs[ns * j + 3] = cpl2[j];
    }
}

// The usual layouts: 3 species with one reaction, 4 with two.
GRADBIND_VECTOR_CLONES void interleave_onesite(int points, const ChemotaxisTools& ct,
                                               InitCond& ic)
{
    // The null pointer for PL2 is never read, because pl2_row = false removes that access at
    // compile time.
    interleave_state<3, false>(points, &ct.cpt(1, 1), &ct.clt(1, 1), &ct.cp(1, 1), &ct.cl(1, 1),
                               &ct.cpl(1, 1), nullptr, &ic.conccq(1, 1), &ic.concs(1, 1));
}
GRADBIND_VECTOR_CLONES void interleave_twosite(int points, const ChemotaxisTools& ct,
                                               InitCond& ic)
{
    interleave_state<4, true>(points, &ct.cpt(1, 1), &ct.clt(1, 1), &ct.cp(1, 1), &ct.cl(1, 1),
                              &ct.cpl(1, 1), &ct.cpl2(1, 1), &ic.conccq(1, 1), &ic.concs(1, 1));
}

}  // namespace

// Creates all six arrays together, since out_chemenergy tests only mu_trans before deciding
// whether to call this. An array created elsewhere on its own would break that test.
void create_energy_arrays(const Input& in, ChemotaxisTools& ct, Diffusion& d, Reaction& rx)
{
    const int points = in.l + 1;
    d.conc_avg.create("conc_avg", in.ns);
    d.mu_trans.create("mu_trans", in.ns, points);
    rx.mu_chem.create("mu_chem", in.ns);
    ct.mu_tot.create("mu_tot", in.ns, points);
    ct.he_sum.create("he_sum", in.ns, points);
    ct.eqc.create("eqc", in.ns);
}

void update_conc(const Input& in, const ChemotaxisTools& ct, InitCond& ic)
{
    const int points = in.l + 1;
    const std::size_t ns = ic.concs.extent1();
    const bool two = in.nrxn == 2;
    // The fast copies assume a fixed number of rows per point, so they are taken only when the
    // extents match exactly. Any other layout, such as four species rows with one reaction, goes
    // through the indexed loop.
    if (ic.conccq.extent1() == 2 && !two && ns == 3) {
        interleave_onesite(points, ct, ic);
    } else if (ic.conccq.extent1() == 2 && two && ns == 4) {
        interleave_twosite(points, ct, ic);
    } else {
        for (int j = 1; j <= points; ++j) {
            ic.conccq(1, j) = ct.cpt(1, j);
            ic.conccq(2, j) = ct.clt(1, j);
            ic.concs(1, j) = ct.cp(1, j);
            ic.concs(2, j) = ct.cl(1, j);
            ic.concs(3, j) = ct.cpl(1, j);
            // With one reaction a fourth row, if there is one, keeps its earlier values.
            if (two) ic.concs(4, j) = ct.cpl2(1, j);
        }
    }
}

// Lists every table member of ZembOutput by hand, so a new group of tables has to be added here as
// well.
void abandon_open_tables(ZembOutput& zo) noexcept
{
    for (TableFile& file : zo.mass_files) file.abandon();
    zo.shift_file.abandon();
    for (TableFile& file : zo.chemenergy_files) file.abandon();
    for (TableFile& file : zo.energydiss_files) file.abandon();
    for (TableFile& file : zo.dualpotl_files) file.abandon();
}

void output_finalconc(const Input& in, const InitCond& ic, TableLog& log)
{
    if (!is_on(in.finalconc)) return;
    const int points = in.l + 1;
    write_profiles(LineFormat::Trajectory, ic.x, points,
                   {row_of("P.txt", ic.concs, 1), row_of("L.txt", ic.concs, 2),
                    row_of("PL.txt", ic.concs, 3), row_of("Pt.txt", ic.conccq, 1),
                    row_of("Lt.txt", ic.conccq, 2)},
                   log);
    // Row 4 is touched only with two reactions, the case in which update_conc fills it.
    if (in.nrxn == 2) {
        write_profiles(LineFormat::Trajectory, ic.x, points, {row_of("PL2.txt", ic.concs, 4)}, log);
    }
}

void out_masscons(std::int64_t n, double t, Run& run)
{
    const Input& in = run.in;
    ZembOutput& zo = run.zo;
    if (!is_on(in.masscons)) return;
    mass_cq(in, run.ic, run.ct);
    if (t == 0.0) {
        create_tables(zo.mass_files, LineFormat::Free, {"P_mass.txt", "L_mass.txt"}, zo.tables);
    }
    // Writes a line at every call without testing is_output_step, so the caller selects the
    // states; the last one must be among them for the tables to be closed.
    zo.mass_files[0].line(t, run.ct.mass_veccq(1));
    zo.mass_files[1].line(t, run.ct.mass_veccq(2));
    if (n == in.nt) close_tables(zo.mass_files);
}

void out_chemoshift(std::int64_t n, double t, int k, Run& run)
{
    const Input& in = run.in;
    ZembOutput& zo = run.zo;
    if (!is_on(in.chemshift)) return;
    if (t == 0.0) {
        // Arrays that exist already are reused, not resized. conc_norm gets k rows, so later calls
        // should keep to the k of the first.
        if (!run.fn.conc_norm.exists()) run.fn.conc_norm.create("conc_norm", k, in.l + 1);
        if (!run.ct.y.exists()) run.ct.y.create("y", 1, in.l + 1);
        zo.shift_file.create("Pt_chemoShift.txt", LineFormat::Free, zo.tables);
    }
    chemoshift_1(run.ic.conccq, k, in, run.ic, run.fn, run.ct);
    // The absolute value drops the direction of the shift; the table holds only its distance.
    zo.shift_file.line(t, std::fabs(run.ct.shift));
    if (n == in.nt) zo.shift_file.close();
}

void out_chemenergy(std::int64_t n, double t, Run& run)
{
    const Input& in = run.in;
    const InitCond& ic = run.ic;
    ChemotaxisTools& ct = run.ct;
    Diffusion& d = run.df;
    Reaction& rx = run.rx;
    auto& files = run.zo.chemenergy_files;
    // Runs at every state passed in, not just at output steps, and also when only energydiss is
    // on.
    if (is_on(in.chemenergy) || is_on(in.energydiss)) {
        if (t == 0.0) {
            if (!d.mu_trans.exists()) create_energy_arrays(in, ct, d, rx);
            // The reference is fixed once, from the state at time zero, before the potentials and
            // energies of that state are computed.
            set_reference_state(in, ic, ct);
        }
        diff_chempotl(in, ic, d);
        diff_helmholtz(n, in, ic, ct, d);
        rxn_chempotl(in, ic, ct, d, rx);
        rxn_helmholtz(n, in, ic, ct, rx);
        total_chempotl(in, ic, ct);
        total_helmholtz(n, in, ic, ct);
    }
    if (!is_on(in.chemenergy)) return;
    auto write_series = [&] {
        files[chem_p].line(t, rx.mu_chem(1));
        files[chem_l].line(t, rx.mu_chem(2));
        files[chem_pl].line(t, rx.mu_chem(3));
        files[e_tr].line(t, d.he_trans(n));
        files[e_ch].line(t, rx.he_chem(n));
        files[helmholtz].line(t, ct.he_tot(n));
    };
    if (t == 0.0) {
        create_tables(files, LineFormat::Trajectory,
                      {"transPotl_P.txt", "transPotl_L.txt", "transPotl_PL.txt", "chemPotl_P.txt",
                       "chemPotl_L.txt", "chemPotl_PL.txt", "totalPotl_P.txt", "totalPotl_L.txt",
                       "totalPotl_PL.txt", "E_Tr.txt", "E_Ch.txt", "Helmholtz.txt"},
                      run.zo.tables);
        // The lines at time zero have to follow the creation of the tables, hence a branch of its
        // own.
        write_series();
    } else if (is_output_step(n, in)) {
        write_series();
    }
    if (n == in.nt) {
        // The transport and total potentials are profiles over x, written only for the last state;
        // the other six tables hold a value per time.
        for (int j = 1; j <= in.l + 1; ++j) {
            const double x = ic.x(j);
            files[trans_p].line(x, d.mu_trans(1, j));
            files[trans_l].line(x, d.mu_trans(2, j));
            files[trans_pl].line(x, d.mu_trans(3, j));
            files[total_p].line(x, ct.mu_tot(1, j));
            files[total_l].line(x, ct.mu_tot(2, j));
            files[total_pl].line(x, ct.mu_tot(3, j));
        }
        close_tables(files);
    }
}

void out_energydiss(std::int64_t n, double t, Run& run)
{
    const Input& in = run.in;
    ZembOutput& zo = run.zo;
    auto& files = zo.energydiss_files;
    if (!is_on(in.energydiss)) return;
    diff_derivhelm(n, t, in, run.df);
    rxn_derivhelm(n, t, in, run.rx);
    deriv_helmholtz(n, t, in, run.ct);
    // Every state enters the areas, whether or not it is an output step, so that the integrals do
    // not depend on ts_out. total_dual(1, n) must have been set by out_dualpotl for this n.
    zo.duald_area.push(run.df.duald(1, n));
    zo.dualr_area.push(run.rx.dualr(1, n));
    zo.total_dual_area.push(zo.total_dual(1, n));
    if (t == 0.0) {
        create_tables(files, LineFormat::Trajectory,
                      {"Diss_D.txt", "Diss_R.txt", "Diss_tot.txt", "deltaE_D.txt", "deltaE_R.txt",
                       "deltaE_tot.txt"},
                      zo.tables);
        // At time zero no time has passed to integrate over, so all six tables start from zero.
        for (TableFile& file : files) file.line(t, 0.0);
    } else if (is_output_step(n, in)) {
        // The factor 2 is applied to the integral: a dual potential constant at 3 has an area of 6
        // at t = 2, and 12 is written.
        zo.e_diff = 2.0 * zo.duald_area.area(t);
        zo.e_rxn = 2.0 * zo.dualr_area.area(t);
        zo.e_total = 2.0 * zo.total_dual_area.area(t);
        files[0].line(t, zo.e_diff);
        files[1].line(t, zo.e_rxn);
        files[2].line(t, zo.e_total);
        files[3].line(t, run.df.e2_diff);
        files[4].line(t, run.rx.e2_rxn);
        files[5].line(t, run.ct.e2_total);
    }
    if (n == in.nt) close_tables(files);
}

void out_dualpotl(std::int64_t n, double t, Run& run)
{
    const Input& in = run.in;
    ZembOutput& zo = run.zo;
    auto& files = zo.dualpotl_files;
    if (is_on(in.energydiss) || is_on(in.dualpotl)) {
        diff_dual(n, in, run.ic, run.ct, run.df);
        rxn_dual(n, in, run.ic, run.rx);
        // Stored under n even when the dual potential tables are off, since out_energydiss reads
        // this entry.
        zo.total_dual(1, n) = run.rx.dualr(1, n) + run.df.duald(1, n);
    }
    if (!is_on(in.dualpotl)) return;
    auto write_series = [&] {
        files[0].line(t, run.df.duald(1, n));
        files[1].line(t, run.rx.dualr(1, n));
        files[2].line(t, zo.total_dual(1, n));
    };
    if (t == 0.0) {
        create_tables(files, LineFormat::Trajectory,
                      {"Dual_D.txt", "Dual_R.txt", "Dual_tot.txt", "dualD_xpos.txt", "dualR_xpos.txt"},
                      zo.tables);
        write_series();
    } else if (is_output_step(n, in)) {
        write_series();
    }
    if (n == in.nt) {
        // Tables 3 and 4 take the profiles of the last state over x, while tables 0 to 2 are
        // series in time.
        for (int j = 1; j <= in.l + 1; ++j) {
            files[3].line(run.ic.x(j), run.df.dpsi(1, j));
            files[4].line(run.ic.x(j), run.rx.rpsi(1, j));
        }
        close_tables(files);
    }
}

}  // namespace gradbind
