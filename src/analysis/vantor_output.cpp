/*
 * Sets the end values of the new totals during a run and writes the binding profiles once it is
 * over. The output functions follow one pattern: a switch in the input is tested, a solver fills a
 * working array in ct, d or td, and rows of that array go to write_profiles, which also gets the
 * shared table log. The solver call therefore has to stay ahead of the write that reads its array.
 * The two boundary functions write no tables and change nothing but the first and last grid point
 * of the new totals.
 */
#include "vantor_output.hpp"

#include "functions.hpp"
#include "table_catalogue.hpp"

namespace gradbind {

namespace {

// The tables of the first five rows of a table built on the stacked
// concentrations (total P, total L, P, L, PL): `first`, the table of total P,
// and the four that follow it in the catalogue.
std::vector<CatalogueProfile> stacked_rows(TableId first, const RealArray& table)
{
    std::vector<CatalogueProfile> tables;
    for (int row = 1; row <= 5; ++row) {
        // The table id is found by counting on from first, so row 3 gets first + 2. The five
        // enumerators must stay consecutive and in the row order of the array, or profiles land in
        // the wrong tables.
        tables.push_back(row_of(static_cast<TableId>(static_cast<int>(first) + row - 1), table, row));
    }
    return tables;
}

}  // namespace

void boundary_cond(const Grid& grid, ChemotaxisTools& ct)
{
    const int last = grid.points;
    // The nearest neighbour goes first, then the one behind it, at both ends. These interior
    // values must already be those of the new step, and the grid needs at least three points.
    ct.new_total_p(1, 1) = boundary_2(ct.new_total_p(1, 2), ct.new_total_p(1, 3));
    ct.new_total_l(1, 1) = boundary_2(ct.new_total_l(1, 2), ct.new_total_l(1, 3));
    ct.new_total_p(1, last) = boundary_2(ct.new_total_p(1, last - 1), ct.new_total_p(1, last - 2));
    ct.new_total_l(1, last) = boundary_2(ct.new_total_l(1, last - 1), ct.new_total_l(1, last - 2));
}

void boundary_reservoir(const Grid& grid, const State& old, ChemotaxisTools& ct)
{
    for (int j : {1, grid.points}) {
        ct.new_total_p(1, j) = old.totals(1, j);
        ct.new_total_l(1, j) = old.totals(2, j);
    }
}

void output_flux(const EndOfRunFields& f)
{
    TableLog& tables = f.tables;
    const Input& in = f.in;
    ChemotaxisTools& ct = f.ct;
    Diffusion& d = f.df;
    ThermoDriving& td = f.td;
    const RealArray& x = f.grid.x;
    const int points = f.grid.points;
    if (is_on(in.diffflux)) {
        spatial_diff(1, in, f.grid, ct, d);
        diff_flux(ct.numtot, ct.conctot, in, f.grid, ct, d);
        write_profiles(x, points, stacked_rows(TableId::Pt_flux, d.dflux), tables);
    }
    if (is_on(in.diffflux2)) {
        // The array is created on first use, so a run without this switch does not hold it, and a
        // second call reuses it.
        if (!d.dflux2.exists()) d.dflux2.create("dflux2", ct.numtot, points);
        diff_flux2(ct.numtot, ct.conctot, in, f.grid, f.state, ct, d);
        write_profiles(x, points, stacked_rows(TableId::Pt_flux2, d.dflux2), tables);
    }
    if (is_on(in.thermflux)) {
        thermodriving_flux(in.ncq, f.grid, td);
        write_profiles(x, points,
                       {row_of(TableId::Pt_fluxBind, td.bind_flux, 1),
                        row_of(TableId::Lt_fluxBind, td.bind_flux, 2)}, tables);
        // The coefficients are written inside the thermflux branch, after its solver call. With
        // crossdiff on and thermflux off, no table of them appears.
        if (is_on(in.crossdiff)) {
            write_profiles(x, points,
                           {row_of(TableId::DPb, td.d_bind, 1), row_of(TableId::DLb, td.d_bind, 2)},
                           tables);
        }
    }
}

void output_force(const EndOfRunFields& f)
{
    TableLog& tables = f.tables;
    const Input& in = f.in;
    ChemotaxisTools& ct = f.ct;
    Diffusion& d = f.df;
    ThermoDriving& td = f.td;
    const RealArray& x = f.grid.x;
    const int points = f.grid.points;
    if (is_on(in.diffforce)) {
        diff_force(ct.numtot, ct.conctot, f.grid, ct, d);
        write_profiles(x, points, stacked_rows(TableId::Pt_dForce, d.dforce), tables);
    }
    if (is_on(in.grad)) {
        grad1(ct.numtot, ct.conctot, ct.concgrad, f.grid);
        write_profiles(x, points, stacked_rows(TableId::Pt_grad, ct.concgrad), tables);
    }
    if (is_on(in.thermforce)) {
        thermodriving_force(in.ncq, f.grid, td);
        write_profiles(x, points,
                       {row_of(TableId::Pt_bindforce, td.bind_force, 1),
                        row_of(TableId::Lt_bindforce, td.bind_force, 2)}, tables);
        // Both polynomial switches depend on thermforce in the same way: alone they write nothing.
        if (is_on(in.poly)) {
            write_profiles(x, points,
                           {row_of(TableId::P_poly, td.xi, 1), row_of(TableId::L_poly, td.xi, 2)},
                           tables);
        }
        if (is_on(in.gradpoly)) {
            write_profiles(x, points,
                           {row_of(TableId::P_polyGrad, td.xi_grad, 1),
                            row_of(TableId::L_polyGrad, td.xi_grad, 2)}, tables);
        }
    }
}

void output_chi(const EndOfRunFields& f)
{
    TableLog& tables = f.tables;
    const Input& in = f.in;
    ChemotaxisTools& ct = f.ct;
    if (!is_on(in.molfrac)) return;
    molfrac_onesite(f.grid, f.state, ct);
    // The array has three indices and the shares sit on its diagonal, (1, 1) and (2, 2), so each
    // table gets its own accessor in place of row_of.
    write_profiles(f.grid.x, f.grid.points,
                   {{TableId::P_mol, [&ct](int j) { return ct.chi(1, 1, j); }},
                    {TableId::L_mol, [&ct](int j) { return ct.chi(2, 2, j); }}}, tables);
}

void out_qkratio(const EndOfRunFields& f)
{
    TableLog& tables = f.tables;
    const Input& in = f.in;
    ChemotaxisTools& ct = f.ct;
    if (!is_on(in.qkratio)) return;
    // Both arrays have a row per reaction, although row 1 of qk is the one written.
    if (!ct.q.exists()) ct.q.create("q", in.nrxn, f.grid.points);
    if (!ct.qk.exists()) ct.qk.create("qk", in.nrxn, f.grid.points);
    qk_solve(in, f.grid, f.state, ct);
    write_profiles(f.grid.x, f.grid.points, {row_of(TableId::QK_ratio, ct.qk, 1)}, tables);
}

}  // namespace gradbind
