#pragma once
// The whole state of one run: the parameters and the arrays and scalars of
// every module, each in the plain struct of the module that owns it.

#include "chemotaxis_tools.hpp"
#include "diffusion.hpp"
#include "init_cond.hpp"
#include "state.hpp"
#include "input.hpp"
#include "model.hpp"
#include "reaction.hpp"
#include "run_options.hpp"
#include "thermo_driving.hpp"
#include "zemb_output.hpp"

namespace gradbind {

struct Run {
    Model model;
    State state;
    ChemotaxisTools ct;
    Diffusion df;
    Reaction rx;
    ThermoDriving td;
    ZembOutput zo;
    RunOptions options;
};

}  // namespace gradbind
