#pragma once
// The implicit step between two states: SUNDIALS CVODE (variable-order BDF,
// Newton iteration, a difference-quotient band Jacobian solved as 2 x 2 block
// tridiagonal) integrates the semi-discrete equations of TransportRhs from
// one state to the next, with error control of its own; the time grid's dt
// is only the sampling interval. The integrator keeps its history (order,
// step size, Jacobian) from one interval to the next as long as each
// interval starts from the state the previous one ended with.
//
// Built without SUNDIALS, constructing a stepper throws.

#include <memory>

#include "model.hpp"
#include "stepper.hpp"

namespace gradbind {

struct BdfSettings {
    double rtol = 1e-9;   // relative tolerance of the local error
    double atol = 1e-13;  // absolute tolerance, the same for every total
    long max_steps = 100000;  // internal steps allowed between two states
    // The signal that asks the run to stop, 0 while none has; looked at in
    // every evaluation of the right-hand side (null: never).
    int (*interruption)() = nullptr;
};

// CVODE's counters since the start of the run.
struct BdfStatistics {
    long steps = 0;
    long rhs_evaluations = 0;           // those of the Jacobian included
    long jacobian_evaluations = 0;
    long nonlinear_iterations = 0;
    long error_test_failures = 0;
    long convergence_failures = 0;
};

// Whether this build has the implicit integrator.
bool bdf_available();

class BdfStepper : public Stepper {
public:
    BdfStepper(const Model& model, const BdfSettings& settings);
    ~BdfStepper() override;
    BdfStepper(const BdfStepper&) = delete;
    BdfStepper& operator=(const BdfStepper&) = delete;

    // The state one sampling interval after `old`: the totals and, by local
    // binding equilibrium of the new totals, the species. The k-th interval
    // the stepper completes runs from the time of state k to that of state
    // k + 1 of the model's time grid. Verdicts: stable (`next` written),
    // failed (CVODE gave up; the cause and the time it reached), not_finite,
    // interrupted (`next` not written).
    StepVerdict advance(const Model& model, const State& old, State& next) override;

    BdfStatistics statistics() const;

    // The next interval runs from the time of state n (a run resumed there)
    // and starts the integration afresh.
    void start_at(int n);

    class Integrator;

private:
    std::unique_ptr<Integrator> integrator_;
};

}  // namespace gradbind
