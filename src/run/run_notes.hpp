#pragma once
// Notes a run prints on standard error, one line each, without stopping it:
// the cost of the explicit step ahead, when it is large enough for the
// implicit integrator to be worth a word.

#include <string>

#include "model.hpp"
#include "run_options.hpp"

namespace gradbind {

// Point-steps (grid points times steps) above which the explicit step of a
// run takes long enough to point at --integrator bdf.
inline constexpr double slow_point_steps = 1e9;

// The note on a run of the explicit step of more than slow_point_steps
// point-steps (empty otherwise, and for the implicit integrator): the steps,
// the grid points, their product, and --integrator bdf, which has no
// stability limit and takes dt as its sampling interval only.
std::string slow_step_note(const Model& model, Integrator integrator);

}  // namespace gradbind
