#pragma once
// The explicit step: diffusion and binding-driven transport of the totals as
// one explicit cross-diffusion step (forward in time, centred in space),
// the ends of the model, then local binding equilibrium at every grid point.
// It is the driver's time step: the model's kernels, the boundary condition
// of vantor_output and the state update of zemb_output, in that order.

#include "chemotaxis_tools.hpp"
#include "diffusion.hpp"
#include "stepper.hpp"
#include "thermo_driving.hpp"

namespace gradbind {

class ExplicitStepper : public Stepper {
public:
    // The working arrays of the step, created at set-up: the diffusion
    // numbers (df), the binding quantities and increments (td), and the
    // totals and species being built (ct). The end-of-run tables read the
    // binding quantities of the last step from td.
    ExplicitStepper(Diffusion& df, ThermoDriving& td, ChemotaxisTools& ct) : df_(df), td_(td), ct_(ct) {}
    ExplicitStepper(const ExplicitStepper&) = delete;
    ExplicitStepper& operator=(const ExplicitStepper&) = delete;

    // The stability of a step from `state`: a state found stable here is
    // not checked again by the advance from it.
    StepVerdict check(const Model& model, const State& state);

    StepVerdict advance(const Model& model, const State& old, State& next) override;

private:
    Diffusion& df_;
    ThermoDriving& td_;
    ChemotaxisTools& ct_;
    bool old_checked_ = false;
};

// A third of the bound dt lambda / dx^2 <= 1/2 at the worst point, as the
// diffusion-only limit keeps a third of its bound.
double stable_time_step(const Grid& grid, const StabilityVerdict& verdict);

// The new totals of a step from `old` and its binding increment bind_term:
// the old totals plus their explicit diffusion increment minus the binding
// increment, then the ends of the model (zero-gradient, or the reservoir
// values of `old`), into new_total_p and new_total_l.
void add_increments(const Model& model, const State& old, const Diffusion& df,
                    const ThermoDriving& td, ChemotaxisTools& ct);

// Local binding equilibrium of new_total_p and new_total_l at every grid
// point, into new_p, new_l, new_pl (and new_pl2 with two reactions).
void step_equilibrium(const Model& model, ChemotaxisTools& ct);

// Local binding equilibrium at every grid point of `state` from its totals.
void equilibrate_species(const Model& model, State& state);

}  // namespace gradbind
