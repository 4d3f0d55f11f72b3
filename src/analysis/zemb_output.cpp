/*
 * Turns the states of a run into scalar analyses, running accounts and output tables.
 * evaluate_state works out one state block by block in scratch memory and leaves the accounts
 * alone; accumulate_state then adds the result to the accounts in time order, and sample_balance
 * and write_series_row read them afterwards. The arrays and the reference state have to be set up
 * before the first evaluation. Which tables a group writes is settled at compile time, and
 * opening, writing and finishing a group share that table order. The last functions derive the
 * expected row and sample counts from a state number and compare stored accounts with them.
 */
#include "zemb_output.hpp"

#include <cfloat>
#include <cmath>

#include "dataset_sink.hpp"
#include "series_cadence.hpp"
#include "state_rows.hpp"
#include "diffusion.hpp"
#include "reaction.hpp"
#include "table_catalogue.hpp"
#include "vector_clones.hpp"

namespace gradbind {

namespace {

// The energy balance needs the dual potentials and the free energies, so energydiss alone switches
// on both computations. The tables of dualpotl and chemenergy still follow their own switches.
bool dual_potentials_needed(const Input& in) { return is_on(in.dualpotl) || is_on(in.energydiss); }
bool free_energies_needed(const Input& in) { return is_on(in.chemenergy) || is_on(in.energydiss); }

// Reference state of the free energies: the uniform mixture with the mean
// totals in binding equilibrium. With two reactions PL2 takes the two-site
// equilibrium of the mean totals, so that every species has a reference.
void set_equilibrium_reference(const Input& in, const Grid& grid, const State& state, RealArray& eqc)
{
    // At this point eqc(1) and eqc(2) hold the mean totals. The one-site call at the end
    // overwrites them in place, so the two-site call has to come first; of its results only PL2 is
    // kept.
    eqm_cq(in, grid, state.totals, eqc);
    if (in.nrxn == 2 && in.ns >= 4) {
        double l = 0.0, pl2 = 0.0, pl = 0.0, p = 0.0;
        conc_twosite(eqc(1), eqc(2), l, pl2, pl, p, in);
        eqc(4) = pl2;
    }
    conc_onesite(eqc(1), eqc(2), eqc(3), eqc(1), eqc(2), in);
}

using A = const StateAnalyses&;
using S = const SeriesAccounts&;
using P = const StateProfiles&;

// What the tables of the series groups hold: a time series a value of the
// state and the accounts per output time, a profile of the last state a
// value per grid point.
struct SeriesValue {
    // A time series sets row and leaves profile null, and a profile does the reverse. Later code
    // tells the two kinds apart by these null pointers.
    TableId id;
    double (*row)(A, S);
    double (*profile)(P, int j);
};

// Entries are looked up by id, so their order here has no effect on the output. Scalar members
// count species from 0, while the profile arrays count them from 1: L is mu_chem[1] but
// mu_trans(2, j).
constexpr SeriesValue series_values[] = {
    {TableId::P_mass, [](A a, S) { return a.mass[0]; }, nullptr},
    {TableId::L_mass, [](A a, S) { return a.mass[1]; }, nullptr},
    {TableId::Pt_chemoShift, [](A a, S) { return std::fabs(a.shift); }, nullptr},
    {TableId::Dual_D, [](A a, S) { return a.duald; }, nullptr},
    {TableId::Dual_R, [](A a, S) { return a.dualr; }, nullptr},
    {TableId::Dual_tot, [](A a, S) { return a.total_dual; }, nullptr},
    {TableId::dualD_xpos, nullptr, [](P p, int j) { return p.dpsi(1, j); }},
    {TableId::dualR_xpos, nullptr, [](P p, int j) { return p.rpsi(1, j); }},
    {TableId::transPotl_P, nullptr, [](P p, int j) { return p.mu_trans(1, j); }},
    {TableId::transPotl_L, nullptr, [](P p, int j) { return p.mu_trans(2, j); }},
    {TableId::transPotl_PL, nullptr, [](P p, int j) { return p.mu_trans(3, j); }},
    {TableId::chemPotl_P, [](A a, S) { return a.mu_chem[0]; }, nullptr},
    {TableId::chemPotl_L, [](A a, S) { return a.mu_chem[1]; }, nullptr},
    {TableId::chemPotl_PL, [](A a, S) { return a.mu_chem[2]; }, nullptr},
    {TableId::totalPotl_P, nullptr, [](P p, int j) { return p.mu_tot(1, j); }},
    {TableId::totalPotl_L, nullptr, [](P p, int j) { return p.mu_tot(2, j); }},
    {TableId::totalPotl_PL, nullptr, [](P p, int j) { return p.mu_tot(3, j); }},
    {TableId::E_Tr, [](A a, S) { return a.he_trans; }, nullptr},
    {TableId::E_Ch, [](A a, S) { return a.he_chem; }, nullptr},
    {TableId::Helmholtz, [](A a, S) { return a.he_tot; }, nullptr},
    {TableId::Diss_D, [](A, S s) { return s.e_diff; }, nullptr},
    {TableId::Diss_R, [](A, S s) { return s.e_rxn; }, nullptr},
    {TableId::Diss_tot, [](A, S s) { return s.e_total; }, nullptr},
    {TableId::deltaE_D, [](A, S s) { return s.transport.released; }, nullptr},
    {TableId::deltaE_R, [](A, S s) { return s.chemical.released; }, nullptr},
    {TableId::deltaE_tot, [](A, S s) { return s.total.released; }, nullptr},
};

// The switch of each group: its tables are those of the catalogue with it.
constexpr Switch switch_of(Series series)
{
    switch (series) {
    case Series::masscons: return Switch::masscons;
    case Series::chemshift: return Switch::chemshift;
    case Series::dualpotl: return Switch::dualpotl;
    case Series::chemenergy: return Switch::chemenergy;
    case Series::energydiss: return Switch::energydiss;
    }
    return Switch::none;
}

// One table of a series group.
struct SeriesTable {
    const char* file = nullptr;
    LineFormat format = LineFormat::Trajectory;
    double (*row)(A, S) = nullptr;
    double (*profile)(P, int j) = nullptr;
};

// The count becomes the size of an array type, so it must be known at compile time. Its condition
// has to match the one that skips entries in group_tables, or the array would overflow or keep
// empty slots.
constexpr std::size_t tables_with(Switch gate)
{
    std::size_t count = 0;
    for (const TableEntry& table : table_catalogue) count += table.gate == gate ? 1 : 0;
    return count;
}

// The tables of a group in the order of the catalogue, each with its value;
// a table of the catalogue without one, or gated by more than the group's
// switch, does not compile.
template <Series series>
constexpr auto group_tables()
{
    constexpr Switch gate = switch_of(series);
    std::array<SeriesTable, tables_with(gate)> tables{};
    std::size_t m = 0;
    for (const TableEntry& table : table_catalogue) {
        if (table.gate != gate) continue;
        const SeriesValue* value = nullptr;
        for (const SeriesValue& v : series_values) {
            if (v.id == table.id) value = &v;
        }
        // The second test compares two truths: row must be null exactly when the catalogue calls
        // the table a profile. Reaching a throw while a constant is being evaluated is a compile
        // error, which is how a mismatch stops the build.
        if (value == nullptr || (value->row == nullptr) != (table.kind == TableKind::Profile)) {
            throw "a table of a series group has no value of its kind";
        }
        // A group is opened and written on its one switch alone, so a table with a further
        // condition could not be left out on its own.
        if (table.also != Switch::none || table.two_reactions) {
            throw "a series group writes all of its tables or none";
        }
        tables[m++] = {table.file, table.format, value->row, value->profile};
    }
    return tables;
}

// The tables live in a variable of static storage because SeriesGroup keeps a bare pointer to
// them. A local array in group() would be gone when the pointer is used.
template <Series series>
inline constexpr auto tables_of_group = group_tables<series>();

struct SeriesGroup {
    Switch on;
    const SeriesTable* tables;
    std::size_t count;
};

template <Series series>
constexpr SeriesGroup group()
{
    return {switch_of(series), tables_of_group<series>.data(), tables_of_group<series>.size()};
}

// Leads from a group chosen at run time to the tables built for it at compile time. A new group
// needs a case here and in switch_of.
SeriesGroup group_of(Series series)
{
    switch (series) {
    case Series::masscons: return group<Series::masscons>();
    case Series::chemshift: return group<Series::chemshift>();
    case Series::dualpotl: return group<Series::dualpotl>();
    case Series::chemenergy: return group<Series::chemenergy>();
    case Series::energydiss: return group<Series::energydiss>();
    }
    // An unlisted value gives a null table pointer and a count of zero, so loops over the group do
    // nothing.
    return {};
}

// The usual layouts: 3 species with one reaction, 4 with two.
GRADBIND_VECTOR_CLONES bool interleave_onesite(int points, const ChemotaxisTools& ct,
                                               State& state)
{
    // The addresses of the first elements are handed over, so the arrays must be contiguous in the
    // layout interleave_state expects. The null pointer goes with the false template argument:
    // there is no PL2 row to read.
    return interleave_state<3, false>(points, &ct.new_total_p(1, 1), &ct.new_total_l(1, 1),
                                      &ct.new_p(1, 1), &ct.new_l(1, 1), &ct.new_pl(1, 1), nullptr,
                                      &state.totals(1, 1), &state.species(1, 1));
}
GRADBIND_VECTOR_CLONES bool interleave_twosite(int points, const ChemotaxisTools& ct,
                                               State& state)
{
    return interleave_state<4, true>(points, &ct.new_total_p(1, 1), &ct.new_total_l(1, 1),
                                     &ct.new_p(1, 1), &ct.new_l(1, 1), &ct.new_pl(1, 1),
                                     &ct.new_pl2(1, 1), &state.totals(1, 1), &state.species(1, 1));
}

}  // namespace

// The result of interleave_state is passed on for the two usual layouts. The general loop copies
// the same values but returns false without having looked at them, so a caller must not read false
// as the outcome of a check.
bool update_conc(const Input& in, const Grid& grid, const ChemotaxisTools& ct, State& state)
{
    const int points = grid.points;
    const std::size_t ns = state.species.extent1();
    const bool two = in.nrxn == 2;
    // The fixed species counts of the fast paths are template arguments, so the extents of the
    // state must match them exactly. For example, one reaction with 4 species rows takes the
    // general loop.
    if (state.totals.extent1() == 2 && !two && ns == 3) {
        return interleave_onesite(points, ct, state);
    } else if (state.totals.extent1() == 2 && two && ns == 4) {
        return interleave_twosite(points, ct, state);
    } else {
        for (int j = 1; j <= points; ++j) {
            state.totals(1, j) = ct.new_total_p(1, j);
            state.totals(2, j) = ct.new_total_l(1, j);
            state.species(1, j) = ct.new_p(1, j);
            state.species(2, j) = ct.new_l(1, j);
            state.species(3, j) = ct.new_pl(1, j);
            if (two) state.species(4, j) = ct.new_pl2(1, j);
        }
        return false;  // not checked on the way
    }
}

void abandon_open_tables(ZembOutput& zo) noexcept
{
    // A group that was not opened has an empty vector here and needs no test of its switch.
    for (std::vector<TableFile>& files : zo.series_files) {
        for (TableFile& file : files) file.abandon();
    }
}

void output_finalconc(const Input& in, const Grid& grid, const State& state, TableLog& log)
{
    if (!is_on(in.finalconc)) return;
    const RealArray& x = grid.x;
    const int points = grid.points;
    write_profiles(x, points,
                   {row_of(TableId::P, state.species, 1), row_of(TableId::L, state.species, 2),
                    row_of(TableId::PL, state.species, 3), row_of(TableId::Pt, state.totals, 1),
                    row_of(TableId::Lt, state.totals, 2)},
                   log);
    // Row 4 is filled by update_conc with two reactions only, so PL2 stays out of the common list.
    if (in.nrxn == 2) write_profiles(x, points, {row_of(TableId::PL2, state.species, 4)}, log);
}

void create_scratch(const Input& in, StateScratch& scratch)
{
    // At least a cache line each, so that the scratch of two threads never
    // shares one.
    const int rows = in.ns > 16 ? in.ns : 16;
    scratch.species_mean.create("species_mean", rows);
    scratch.mu_chem.create("mu_chem", rows);
    scratch.block_mu_trans.create("block_mu_trans", grid_block, in.ns);
    scratch.block_mu_tot.create("block_mu_tot", grid_block, in.ns);
    // The rows are two dual densities, three free energies per species and two balance densities:
    // 13 rows for 3 species. The number must agree with the offsets in evaluate_state and with the
    // size of the integrals.
    scratch.block_density.create("block_density", grid_block, 4 + 3 * in.ns);
    scratch.integrals.create(4 + 3 * in.ns);
}

void create_series_arrays(const Input& in, const Grid& grid, ZembOutput& zo)
{
    const int points = grid.points;
    // The scratch holds one block of grid points, while the profiles below span the whole grid
    // because they outlive the evaluation.
    create_scratch(in, zo.scratch);
    zo.reference.eqc.create("eqc", in.ns);
    zo.profiles.dpsi.create("dpsi", 1, points);
    zo.profiles.rpsi.create("rpsi", 1, points);
    zo.profiles.mu_trans.create("mu_trans", in.ns, points);
    zo.profiles.mu_tot.create("mu_tot", in.ns, points);
}

void set_reference_state(const Input& in, const Grid& grid, const State& state, SeriesReference& reference)
{
    // The reference has to be filled before the offsets are derived from it. That holds whenever
    // the offsets are wanted, since energydiss is one of the conditions of free_energies_needed.
    if (free_energies_needed(in)) set_equilibrium_reference(in, grid, state, reference.eqc);
    if (is_on(in.energydiss)) balance_offsets(in, reference.eqc, reference.balance_offsets);
}

// Apart from the returned value, results go to scratch and, if given, to profiles. The accounts
// are not touched, so states may be evaluated apart from their accumulation, provided that
// concurrent calls have separate scratch and profiles.
StateAnalyses evaluate_state(const Input& in, const Grid& grid, const RealArray& ke,
                             const SeriesReference& reference, const RealArray& conccq,
                             const RealArray& concs, bool output_step, StateScratch& scratch,
                             StateProfiles* profiles)
{
    StateAnalyses state;
    // The fault count and the end exchange are taken ahead of the early return below, so they
    // exist even when neither potentials nor energies are asked for.
    state.faults = equilibrium_faults(in, grid, conccq, concs);
    if (reference.reservoir_ends) state.exchange = end_exchange(in, grid.dx, grid.points, concs);
    // Mass and shift serve the output rows alone and are skipped on other steps. The potentials
    // and energies further down ignore output_step, because the accounts integrate them over the
    // states in between as well.
    if (output_step && is_on(in.masscons)) mass_cq(in, grid, conccq, state.mass);
    if (output_step && is_on(in.chemshift)) state.shift = chemoshift_1(conccq, 1, grid);
    const bool dual = dual_potentials_needed(in), energies = free_energies_needed(in);
    if (!dual && !energies) return state;
    const int ns = in.ns;
    const std::int64_t points = grid.points;
    const RealArray& eqc = reference.eqc;
    if (energies) {
        // The means cover the whole grid and the block functions read them, so they must be
        // complete before the first block starts.
        row_means(ns, points, concs, scratch.species_mean);
        rxn_chempotl(in, scratch.species_mean, eqc, scratch.mu_chem);
    }
    // Density rows of a block: 0 dpsi, 1 rpsi, then ns rows each of the
    // transport, chemical and total free energies.
    constexpr std::int64_t stride = grid_block;
    double* density = &scratch.block_density.flat(1);
    double* mu_trans = &scratch.block_mu_trans.flat(1);
    double* mu_tot = &scratch.block_mu_tot.flat(1);
    // The rows to integrate form the half-open range from..to. With 3 species, dual potentials
    // alone give 0 to 2, energies alone 2 to 11, and the energy balance 0 to 13, as its two rows
    // follow the energies.
    const int from = dual ? 0 : 2, to = energies ? 2 + 3 * ns : 2;
    const bool balance = is_on(in.energydiss);
    RowIntegrals& integrals = scratch.integrals;
    integrals.start(points);
    for (std::int64_t first = 1; first <= points; first += grid_block) {
        // The last block may be shorter. With 10 points and blocks of 4, the blocks start at 1, 5
        // and 9 and hold 4, 4 and 2 points.
        const std::int64_t count = std::min(grid_block, points - first + 1);
        if (dual) {
            diff_dual_block(in, grid, concs, first, count, density);
            rxn_dual_block(in, ke, concs, first, count, density + stride);
        }
        if (energies) {
            diff_helmholtz_block(in, concs, scratch.species_mean, first, count, mu_trans,
                                 density + 2 * stride, stride);
            rxn_helmholtz_block(in, concs, scratch.mu_chem, first, count,
                                density + (2 + ns) * stride, stride);
            total_helmholtz_block(in, concs, eqc, first, count, mu_tot,
                                  density + (2 + 2 * ns) * stride, stride);
        }
        // This must follow the energy functions, since it is handed the total free energy rows
        // just filled. For 3 species those start at row 8, and the two balance rows are 11 and 12.
        if (balance) {
            double* f_density = density + (2 + 3 * ns) * stride;
            model_balance_block(in, grid.dx, points, conccq, concs, reference.balance_offsets,
                                density + (2 + 2 * ns) * stride, stride, first, count, f_density,
                                f_density + stride);
        }
        // Every row of the block in one pass, the rows' sums side by side.
        integrals.add(from, balance ? 4 + 3 * ns : to, density + from * stride, stride, first, count);
        // The copy happens inside the loop because the next block reuses the same scratch rows.
        // The offset b counts from 0 within the block and j from 1 on the grid.
        if (profiles != nullptr) {
            for (std::int64_t b = 0; b < count; ++b) {
                const std::int64_t j = first + b;
                profiles->dpsi(1, j) = density[b];
                profiles->rpsi(1, j) = density[stride + b];
                for (int k = 1; k <= ns; ++k) {
                    profiles->mu_trans(k, j) = mu_trans[(k - 1) * stride + b];
                    profiles->mu_tot(k, j) = mu_tot[(k - 1) * stride + b];
                }
            }
        }
    }
    const double width = grid.width;
    if (dual) {
        state.duald = integrals.area(0, width);
        state.dualr = integrals.area(1, width);
        state.total_dual = state.dualr + state.duald;
    }
    if (energies) {
        // Three potentials are copied whatever ns is, matching the three chemPotl tables; with two
        // reactions PL2 has none of its own.
        for (int k = 1; k <= 3; ++k) state.mu_chem[k - 1] = scratch.mu_chem(k);
        for (int k = 0; k < ns; ++k) {
            // The energies are sums over the species. With 3 species, the transport part adds rows
            // 2 to 4, the chemical part 5 to 7 and the total 8 to 10.
            state.he_trans = integrals.area(2 + k, width) + state.he_trans;
            state.he_chem = integrals.area(2 + ns + k, width) + state.he_chem;
            state.he_tot = integrals.area(2 + 2 * ns + k, width) + state.he_tot;
        }
    }
    if (balance) {
        state.balance.free_energy = integrals.area(2 + 3 * ns, width);
        state.balance.dissipation_rate = integrals.area(3 + 3 * ns, width);
        // The dissipation just integrated over the grid is replaced, not added to, so the exchange
        // rate and the dissipation rate come from the same end_exchange result.
        if (reference.reservoir_ends) {
            // Between reservoirs, D in the form that pairs with the exchange.
            state.balance.dissipation_rate = state.exchange.dissipation_rate;
            state.balance.exchange_rate = state.exchange.rate;
        }
    }
    return state;
}

void accumulate_state(std::int64_t n, double t, double dt, bool output_step, const Input& in,
                      const StateAnalyses& state, SeriesAccounts& accounts)
{
    // The exchange is stored before the switch is tested, so it stays current in runs without the
    // energy balance.
    accounts.end_exchange = state.exchange;
    if (!is_on(in.energydiss)) return;
    // The accounts extend from the previous state to this one, so states must be entered once each
    // and in time order, including those that are not output steps.
    accounts.transport.extend(n, t, dt, state.he_trans);
    accounts.chemical.extend(n, t, dt, state.he_chem);
    accounts.total.extend(n, t, dt, state.he_tot);
    accounts.duald_area.push(state.duald);
    accounts.dualr_area.push(state.dualr);
    accounts.total_dual_area.push(state.total_dual);
    accounts.balance.extend(t, state.balance, state.integrals);
    if (output_step) {
        // The factor 2 turns the time integral of a dual potential into the dissipated energy. The
        // integrals grow with every state entered, but these three values are refreshed on output
        // steps, so in between they keep the figures of the last output.
        accounts.e_diff = 2.0 * accounts.duald_area.area(t);
        accounts.e_rxn = 2.0 * accounts.dualr_area.area(t);
        accounts.e_total = 2.0 * accounts.total_dual_area.area(t);
    }
}

namespace {

int balance_stride_of(int nt)
{
    // Rounds nt / limit up, so that the regular samples fit the limit. If the limit were 1000,
    // 2500 states would give 2499 / 1000 + 1 = 3, hence 834 regular samples.
    return nt > balance_sample_limit ? (nt - 1) / balance_sample_limit + 1 : 1;
}

}  // namespace

void reserve_balance_samples(const Input& in, int nt, ZembOutput& zo)
{
    if (!is_on(in.energydiss)) return;
    // A stride above zero puts sample_balance on fixed spacing. Left at zero, the run is thinned
    // as it goes, which needs no step count in advance.
    zo.balance_stride = balance_stride_of(nt);
}

int balance_sample_count(const Input& in, int nt)
{
    if (!is_on(in.energydiss) || nt < 1) return 0;
    const int stride = balance_stride_of(nt);
    // Regular samples fall on states 1, 1 + stride and so on, and the last state is added if it is
    // not among them. With 8 states and stride 3 these are 1, 4 and 7 plus 8, so 4 samples.
    return (nt - 1) / stride + 1 + ((nt - 1) % stride != 0 ? 1 : 0);
}

namespace {

// Makes room for the next regular sample of a thinned run: with the
// samples full, every other one goes and the stride doubles.
bool thinned_sample_due(int n, int nt, BalanceSamples& samples)
{
    // The last state is taken whatever the stride, and before the fullness test, so it does not
    // cause another halving.
    if (n == nt) return true;
    if (samples.count == balance_sample_limit) {
        // With a limit of 4, states 1, 2, 3, 4 shrink to 1, 3 and the stride becomes 2, so state 5
        // is due and 6 is not. Copying upwards is sound because the source index 2i is at or ahead
        // of the target i.
        for (int i = 0; 2 * i < samples.count; ++i) {
            samples.at[static_cast<std::size_t>(i)] = samples.at[static_cast<std::size_t>(2 * i)];
        }
        // Rounding up keeps the middle sample of an odd count: 5 samples leave those at 0, 2 and
        // 4, which is 3.
        samples.count = (samples.count + 1) / 2;
        samples.stride *= 2;
    }
    return (n - 1) % samples.stride == 0;
}

}  // namespace

void sample_balance(int n, int nt, const Input& in, ZembOutput& zo)
{
    if (!is_on(in.energydiss)) return;
    BalanceSamples& samples = zo.accounts.balance_samples;
    // A zero stride selects the thinned rule, which may rearrange the samples as it answers.
    // Otherwise a state is skipped when it is neither on the stride nor the last one.
    if (zo.balance_stride == 0 ? !thinned_sample_due(n, nt, samples)
                               : (n - 1) % zo.balance_stride != 0 && n != nt) {
        return;
    }
    // The account is read as it stands, so accumulate_state must have entered state n before this
    // call.
    const ModelBalanceAccount& balance = zo.accounts.balance;
    if (samples.count < static_cast<int>(samples.at.size())) {
        samples.at[static_cast<std::size_t>(samples.count++)] =
            {balance.t, balance.released(), balance.dissipated(), balance.residual(), balance.exchanged()};
    }
}

void open_series(Series series, double t, const Input& in, const StateAnalyses& state,
                 const SeriesAccounts& accounts, ZembOutput& zo)
{
    const SeriesGroup g = group_of(series);
    if (!is_on(in, g.on)) return;
    std::vector<TableFile>& files = zo.series_files[static_cast<std::size_t>(series)];
    // Files are indexed like the group's tables, profiles included. Profile files are created here
    // too but get their lines in finish_series.
    files.resize(g.count);
    for (std::size_t m = 0; m < g.count; ++m) {
        files[m].create(g.tables[m].file, g.tables[m].format, zo.tables);
        // The data set receives later values without a name, so the order in which series are
        // added must match the order in which write_series_row sends them.
        if (zo.tables.dataset != nullptr && g.tables[m].row != nullptr) {
            zo.tables.dataset->add_series(g.tables[m].file);
        }
    }
    // The opening state is written at once, so the caller must not write a row for it again.
    write_series_row(series, t, in, state, accounts, zo);
}

void resume_dataset_series(const Input& in, ZembOutput& zo)
{
    // Announces the series to the data set again without creating a table file or sending a value.
    // Groups that are off are passed over, just as in open_series.
    if (zo.tables.dataset == nullptr) return;
    for (const Series series : series_in_order) {
        const SeriesGroup g = group_of(series);
        if (!is_on(in, g.on)) continue;
        for (std::size_t m = 0; m < g.count; ++m) {
            if (g.tables[m].row != nullptr) zo.tables.dataset->add_series(g.tables[m].file);
        }
    }
    add_end_flux_series(zo);
}

void add_end_flux_series(ZembOutput& zo)
{
    if (zo.tables.dataset == nullptr || !zo.reference.reservoir_ends) return;
    for (const EndFluxSeries& series : end_flux_series) zo.tables.dataset->add_series(series.name);
}

void end_flux_values(const StateAnalyses& state, ZembOutput& zo)
{
    if (zo.tables.dataset == nullptr || !zo.reference.reservoir_ends) return;
    // The values go out as [0][0], [0][1], [1][0], [1][1], and the names in end_flux_series have
    // to be listed in that order. The guard above equals the one in add_end_flux_series, so names
    // and values appear together or not at all.
    for (int k = 0; k < 2; ++k) {
        for (int e = 0; e < 2; ++e) zo.tables.dataset->series_value(state.exchange.flux[k][e]);
    }
}

void write_series_row(Series series, double t, const Input& in, const StateAnalyses& state,
                      const SeriesAccounts& accounts, ZembOutput& zo)
{
    const SeriesGroup g = group_of(series);
    if (!is_on(in, g.on)) return;
    std::vector<TableFile>& files = zo.series_files[static_cast<std::size_t>(series)];
    DatasetSink* dataset = zo.tables.dataset;
    for (std::size_t m = 0; m < g.count; ++m) {
        // Profiles are skipped without closing the gap, so m remains the right index for files.
        if (g.tables[m].row == nullptr) continue;
        // The value may come from the accounts, so on an output step accumulate_state has to run
        // before the row is written.
        const double value = g.tables[m].row(state, accounts);
        files[m].line(t, value);
        if (dataset != nullptr) dataset->series_value(value);
    }
}

void finish_series(Series series, const Input& in, const Grid& grid, ZembOutput& zo)
{
    const RealArray& x = grid.x;
    const SeriesGroup g = group_of(series);
    if (!is_on(in, g.on)) return;
    std::vector<TableFile>& files = zo.series_files[static_cast<std::size_t>(series)];
    bool profiles = false;
    // Groups with time series alone skip the grid loop and go straight to closing their files.
    for (std::size_t m = 0; m < g.count; ++m) profiles = profiles || g.tables[m].profile != nullptr;
    if (profiles) {
        for (int j = 1; j <= grid.points; ++j) {
            for (std::size_t m = 0; m < g.count; ++m) {
                // The values are those zo.profiles holds now, so the final state must have been
                // evaluated into them. Each file gets its points in grid order although the lines
                // of several files alternate.
                if (g.tables[m].profile != nullptr) files[m].line(x(j), g.tables[m].profile(zo.profiles, j));
            }
        }
    }
    for (TableFile& file : files) file.close();
    if (profiles && zo.tables.dataset != nullptr) {
        for (std::size_t m = 0; m < g.count; ++m) {
            const auto profile = g.tables[m].profile;
            if (profile == nullptr) continue;
            // The accessor is captured by value because it is local to this pass of the loop,
            // while the profiles are reached through zo.
            zo.tables.dataset->profile(g.tables[m].file, grid.points,
                                       [&zo, profile](int j) { return profile(zo.profiles, j); });
        }
    }
}

std::int64_t series_rows_through(std::int64_t n, const TimeGrid& time)
{
    return n < 1 ? 0 : series_rows(n, time.nt, time);
}

std::int64_t table_rows_through(const TableEntry& table, std::int64_t n, const TimeGrid& time,
                                int points)
{
    if (table.kind == TableKind::Series) return series_rows_through(n, time);
    // Profiles are written once, at the end: a table on 200 points has 0 rows until state nt and
    // 200 from then on.
    return n == time.nt ? points : 0;
}

namespace {

// The count and the stride of the balance sample once state n is recorded.
struct SampleShape {
    // The defaults describe a run without the energy balance, or one before its first state.
    std::int64_t count = 0, stride = 1;
};

SampleShape balance_sample_shape(const Input& in, int nt, std::int64_t n, bool thinned)
{
    SampleShape shape;
    if (!is_on(in.energydiss) || n < 1) return shape;
    if (!thinned) {
        const std::int64_t stride = balance_stride_of(nt);
        // The last state counts as an extra sample only once it is reached. With 8 states and
        // stride 3, n = 7 gives 3 samples and n = 8 gives 4. The returned stride stays 1, since
        // fixed spacing does not alter the stride kept with the samples.
        shape.count = (n - 1) / stride + 1 + (n == nt && (nt - 1) % stride != 0 ? 1 : 0);
        return shape;
    }
    // The thinned sample as sample_balance keeps it, visiting only the
    // states where it changes: the samples and the state right after the
    // sample that filled them (where every other one is dropped).
    for (std::int64_t k = 1; k <= n;) {
        if (shape.count == balance_sample_limit) {
            shape.count = (shape.count + 1) / 2;
            shape.stride *= 2;
        }
        if (k == nt || (k - 1) % shape.stride == 0) ++shape.count;
        // The step goes to the next state on the stride: from k = 5 with stride 2 it leads to 7. A
        // full sample moves on by one state instead, because the halving takes place there.
        k = shape.count == balance_sample_limit ? k + 1 : ((k - 1) / shape.stride + 1) * shape.stride + 1;
    }
    return shape;
}

}  // namespace

int balance_samples_through(const Input& in, int nt, std::int64_t n, bool thinned)
{
    return static_cast<int>(balance_sample_shape(in, nt, n, thinned).count);
}

std::vector<const TableEntry*> series_group_entries(Series group, const Input& in)
{
    const SeriesGroup g = group_of(group);
    std::vector<const TableEntry*> entries;
    // A group that is off yields an empty list. Otherwise the entries stand in the same order as
    // the group's files.
    if (!is_on(in, g.on)) return entries;
    for (std::size_t m = 0; m < g.count; ++m) entries.push_back(find_table(g.tables[m].file));
    return entries;
}

// Checks that stored accounts can belong to state n of this run. The result is null when
// everything fits, otherwise a phrase naming the first part that does not.
const char* accounts_misfit(const Input& in, int nt, int points, std::int64_t n,
                            const SeriesAccounts& accounts, bool thinned)
{
    // accumulate_state enters every state with the energy balance on, and
    // the time derivatives of the free energies from the second state on.
    const bool on = is_on(in.energydiss);
    // A first state has no derivative yet, and the second brings the count to 2 at once: n = 1
    // expects 0, n = 2 expects 2 and n = 5 expects 5. With the balance off, both counts must be 0.
    const std::int64_t states = on ? n : 0, derivatives = on && n >= 2 ? n : 0;
    for (const EnergyAccount* energy : {&accounts.transport, &accounts.chemical, &accounts.total}) {
        if (energy->derivative_area.count() != derivatives) return "the integrals of the free energies";
    }
    for (const RunningArea* area : {&accounts.duald_area, &accounts.dualr_area, &accounts.total_dual_area,
                                    &accounts.balance.dissipation_area}) {
        if (area->count() != states) return "the integrals of the dual potentials";
    }
    const SampleShape shape = balance_sample_shape(in, nt, n, thinned);
    // The stride is compared as well, because equal counts can arise from different spacings and
    // later samples would then fall on the wrong states.
    if (accounts.balance_samples.count != shape.count || accounts.balance_samples.stride != shape.stride) {
        return "the sample of the energy balance";
    }
    const EquilibriumFaultCount& faults = accounts.faults;
    // A failed state has at least one failed point and at most all of them. With 2 failed states
    // on 100 points, the point count must lie between 2 and 200.
    if (faults.states < 0 || faults.states > n || faults.points < faults.states ||
        faults.points > faults.states * points) {
        return "the count of failed equilibria";
    }
    return nullptr;
}

}  // namespace gradbind
