#include "run_notes.hpp"

#include <sstream>

namespace gradbind {

std::string slow_step_note(const Model& model, Integrator integrator)
{
    if (integrator != Integrator::Explicit) return "";
    // The explicit step falls as dx^2 (and further with strong binding), so
    // its cost grows as the cube of the grid.
    const double steps = static_cast<double>(model.time.nt) - 1.0;
    const double point_steps = steps * static_cast<double>(model.grid.points);
    if (!(point_steps > slow_point_steps)) return "";
    std::ostringstream note;
    note.precision(4);
    note << "the explicit step takes " << model.time.nt - 1 << " steps of dt = " << model.time.dt
         << " on " << model.grid.points << " grid points here (" << point_steps
         << " point-steps); --integrator bdf, which has no stability limit, takes steps of its own";
    const StateCount sampled = count_states(model.in.tf, model.in.dt_requested);
    if (model.time.dt < model.in.dt_requested && sampled.nt > 0) {
        note << " and samples the run at the requested dt = " << model.in.dt_requested << " ("
             << sampled.nt << " states)";
    } else {
        note << ", dt being only the interval at which it samples the run";
    }
    return note.str();
}

}  // namespace gradbind
