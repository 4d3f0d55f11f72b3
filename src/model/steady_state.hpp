#pragma once
// How far a run is from a steady state: the largest rate of change of each
// total over the grid, relative to the largest value of that total.

#include "state.hpp"

namespace gradbind {

// max over the totals k of  max_j |c_k(j) - c_k,before(j)| / dt  /  max_j |c_k(j)|,
// from the state `before` to `now`, dt apart. A total that is 0 everywhere
// adds nothing.
double steady_rate(const State& now, const State& before, double dt);

// What a run that stops at a steady state (--until-steady TOL) has seen so far.
struct SteadyWatch {
    double tolerance = 0.0;  // 0: the run goes to tf
    double rate = 0.0;       // of the last state reached
    bool reached = false;    // the last state is below the tolerance
    double t = 0.0;          // the time of that state
};

}  // namespace gradbind
