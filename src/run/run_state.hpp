#pragma once
// One run as the driver holds it: the model, the current and the next state,
// the steppers and the working arrays of every module, each in the plain
// struct of the module that owns it.

#include <memory>

#include "bdf_stepper.hpp"
#include "chemotaxis_tools.hpp"
#include "diffusion.hpp"
#include "explicit_stepper.hpp"
#include "init_cond.hpp"
#include "initial_state.hpp"
#include "input.hpp"
#include "model.hpp"
#include "reaction.hpp"
#include "run_options.hpp"
#include "state.hpp"
#include "steady_state.hpp"
#include "thermo_driving.hpp"
#include "zemb_output.hpp"

namespace gradbind {

struct Run {
    Model model;
    State state;  // the current state
    State next;   // the state the step writes, then swapped with the current one
    ChemotaxisTools ct;
    Diffusion df;
    Reaction rx;
    ThermoDriving td;
    ZembOutput zo;
    RunOptions options;
    ExplicitStepper stepper{df, td, ct};  // the explicit step
    std::unique_ptr<BdfStepper> bdf;      // the implicit integrator, made by set-up with --integrator bdf
    InitialState initial;  // the earlier run this one starts from (--initial-state), if given
    SteadyWatch steady;    // how near the run has come to a steady state (--until-steady)
};

}  // namespace gradbind
