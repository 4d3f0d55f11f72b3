#pragma once
// The whole state of one run: the parameters and the arrays and scalars of
// every module, each in the plain struct of the module that owns it.

#include <memory>

#include "bdf_stepper.hpp"
#include "chemotaxis_tools.hpp"
#include "diffusion.hpp"
#include "init_cond.hpp"
#include "input.hpp"
#include "reaction.hpp"
#include "run_options.hpp"
#include "thermo_driving.hpp"
#include "zemb_output.hpp"

namespace gradbind {

struct Run {
    Input in;
    InitCond ic;
    ChemotaxisTools ct;
    Diffusion df;
    Reaction rx;
    ThermoDriving td;
    ZembOutput zo;
    RunOptions options;
    std::unique_ptr<BdfStepper> bdf;  // the implicit integrator of a run with --integrator bdf
};

}  // namespace gradbind
