#include "vantor_output.hpp"

#include "functions.hpp"
#include "table_file.hpp"

namespace gradbind {

namespace {

// The tables of the first five rows of a table built on the stacked
// concentrations (total P, total L, P, L, PL), named after the row and the
// quantity: "Pt_flux.txt", "Lt_flux.txt", "P_flux.txt", ...
std::vector<ProfileColumn> stacked_rows(const std::string& quantity, const RealArray& table)
{
    std::vector<ProfileColumn> columns;
    int row = 1;
    for (const char* name : {"Pt", "Lt", "P", "L", "PL"}) {
        std::string file = name;
        file.append("_").append(quantity).append(".txt");
        columns.push_back(row_of(file, table, row++));
    }
    return columns;
}

}  // namespace

void boundary_cond(const Input& in, ChemotaxisTools& ct)
{
    const int l = in.l;
    ct.new_total_p(1, 1) = boundary_2(ct.new_total_p(1, 2), ct.new_total_p(1, 3));
    ct.new_total_l(1, 1) = boundary_2(ct.new_total_l(1, 2), ct.new_total_l(1, 3));
    ct.new_total_p(1, l + 1) = boundary_2(ct.new_total_p(1, l), ct.new_total_p(1, l - 1));
    ct.new_total_l(1, l + 1) = boundary_2(ct.new_total_l(1, l), ct.new_total_l(1, l - 1));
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
    const LineFormat format = LineFormat::EndOfRun;
    if (is_on(in.diffflux)) {
        spatial_diff(1, in, ct, d);
        diff_flux(ct.numtot, ct.conctot, in, ct, d);
        write_profiles(format, x, points, stacked_rows("flux", d.dflux), tables);
    }
    if (is_on(in.diffflux2)) {
        if (!d.dflux2.exists()) d.dflux2.create("dflux2", ct.numtot, points);
        diff_flux2(ct.numtot, ct.conctot, in, f.state, ct, d);
        write_profiles(format, x, points, stacked_rows("flux2", d.dflux2), tables);
    }
    if (is_on(in.thermflux)) {
        thermodriving_flux(in.ncq, in, td);
        write_profiles(format, x, points,
                       {row_of("Pt_fluxBind.txt", td.bind_flux, 1),
                        row_of("Lt_fluxBind.txt", td.bind_flux, 2)}, tables);
        if (is_on(in.crossdiff)) {
            write_profiles(format, x, points,
                           {row_of("DPb.txt", td.d_bind, 1), row_of("DLb.txt", td.d_bind, 2)},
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
    const LineFormat format = LineFormat::EndOfRun;
    if (is_on(in.diffforce)) {
        diff_force(ct.numtot, ct.conctot, in, ct, d);
        write_profiles(format, x, points, stacked_rows("dForce", d.dforce), tables);
    }
    if (is_on(in.grad)) {
        grad1(ct.numtot, ct.conctot, ct.concgrad, in);
        write_profiles(format, x, points, stacked_rows("grad", ct.concgrad), tables);
    }
    if (is_on(in.thermforce)) {
        thermodriving_force(in.ncq, in, td);
        write_profiles(format, x, points,
                       {row_of("Pt_bindforce.txt", td.bind_force, 1),
                        row_of("Lt_bindforce.txt", td.bind_force, 2)}, tables);
        if (is_on(in.poly)) {
            write_profiles(format, x, points,
                           {row_of("P_poly.txt", td.xi, 1), row_of("L_poly.txt", td.xi, 2)},
                           tables);
        }
        if (is_on(in.gradpoly)) {
            write_profiles(format, x, points,
                           {row_of("P_polyGrad.txt", td.xi_grad, 1),
                            row_of("L_polyGrad.txt", td.xi_grad, 2)}, tables);
        }
    }
}

void output_chi(const EndOfRunFields& f)
{
    TableLog& tables = f.tables;
    const Input& in = f.in;
    ChemotaxisTools& ct = f.ct;
    if (!is_on(in.molfrac)) return;
    molfrac_onesite(in, f.state, ct);
    write_profiles(LineFormat::EndOfRun, f.grid.x, f.grid.points,
                   {{"P_mol.txt", [&ct](int j) { return ct.chi(1, 1, j); }},
                    {"L_mol.txt", [&ct](int j) { return ct.chi(2, 2, j); }}}, tables);
}

void out_qkratio(const EndOfRunFields& f)
{
    TableLog& tables = f.tables;
    const Input& in = f.in;
    ChemotaxisTools& ct = f.ct;
    if (!is_on(in.qkratio)) return;
    if (!ct.q.exists()) ct.q.create("q", in.nrxn, f.grid.points);
    if (!ct.qk.exists()) ct.qk.create("qk", in.nrxn, f.grid.points);
    qk_solve(in, f.state, ct);
    write_profiles(LineFormat::EndOfRun, f.grid.x, f.grid.points, {row_of("QK_ratio.txt", ct.qk, 1)},
                   tables);
}

}  // namespace gradbind
