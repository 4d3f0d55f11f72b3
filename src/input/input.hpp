#pragma once
// Parameters of a run, read once from the four parameter files of the working
// directory and never changed afterwards (a run that replaces the time step
// has a time grid of its own, see model.hpp):
//   "input_species.txt"   sizes, initial amplitudes, diffusion coefficients, shapes
//   "input_numerical.txt" domain, final time, time step, grid, output cadence
//   "input_reaction.txt"  binding reactions and their constants
//   "input_dataTools.txt" the seventeen analysis switches
// The numerical file also gives the derived grid spacing, the time-step limit
// of the explicit scheme, the time step used and the number of states.

#include <string>
#include <vector>

#include "field_array.hpp"
#include "switches.hpp"

namespace gradbind {

// The analysis switches of "input_dataTools.txt" are the fields of
// AnalysisSwitches (switches.hpp), in.finalconc to in.chemshift.
struct Input : AnalysisSwitches {
    // Species file.
    int ncq = 0;              // conserved totals: 1 total P, 2 total L
    int ns = 0;               // species: 1 P, 2 L, 3 PL, 4 PL2
    RealArray cs_init;        // (ns) read and kept; the species follow from the totals
    RealArray cq_init;        // (ncq) amplitude of the initial profile of each total
    RealArray dc;             // (ns) diffusion coefficient of each species
    IntArray channel;         // (ns) shape code of the initial profile of total k
    int eqm_initial = 0;      // read and kept
    RealArray midpoint_x;     // (ns, 2) positions of the first and second step
    RealArray sigma;          // (ns, 2) widths of the first and second step

    // Numerical file and the values derived from it.
    double width = 0.0;       // domain length
    double tf = 0.0;          // final time requested
    int numchan = 0;          // read and kept
    double dt = 0.0;          // time step of the files (the request, limited to dt_limit)
    int l = 0;                // grid intervals; the grid has l+1 points
    int bc = 0;               // read and kept
    int ts_out = 0;           // output cadence of the time series, in states
    double dx = 0.0;          // grid spacing width / l
    double dt_limit = 0.0;    // (dx^2 / 6) / largest dc
    int nt = 0;               // states with that step, time zero included
    double dt_requested = 0.0;  // the time step as written in the file
    double step_count = 0.0;    // trunc(tf / dt), kept to check that nt fits
    char junk = ' ';          // first character of the last label line read

    // Reaction file.
    int nrxn = 0;             // binding reactions: 1 P+L=PL, 2 PL+L=PL2
    IntArray nr;              // (nrxn) reactants are the species 1 .. nr(i)
    IntArray np;              // (nrxn) products are nr(i)+1 .. nr(i)+np(i)
    RealArray k1, k2, kd;     // (nrxn) forward, backward and dissociation constants
    RealArray nu;             // (nrxn, ns) stoichiometric coefficients

    // One note for each value line of the files whose trailing numbers were
    // not read ("FILE: line N: ..."), in the order of reading.
    std::vector<std::string> unread_numbers;
};

// Most states a run may have: the state counter must still hold nt + 1.
inline constexpr int max_states = 2147483646;

// The four reading operations, in the order a run calls them. `directory` is
// where the files are looked up; the program passes the working directory.
void input_species(Input& in, const std::string& directory = ".");
void input_numerical(Input& in, const std::string& directory = ".");
void input_reaction(Input& in, const std::string& directory = ".");
void input_analysiszemb(Input& in, const std::string& directory = ".");

// The same four readings from the text of each file, held by `file`.
class ListReader;
void read_species(Input& in, ListReader& file);
void read_numerical(Input& in, ListReader& file);
void read_reaction(Input& in, ListReader& file);
void read_analysiszemb(Input& in, ListReader& file);

// The values derived from the parameters: the grid spacing dx = width / l,
// the limit dt_limit = (dx^2 / 6) / largest dc of the explicit step, the
// time step dt (dt_requested, limited to dt_limit) and the number of states
// (count_states). input_numerical calls it, and so do the overrides and the
// tests and benchmarks that set up parameters by hand.
void derive_grid_and_time(Input& in);
// The states of a run up to tf with step dt: nt = trunc(tf / dt) + 1, 0
// when that does not fit in a 32-bit count; steps = trunc(tf / dt).
struct StateCount {
    int nt = 0;
    double steps = 0.0;
};
StateCount count_states(double tf, double dt);

// Stops a run whose count of states with step dt did not fit (nt = 0).
void check_state_count(const Input& in, double dt, const StateCount& count);

// Rejects parameters the model cannot run with (wrong sizes, a non-positive
// domain or time step, backward diffusion, a dissociation constant <= 0, more
// states than a 32-bit count holds) with a message naming the file and value.
// A run that samples at the requested dt (the implicit integrator) counts its
// states with that dt, not with the explicit step's limited one.
void check_input(const Input& in, bool at_requested_dt = false);

}  // namespace gradbind
