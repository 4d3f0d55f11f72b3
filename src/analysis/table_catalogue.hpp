#pragma once
// Every result table a run can write, in one list: its file, the switches
// that gate it, its kind, its line format and what its columns hold. The
// list is in the order in which a run with every switch on creates the
// tables: the time-series groups (and the profiles of their last state) at
// time zero, then the end-of-run profiles.
//
// The series groups take their tables from here, the profile writers their
// file names, the run record its list of tables and the tests their lists of
// formats and gates. A new table is one entry here (and its TableId), its
// kernel and its evaluation.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "switches.hpp"
#include "table_file.hpp"

namespace gradbind {

// A time series has one line per output time (t, value), a profile one line
// per grid point (x, value).
enum class TableKind { Series, Profile };

// One per table, in the order of the catalogue.
enum class TableId {
    P_mass, L_mass,
    Pt_chemoShift,
    Dual_D, Dual_R, Dual_tot, dualD_xpos, dualR_xpos,
    transPotl_P, transPotl_L, transPotl_PL,
    chemPotl_P, chemPotl_L, chemPotl_PL,
    totalPotl_P, totalPotl_L, totalPotl_PL,
    E_Tr, E_Ch, Helmholtz,
    Diss_D, Diss_R, Diss_tot, deltaE_D, deltaE_R, deltaE_tot,
    P, L, PL, Pt, Lt, PL2,
    Pt_dForce, Lt_dForce, P_dForce, L_dForce, PL_dForce,
    Pt_grad, Lt_grad, P_grad, L_grad, PL_grad,
    Pt_bindforce, Lt_bindforce,
    P_poly, L_poly,
    P_polyGrad, L_polyGrad,
    Pt_flux, Lt_flux, P_flux, L_flux, PL_flux,
    Pt_flux2, Lt_flux2, P_flux2, L_flux2, PL_flux2,
    Pt_fluxBind, Lt_fluxBind,
    DPb, DLb,
    P_mol, L_mol,
    QK_ratio,
};

// The value column (the second; the first is t or x): the quantity, shared
// by the tables of one family, what it is of, and what it is in words.
struct ValueColumn {
    const char* quantity;
    const char* of;
    const char* what;
};

struct TableEntry {
    TableId id;
    const char* file;
    Switch gate;          // the table's own switch
    Switch also;          // a switch that must be on as well, or Switch::none
    bool two_reactions;   // written only with two binding reactions
    TableKind kind;
    LineFormat format;
    ValueColumn value;
};

namespace catalogue_entries {

using S = Switch;
inline constexpr TableKind series = TableKind::Series, profile = TableKind::Profile;
inline constexpr LineFormat trajectory = LineFormat::Trajectory, end_of_run = LineFormat::EndOfRun,
                            free = LineFormat::Free;
inline constexpr Switch none = Switch::none;

// The identifier of a table and its file, named alike.
#define GRADBIND_TABLE(name) TableId::name, #name ".txt"

inline constexpr TableEntry entries[] = {
    // Amounts and the chemotactic shift, over time.
    {GRADBIND_TABLE(P_mass), S::masscons, none, false, series, free,
     {"amount", "total P", "amount of total P in the domain"}},
    {GRADBIND_TABLE(L_mass), S::masscons, none, false, series, free,
     {"amount", "total L", "amount of total L in the domain"}},
    {GRADBIND_TABLE(Pt_chemoShift), S::chemshift, none, false, series, free,
     {"shift", "total P", "distance of the centre of mass of total P from the middle of the domain"}},
    // Dual potentials (dissipation functions).
    {GRADBIND_TABLE(Dual_D), S::dualpotl, none, false, series, trajectory,
     {"dual_potential", "diffusion", "diffusive dual potential: integral of half flux times force, summed over the species"}},
    {GRADBIND_TABLE(Dual_R), S::dualpotl, none, false, series, trajectory,
     {"dual_potential", "reaction 1", "dual potential of reaction 1: integral of (kf - kb) ln(kf/kb) / 2"}},
    {GRADBIND_TABLE(Dual_tot), S::dualpotl, none, false, series, trajectory,
     {"dual_potential", "total", "sum of the diffusive and the reaction dual potentials"}},
    {GRADBIND_TABLE(dualD_xpos), S::dualpotl, none, false, profile, trajectory,
     {"dual_density", "diffusion", "density of the diffusive dual potential at the last state"}},
    {GRADBIND_TABLE(dualR_xpos), S::dualpotl, none, false, profile, trajectory,
     {"dual_density", "reaction 1", "density of the dual potential of reaction 1 at the last state"}},
    // Chemical potentials and free energies.
    {GRADBIND_TABLE(transPotl_P), S::chemenergy, none, false, profile, trajectory,
     {"transport_potential", "free P", "transport potential ln(c / mean c) of free P at the last state"}},
    {GRADBIND_TABLE(transPotl_L), S::chemenergy, none, false, profile, trajectory,
     {"transport_potential", "free L", "transport potential ln(c / mean c) of free L at the last state"}},
    {GRADBIND_TABLE(transPotl_PL), S::chemenergy, none, false, profile, trajectory,
     {"transport_potential", "PL", "transport potential ln(c / mean c) of PL at the last state"}},
    {GRADBIND_TABLE(chemPotl_P), S::chemenergy, none, false, series, trajectory,
     {"chemical_potential", "free P", "chemical potential ln(mean c / c_ref) of free P"}},
    {GRADBIND_TABLE(chemPotl_L), S::chemenergy, none, false, series, trajectory,
     {"chemical_potential", "free L", "chemical potential ln(mean c / c_ref) of free L"}},
    {GRADBIND_TABLE(chemPotl_PL), S::chemenergy, none, false, series, trajectory,
     {"chemical_potential", "PL", "chemical potential ln(mean c / c_ref) of PL"}},
    {GRADBIND_TABLE(totalPotl_P), S::chemenergy, none, false, profile, trajectory,
     {"total_potential", "free P", "total potential ln(c / c_ref) of free P at the last state"}},
    {GRADBIND_TABLE(totalPotl_L), S::chemenergy, none, false, profile, trajectory,
     {"total_potential", "free L", "total potential ln(c / c_ref) of free L at the last state"}},
    {GRADBIND_TABLE(totalPotl_PL), S::chemenergy, none, false, profile, trajectory,
     {"total_potential", "PL", "total potential ln(c / c_ref) of PL at the last state"}},
    {GRADBIND_TABLE(E_Tr), S::chemenergy, none, false, series, trajectory,
     {"free_energy", "transport", "transport free energy: sum over the species of the integral of c ln(c / mean c)"}},
    {GRADBIND_TABLE(E_Ch), S::chemenergy, none, false, series, trajectory,
     {"free_energy", "chemical", "chemical free energy: sum over the species of (mu_chem - 1) times the integral of c"}},
    {GRADBIND_TABLE(Helmholtz), S::chemenergy, none, false, series, trajectory,
     {"free_energy", "total", "total free energy: sum over the species of the integral of c (ln(c / c_ref) - 1)"}},
    // Dissipated and released energies since time zero.
    {GRADBIND_TABLE(Diss_D), S::energydiss, none, false, series, trajectory,
     {"dissipated_energy", "diffusion", "energy dissipated by diffusion: 2 x the time integral of the diffusive dual potential"}},
    {GRADBIND_TABLE(Diss_R), S::energydiss, none, false, series, trajectory,
     {"dissipated_energy", "reaction", "energy dissipated by reaction 1: 2 x the time integral of its dual potential"}},
    {GRADBIND_TABLE(Diss_tot), S::energydiss, none, false, series, trajectory,
     {"dissipated_energy", "total", "energy dissipated in all: 2 x the time integral of the total dual potential"}},
    {GRADBIND_TABLE(deltaE_D), S::energydiss, none, false, series, trajectory,
     {"released_energy", "diffusion", "transport free energy released: minus the time integral of its time derivative"}},
    {GRADBIND_TABLE(deltaE_R), S::energydiss, none, false, series, trajectory,
     {"released_energy", "reaction", "chemical free energy released: minus the time integral of its time derivative"}},
    {GRADBIND_TABLE(deltaE_tot), S::energydiss, none, false, series, trajectory,
     {"released_energy", "total", "total free energy released: minus the time integral of its time derivative"}},
    // Final concentrations.
    {GRADBIND_TABLE(P), S::finalconc, none, false, profile, trajectory,
     {"concentration", "free P", "final concentration of free P"}},
    {GRADBIND_TABLE(L), S::finalconc, none, false, profile, trajectory,
     {"concentration", "free L", "final concentration of free L"}},
    {GRADBIND_TABLE(PL), S::finalconc, none, false, profile, trajectory,
     {"concentration", "PL", "final concentration of the complex PL"}},
    {GRADBIND_TABLE(Pt), S::finalconc, none, false, profile, trajectory,
     {"concentration", "total P", "final concentration of total P"}},
    {GRADBIND_TABLE(Lt), S::finalconc, none, false, profile, trajectory,
     {"concentration", "total L", "final concentration of total L"}},
    {GRADBIND_TABLE(PL2), S::finalconc, none, true, profile, trajectory,
     {"concentration", "PL2", "final concentration of the complex PL2"}},
    // Final forces, gradients and binding polynomials.
    {GRADBIND_TABLE(Pt_dForce), S::diffforce, none, false, profile, end_of_run,
     {"diffusive_force", "total P", "final diffusive force -(dc/dx) / c of total P"}},
    {GRADBIND_TABLE(Lt_dForce), S::diffforce, none, false, profile, end_of_run,
     {"diffusive_force", "total L", "final diffusive force -(dc/dx) / c of total L"}},
    {GRADBIND_TABLE(P_dForce), S::diffforce, none, false, profile, end_of_run,
     {"diffusive_force", "free P", "final diffusive force -(dc/dx) / c of free P"}},
    {GRADBIND_TABLE(L_dForce), S::diffforce, none, false, profile, end_of_run,
     {"diffusive_force", "free L", "final diffusive force -(dc/dx) / c of free L"}},
    {GRADBIND_TABLE(PL_dForce), S::diffforce, none, false, profile, end_of_run,
     {"diffusive_force", "PL", "final diffusive force -(dc/dx) / c of PL"}},
    {GRADBIND_TABLE(Pt_grad), S::grad, none, false, profile, end_of_run,
     {"gradient", "total P", "final gradient dc/dx of total P"}},
    {GRADBIND_TABLE(Lt_grad), S::grad, none, false, profile, end_of_run,
     {"gradient", "total L", "final gradient dc/dx of total L"}},
    {GRADBIND_TABLE(P_grad), S::grad, none, false, profile, end_of_run,
     {"gradient", "free P", "final gradient dc/dx of free P"}},
    {GRADBIND_TABLE(L_grad), S::grad, none, false, profile, end_of_run,
     {"gradient", "free L", "final gradient dc/dx of free L"}},
    {GRADBIND_TABLE(PL_grad), S::grad, none, false, profile, end_of_run,
     {"gradient", "PL", "final gradient dc/dx of PL"}},
    {GRADBIND_TABLE(Pt_bindforce), S::thermforce, none, false, profile, end_of_run,
     {"binding_force", "total P", "binding force d ln(xi1)/dx on total P"}},
    {GRADBIND_TABLE(Lt_bindforce), S::thermforce, none, false, profile, end_of_run,
     {"binding_force", "total L", "binding force d ln(xi2)/dx on total L"}},
    {GRADBIND_TABLE(P_poly), S::poly, S::thermforce, false, profile, end_of_run,
     {"binding_polynomial", "free P", "binding polynomial xi1 of P"}},
    {GRADBIND_TABLE(L_poly), S::poly, S::thermforce, false, profile, end_of_run,
     {"binding_polynomial", "free L", "binding polynomial xi2 of L"}},
    {GRADBIND_TABLE(P_polyGrad), S::gradpoly, S::thermforce, false, profile, end_of_run,
     {"binding_polynomial_gradient", "free P", "gradient dxi1/dx of the binding polynomial of P"}},
    {GRADBIND_TABLE(L_polyGrad), S::gradpoly, S::thermforce, false, profile, end_of_run,
     {"binding_polynomial_gradient", "free L", "gradient dxi2/dx of the binding polynomial of L"}},
    // Final fluxes and the binding transport coefficients.
    {GRADBIND_TABLE(Pt_flux), S::diffflux, none, false, profile, end_of_run,
     {"fick_flux", "total P", "final Fick flux -D dc/dx of total P (with the coefficient of free P)"}},
    {GRADBIND_TABLE(Lt_flux), S::diffflux, none, false, profile, end_of_run,
     {"fick_flux", "total L", "final Fick flux -D dc/dx of total L (with the coefficient of free L)"}},
    {GRADBIND_TABLE(P_flux), S::diffflux, none, false, profile, end_of_run,
     {"fick_flux", "free P", "final Fick flux -D dc/dx of free P"}},
    {GRADBIND_TABLE(L_flux), S::diffflux, none, false, profile, end_of_run,
     {"fick_flux", "free L", "final Fick flux -D dc/dx of free L"}},
    {GRADBIND_TABLE(PL_flux), S::diffflux, none, false, profile, end_of_run,
     {"fick_flux", "PL", "final Fick flux -D dc/dx of PL"}},
    {GRADBIND_TABLE(Pt_flux2), S::diffflux2, none, false, profile, end_of_run,
     {"flux_of_dc", "total P", "final flux d(-D c)/dx of total P (D the mole-fraction average)"}},
    {GRADBIND_TABLE(Lt_flux2), S::diffflux2, none, false, profile, end_of_run,
     {"flux_of_dc", "total L", "final flux d(-D c)/dx of total L (D the mole-fraction average)"}},
    {GRADBIND_TABLE(P_flux2), S::diffflux2, none, false, profile, end_of_run,
     {"flux_of_dc", "free P", "final flux d(-D c)/dx of free P"}},
    {GRADBIND_TABLE(L_flux2), S::diffflux2, none, false, profile, end_of_run,
     {"flux_of_dc", "free L", "final flux d(-D c)/dx of free L"}},
    {GRADBIND_TABLE(PL_flux2), S::diffflux2, none, false, profile, end_of_run,
     {"flux_of_dc", "PL", "final flux d(-D c)/dx of PL"}},
    {GRADBIND_TABLE(Pt_fluxBind), S::thermflux, none, false, profile, end_of_run,
     {"binding_flux", "total P", "binding-driven flux D_P P dxi1/dx of total P"}},
    {GRADBIND_TABLE(Lt_fluxBind), S::thermflux, none, false, profile, end_of_run,
     {"binding_flux", "total L", "binding-driven flux D_L L dxi2/dx of total L"}},
    {GRADBIND_TABLE(DPb), S::crossdiff, S::thermflux, false, profile, end_of_run,
     {"binding_coefficient", "total P", "binding transport coefficient D_P P"}},
    {GRADBIND_TABLE(DLb), S::crossdiff, S::thermflux, false, profile, end_of_run,
     {"binding_coefficient", "total L", "binding transport coefficient D_L L"}},
    // Final mole fractions and the binding ratio.
    {GRADBIND_TABLE(P_mol), S::molfrac, none, false, profile, end_of_run,
     {"mole_fraction", "free P", "final share of free P in total P"}},
    {GRADBIND_TABLE(L_mol), S::molfrac, none, false, profile, end_of_run,
     {"mole_fraction", "free L", "final share of free L in total L"}},
    {GRADBIND_TABLE(QK_ratio), S::qkratio, none, false, profile, end_of_run,
     {"binding_ratio", "reaction 1", "reaction quotient over dissociation constant of reaction 1, P L / (PL K1)"}},
};

#undef GRADBIND_TABLE

}  // namespace catalogue_entries

inline constexpr const auto& table_catalogue = catalogue_entries::entries;

inline constexpr std::size_t table_count = std::size(table_catalogue);

constexpr bool catalogue_in_order()
{
    for (std::size_t t = 0; t < table_count; ++t) {
        if (table_catalogue[t].id != static_cast<TableId>(t)) return false;
    }
    return true;
}
static_assert(catalogue_in_order(), "the entries of the catalogue follow TableId");

constexpr const TableEntry& table_entry(TableId id) { return table_catalogue[static_cast<std::size_t>(id)]; }
constexpr const char* table_file(TableId id) { return table_entry(id).file; }

// A profile table of the catalogue: its value at grid point j.
struct CatalogueProfile {
    TableId id;
    std::function<double(int)> value;
};

// Row `row` of a two-index table as the profile table `id`.
inline CatalogueProfile row_of(TableId id, const RealArray& table, int row)
{
    return {id, [&table, row](int j) { return table(row, j); }};
}

// Creates the profile tables in the order given, in the line format the
// catalogue gives them (one for all), writes x(j) and the value at every
// grid point j = 1 .. points, and closes them.
void write_profiles(const RealArray& x, int points, const std::vector<CatalogueProfile>& tables,
                    TableLog& log);

// The entry of the table named `file`, or null.
const TableEntry* find_table(const std::string& file);

}  // namespace gradbind
