#pragma once
// A run that starts where an earlier one ended (--initial-state DIR): the
// totals of the last state of the complete run in DIR, read from its run.nc
// at full precision, or from its final tables Pt.txt and Lt.txt as they are
// printed. The species follow from the totals by the equilibrium of the new
// run's parameters, and the new run's time starts at 0. Nothing in DIR is
// written.

#include <string>
#include <vector>

#include "input.hpp"
#include "state.hpp"

namespace gradbind {

struct InitialState {
    std::string run_dir;    // absolute folder of the earlier run
    double t = 0.0;         // the time of its last state
    std::string read_from;  // "run.nc", or "Pt.txt and Lt.txt" (values as printed)
    int l = 0;              // its grid
    double width = 0.0;
    std::vector<double> total_p, total_l;  // at the grid points 1 .. l + 1

    bool given() const { return !run_dir.empty(); }
};

// The last state of the complete run in `folder`. A folder that does not
// exist, holds no run record, holds a run that did not complete, or whose
// final state cannot be read (a damaged run.nc, tables missing or printed
// as asterisks) throws RunError (exit status 1) naming why.
InitialState read_initial_state(const std::string& folder);

// Stops the run (exit status 2) when the earlier run's grid, l and width,
// is not that of the parameters `in`.
void check_initial_grid(const InitialState& initial, const Input& in);

// The totals of `state` from the initial state, of the same grid.
void set_initial_totals(const InitialState& initial, State& state);

// The note of a run whose initial state was read as printed, or "".
std::string initial_state_note(const InitialState& initial);

}  // namespace gradbind
