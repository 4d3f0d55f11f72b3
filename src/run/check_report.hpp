#pragma once
// What gradbind --check prints once every check of a run has passed: the
// parameters as used, the grid spacing, the time step as requested, its
// limit and as used, the number of states, the memory of the grid's arrays
// (the implicit integrator's among them) and the tables the switches
// write, the ends, and where the run starts and may stop, so that a case can
// be looked over before it runs; then the notes the run would print, one
// "note: " line each.

#include <string>
#include <vector>

#include "initial_state.hpp"
#include "model.hpp"
#include "run_options.hpp"

namespace gradbind {

// `until_steady` the tolerance of --until-steady (0: none), `initial` the
// state of --initial-state (not given(): none).
std::string check_report(const Model& model, int threads, Integrator integrator = Integrator::Explicit,
                         const std::vector<std::string>& notes = {}, double until_steady = 0.0,
                         const InitialState& initial = InitialState{});

}  // namespace gradbind
