#pragma once
// A time integrator of the model: one step of the time grid's dt from a
// state to the next, with a verdict on the step.

#include "finite_state.hpp"
#include "model.hpp"
#include "state.hpp"
#include "thermo_driving.hpp"

namespace gradbind {

struct StepVerdict {
    enum class Kind {
        stable,      // `next` holds the state after the step
        unstable,    // the step from `old` is unstable (or no stable step exists)
        not_finite,  // the state after the step is not finite
        failed,      // the integrator gave up within the step
        interrupted, // a signal asked to stop within the step; `next` is not written
    };
    Kind kind = Kind::stable;
    StabilityVerdict stability;  // unstable: where, and the lambda there
    double advised_dt = 0.0;     // unstable with a finite lambda: a step that is stable
    NonFiniteValue bad;          // not_finite: the first value that is not finite
    // failed: what stopped the integrator; not_finite: why the state may have
    // lost its equilibrium, or null for the explicit step's reasons. The
    // text is the stepper's, valid until its next step.
    const char* cause = nullptr;
    double failed_at = 0.0;  // failed: the time the integrator had reached
};

class Stepper {
public:
    virtual ~Stepper() = default;
    // One step from `old` into `next` (of the same shape; rows the step does
    // not change must already hold the values of `old`).
    virtual StepVerdict advance(const Model& model, const State& old, State& next) = 0;
};

}  // namespace gradbind
