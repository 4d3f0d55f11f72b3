#pragma once
// What gradbind --check prints once every check of a run has passed: the
// parameters as used, the grid spacing, the time step as requested, its
// limit and as used, the number of states and the tables the switches
// write, so that a case can be looked over before it runs; then the notes
// the run would print, one "note: " line each.

#include <string>
#include <vector>

#include "model.hpp"

namespace gradbind {

std::string check_report(const Model& model, int threads, const std::vector<std::string>& notes = {});

}  // namespace gradbind
