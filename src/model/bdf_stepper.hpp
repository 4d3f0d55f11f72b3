#pragma once
// The implicit step between two states: SUNDIALS CVODE (variable-order BDF,
// Newton iteration, a difference-quotient band Jacobian solved as 2 x 2 block
// tridiagonal)
// integrates the semi-discrete equations of TransportRhs from one state to
// the next, with error control of its own; the interval between states is
// only the sampling interval. The integrator keeps its history (order, step
// size, Jacobian) from one interval to the next as long as each interval
// starts from the state the previous one ended with.
//
// Built without SUNDIALS, constructing a stepper throws.

#include <memory>

#include "field_array.hpp"
#include "input.hpp"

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

enum class BdfVerdict {
    Reached,      // the next state is written
    Interrupted,  // a signal asked to stop; the next state is not written
};

// Whether this build has the implicit integrator.
bool bdf_available();

class BdfStepper {
public:
    BdfStepper(const Input& in, const BdfSettings& settings);
    ~BdfStepper();
    BdfStepper(const BdfStepper&) = delete;
    BdfStepper& operator=(const BdfStepper&) = delete;

    // The state at t_next from the state at t_old: the totals (ncq = 2 rows
    // of l + 1 points) and, by local binding equilibrium of the new totals,
    // the species (ns rows). `next_totals` may be `old_totals`. A failure of
    // the integrator or a state that is not finite throws RunError naming t.
    BdfVerdict advance(const Input& in, double t_old, double t_next, const RealArray& old_totals,
                       RealArray& next_totals, RealArray& next_species);

    BdfStatistics statistics() const;

    class Integrator;

private:
    std::unique_ptr<Integrator> integrator_;
};

}  // namespace gradbind
