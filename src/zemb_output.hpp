#pragma once
// Trajectory analysis output: the state update of every step, the final
// concentration profiles, and the time series written while the run goes on
// (masses and the chemotactic shift, chemical potentials and free energies,
// dual potentials, dissipated and released energies). Each series routine
// creates its tables at time zero, writes a line at time zero and at every
// output step, and closes them after the last state.

#include <array>
#include <cstdint>

#include "chemotaxis_tools.hpp"
#include "diffusion.hpp"
#include "functions.hpp"
#include "init_cond.hpp"
#include "input.hpp"
#include "reaction.hpp"
#include "table_file.hpp"

namespace gradbind {

struct Run;

struct ZembOutput {
    double e_diff = 0.0;             // 2 x time integral of the diffusive dual potential
    double e_rxn = 0.0;              // the same for reaction 1
    double e_total = 0.0;            // the same for the total
    RecentSeries total_dual;         // duald + dualr of reaction 1, recent states
    RunningArea duald_area;          // time integrals since time zero of duald,
    RunningArea dualr_area;          //   of dualr of reaction 1
    RunningArea total_dual_area;     //   and of total_dual
    std::array<TableFile, 2> mass_files;
    TableFile shift_file;
    std::array<TableFile, 12> chemenergy_files;
    std::array<TableFile, 6> energydiss_files;
    std::array<TableFile, 5> dualpotl_files;
    TableLog tables;                 // every table created, with its asterisk count
};

// Flushes and closes every time-series table still open, quietly: a run that
// stops leaves whole lines in each.
void abandon_open_tables(ZembOutput& zo) noexcept;

// True for the states whose time-series lines are written: every ts_out-th
// state and the last.
inline bool is_output_step(std::int64_t n, const Input& in)
{
    return n % in.ts_out == 0 || n == in.nt;
}

// The arrays of the potentials and free energies, which out_chemenergy
// creates at time zero unless the run created them already.
void create_energy_arrays(const Input& in, ChemotaxisTools& ct, Diffusion& d, Reaction& rx);

// Copies the totals and species built in the step into the field arrays.
void update_conc(const Input& in, const ChemotaxisTools& ct, InitCond& ic);

// "P.txt", "L.txt", "PL.txt", "Pt.txt", "Lt.txt" (and "PL2.txt").
void output_finalconc(const Input& in, const InitCond& ic, TableLog& log);

// "P_mass.txt", "L_mass.txt": amount of total P and total L in the domain.
void out_masscons(std::int64_t n, double t, Run& run);

// "Pt_chemoShift.txt": |distance of the centre of mass of total k from the middle|.
void out_chemoshift(std::int64_t n, double t, int k, Run& run);

// Potentials and free energies against the uniform equilibrium reference.
void out_chemenergy(std::int64_t n, double t, Run& run);

// Dissipated energies (time integrals of the dual potentials) and released
// free energies (time integrals of the free-energy derivatives).
void out_energydiss(std::int64_t n, double t, Run& run);

// Dual potentials of diffusion and reaction 1 and their sum.
void out_dualpotl(std::int64_t n, double t, Run& run);

}  // namespace gradbind
