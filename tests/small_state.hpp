#pragma once
// Small hand-made states for the tests of single procedures: a grid of a few
// points, one or two reactions, and the arrays a procedure reads and writes.

#include "run_state.hpp"
#include "temp_folder.hpp"

namespace test_state {

using namespace gradbind;

// Parameters of a grid of l intervals on [0, width] with one reaction (or
// two), every diffusion coefficient 1, kd = 1 and a time step dt.
inline Input small_input(int l, double width = 1.0, int nrxn = 1, double dt = 0.001)
{
    Input in;
    in.ncq = 2;
    in.nrxn = nrxn;
    in.ns = nrxn == 1 ? 3 : 4;
    in.l = l;
    in.width = width;
    in.ts_out = 1;
    in.dc.create("dc", in.ns);
    in.dc.fill(1.0);
    in.dt_requested = dt;
    in.tf = 9.0 * dt;  // ten states
    derive_grid_and_time(in);
    in.kd.create("kd", nrxn);
    in.kd.fill(1.0);
    in.k1.create("k1", nrxn);
    in.k1.fill(1.0);
    in.k2.create("k2", nrxn);
    in.k2.fill(1.0);
    in.nr.create("nr", nrxn);
    in.np.create("np", nrxn);
    in.nu.create("nu", nrxn, in.ns);
    in.nr(1) = 2;
    in.np(1) = 1;
    in.nu(1, 1) = -1.0;
    in.nu(1, 2) = -1.0;
    in.nu(1, 3) = 1.0;
    if (nrxn == 2) {
        in.nr(2) = 3;
        in.np(2) = 1;
        in.nu(2, 2) = -1.0;
        in.nu(2, 3) = -1.0;
        in.nu(2, 4) = 1.0;
    }
    return in;
}

// A state of `in`, zero-filled, on its grid.
struct Fields : State {
    Grid grid;
};
inline Fields small_fields(const Input& in)
{
    Fields ic;
    ic.grid = grid_of(in);
    ic.create(in, ic.grid.points);
    return ic;
}

// A one-row table holding `values`.
inline RealArray row(std::initializer_list<double> values)
{
    RealArray table("row", 1, static_cast<std::int64_t>(values.size()));
    int p = 1;
    for (double v : values) table(1, p++) = v;
    return table;
}

using test_support::TempFolder;

}  // namespace test_state
