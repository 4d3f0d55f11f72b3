#pragma once
// What gradbind --check prints once every check of a run has passed: the
// parameters as used, the grid spacing, the time step as requested, its
// limit and as used, the number of states, the memory of the grid's arrays
// (the implicit integrator's among them) and the tables the switches
// write, so that a case can be looked over before it runs.

#include <string>

#include "model.hpp"
#include "run_options.hpp"

namespace gradbind {

std::string check_report(const Model& model, int threads, Integrator integrator = Integrator::Explicit);

}  // namespace gradbind
