#pragma once
// Trajectory analysis output: the state update of every step, the final
// concentration profiles, and the time series written while the run goes on
// (masses and the chemotactic shift, chemical potentials and free energies,
// dual potentials, dissipated and released energies).
//
// The series of a state pass three stages, which the driver calls in this
// order for every state:
//   evaluate    a function of the state and the parameters alone: every
//               quantity of the state that the switched-on series need,
//               each computed once (evaluate_state);
//   accumulate  in state order: the time derivatives of the free energies
//               and the time integrals since time zero (accumulate_state);
//   write       the table rows (open_series at time zero, write_series_row
//               at the output steps, finish_series at the last state).

#include <array>
#include <cstdint>
#include <vector>

#include "chemotaxis_tools.hpp"
#include "energy_balance.hpp"
#include "equilibrium_check.hpp"
#include "functions.hpp"
#include "state.hpp"
#include "input.hpp"
#include "model.hpp"
#include "table_file.hpp"

namespace gradbind {

// The rows a time-series table holds once state n of a run that goes on
// to nt is recorded, as the series cadence gives them; a resumed run
// requires every table to be exactly this long.
std::int64_t series_rows_through(std::int64_t n, const TimeGrid& time);

struct TableEntry;
// The rows of a table of a series group once state n (of a grid of
// `points` points) is recorded: a series its rows so far, a profile of the
// last state its points once that state is reached and none before.
std::int64_t table_rows_through(const TableEntry& table, std::int64_t n, const TimeGrid& time,
                                int points);

// The per-state quantities of the series, as evaluated from one state.
struct StateAnalyses {
    double mass[2] = {0.0, 0.0};  // amount of total P and total L (output steps)
    double shift = 0.0;           // signed chemotactic shift of total P (output steps)
    double duald = 0.0;           // diffusive dual potential
    double dualr = 0.0;           // dual potential of reaction 1
    double total_dual = 0.0;      // dualr + duald
    double mu_chem[3] = {0.0, 0.0, 0.0};  // chemical potentials of P, L, PL
    double he_trans = 0.0;        // transport free energy
    double he_chem = 0.0;         // chemical free energy
    double he_tot = 0.0;          // total free energy
    ModelBalanceState balance;    // free energy and dissipation rate of the model (energydiss)
    EquilibriumFaults faults;     // points whose two-reaction equilibrium failed
    StepperIntegrals integrals;   // those the stepper carried with the state
    EndExchange exchange;         // through reservoir ends: the fluxes and the free energy brought in
};

// The profiles of the last state that the series tables show.
struct StateProfiles {
    RealArray dpsi;      // (1, l+1) diffusive dual-potential density
    RealArray rpsi;      // (1, l+1) dual-potential density of reaction 1
    RealArray mu_trans;  // (ns, l+1) transport chemical potentials
    RealArray mu_tot;    // (ns, l+1) total chemical potentials
};

// Working rows of one evaluation (one per evaluating thread).
struct StateScratch {
    RealArray species_mean;  // (ns) grid mean of each species
    RealArray mu_chem;       // (ns) chemical potential of each species
    // Over one block of grid points: the transport and total potentials of
    // every species, and the densities that are integrated over the grid
    // (the two dual potentials, then the transport, chemical and total free
    // energies of every species, then the densities of the model's free
    // energy and dissipation rate), with their integrals.
    RealArray block_mu_trans, block_mu_tot, block_density;
    RowIntegrals integrals;
};

// What the evaluation of every state reads besides the state itself.
struct SeriesReference {
    RealArray eqc;  // (ns) reference concentration of each species
    double balance_offsets[4] = {0.0, 0.0, 0.0, 0.0};  // of the model's free energy
    bool reservoir_ends = false;  // the exchange through the ends is evaluated
};

// The most samples of the model's balance a run keeps for its record: enough
// for a figure, few enough that the record stays small (about 25 kB).
inline constexpr int balance_sample_limit = 250;

// The model's balance at every stride-th state and the last, for the run
// record: a plain array (the stride keeps the count within the limit, the
// last state adds one), saved with the accounts so that a resumed run
// holds the samples from time zero.
struct BalanceSamples {
    std::array<ModelBalanceSample, balance_sample_limit + 1> at{};
    int count = 0;
    int stride = 1;  // of a run whose last state is not known in advance (thinned)
    const ModelBalanceSample* begin() const { return at.data(); }
    const ModelBalanceSample* end() const { return at.data() + count; }
};

// The running accounts of the series, extended state by state.
struct SeriesAccounts {
    EnergyAccount transport;     // he_trans, its derivative and e2_diff
    EnergyAccount chemical;      // he_chem, its derivative and e2_rxn
    EnergyAccount total;         // he_tot, its derivative and e2_total
    RunningArea duald_area;      // time integrals since time zero of duald,
    RunningArea dualr_area;      //   of dualr of reaction 1
    RunningArea total_dual_area; //   and of total_dual
    double e_diff = 0.0;         // 2 x time integral of the diffusive dual potential
    double e_rxn = 0.0;          // the same for reaction 1
    double e_total = 0.0;        // the same for the total
    ModelBalanceAccount balance; // the energy balance of the model
    EquilibriumFaultCount faults; // failed two-reaction equilibria of the states so far
    BalanceSamples balance_samples; // the sample of the balance so far
    EndExchange end_exchange;     // of the last state entered (reservoir ends)
};

// The groups of time-series tables, in the order in which a run creates
// them at time zero and writes them at every output step.
enum class Series { masscons, chemshift, dualpotl, chemenergy, energydiss };
inline constexpr std::array<Series, 5> series_in_order = {
    Series::masscons, Series::chemshift, Series::dualpotl, Series::chemenergy,
    Series::energydiss};

struct ZembOutput {
    SeriesReference reference;
    StateScratch scratch;      // of the driver's own evaluations
    StateProfiles profiles;    // of the last state
    SeriesAccounts accounts;
    // Declared before the files, so that it outlives them: a file still open
    // when the run is destroyed writes its last lines and logs them here.
    TableLog tables;           // every table created, with its asterisk count
    std::array<std::vector<TableFile>, series_in_order.size()> series_files;  // of each group
    int balance_stride = 1;    // of the balance samples; 0: thinned as the run goes
};

// Sets the stride of the balance samples of a run of `nt` states.
void reserve_balance_samples(const Input& in, int nt, ZembOutput& zo);
// The number of balance samples of a whole run of `nt` states (0 without
// the energy balance).
int balance_sample_count(const Input& in, int nt);

// Keeps the balance of state n (of nt) when it is one of the samples.
void sample_balance(int n, int nt, const Input& in, ZembOutput& zo);

// A run that may end before nt (at a steady state) samples its balance at
// a stride that doubles each time the samples fill up (every other one is
// dropped then), so that it keeps between half the limit and the limit of
// them spread over the states it reaches, and its last state.
inline void thin_balance_samples(ZembOutput& zo) { zo.balance_stride = 0; }

// The balance samples a run of nt states has kept once state n is recorded
// (`thinned` for a run that may end before nt, see thin_balance_samples).
int balance_samples_through(const Input& in, int nt, std::int64_t n, bool thinned = false);

// The catalogue's entries of the tables of `group` as a run with the
// switches of `in` creates them, in their order (none when it is off).
std::vector<const TableEntry*> series_group_entries(Series group, const Input& in);

// Whether `accounts` are those of a run of nt states on `points` grid
// points once state n is recorded: every running integral holds as many
// samples as the states gave it, the balance sample as many as it takes,
// and the equilibrium faults no more than the states and points allow.
// Returns null, or what does not fit.
const char* accounts_misfit(const Input& in, int nt, int points, std::int64_t n,
                            const SeriesAccounts& accounts, bool thinned = false);

// Gives the dataset of a resumed run (if any) its time-series tables in
// the order in which time zero created them, as their values come.
void resume_dataset_series(const Input& in, ZembOutput& zo);

// With reservoir ends and a dataset: the series of the fluxes through the
// ends, added after those of the tables (time zero and a resumed run), and
// their values of the row of `state`.
void add_end_flux_series(ZembOutput& zo);
void end_flux_values(const StateAnalyses& state, ZembOutput& zo);

// Flushes and closes every time-series table still open, quietly: a run that
// stops leaves whole lines in each.
void abandon_open_tables(ZembOutput& zo) noexcept;

// Copies the totals and species built in the step into the field arrays.
// Returns true when every value copied is known to be finite; false when
// some is not, or when the layout is not checked on the way.
bool update_conc(const Input& in, const Grid& grid, const ChemotaxisTools& ct, State& state);

// "P.txt", "L.txt", "PL.txt", "Pt.txt", "Lt.txt" (and "PL2.txt").
void output_finalconc(const Input& in, const Grid& grid, const State& state, TableLog& log);

// The arrays of the series: the reference, the scratch of the driver's
// evaluations and the profile rows; then, from the initial state, the
// reference state of the free energies (when a series needs it).
void create_series_arrays(const Input& in, const Grid& grid, ZembOutput& zo);
void create_scratch(const Input& in, StateScratch& scratch);
void set_reference_state(const Input& in, const Grid& grid, const State& state, SeriesReference& reference);

// Evaluate: the quantities of the state (totals conccq, species concs) that
// the switched-on series need; mass and shift only at an output step. With
// `profiles` also the profiles of the series tables.
StateAnalyses evaluate_state(const Input& in, const Grid& grid, const RealArray& ke,
                             const SeriesReference& reference, const RealArray& conccq,
                             const RealArray& concs, bool output_step, StateScratch& scratch,
                             StateProfiles* profiles = nullptr);

// Accumulate: enters state n at time t (steps of dt) into the accounts; at an
// output step also the dissipated energies since time zero.
void accumulate_state(std::int64_t n, double t, double dt, bool output_step, const Input& in,
                      const StateAnalyses& state, SeriesAccounts& accounts);

// Write: creates the tables of a group and writes their first row (time
// zero); writes the row of an output step; writes the profiles of the last
// state and closes the tables. A group whose switch is off does nothing.
void open_series(Series group, double t, const Input& in, const StateAnalyses& state,
                 const SeriesAccounts& accounts, ZembOutput& zo);
void write_series_row(Series group, double t, const Input& in, const StateAnalyses& state,
                      const SeriesAccounts& accounts, ZembOutput& zo);
void finish_series(Series group, const Input& in, const Grid& grid, ZembOutput& zo);

}  // namespace gradbind
