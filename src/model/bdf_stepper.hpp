#pragma once
// The implicit step between two states: SUNDIALS CVODES (variable-order BDF,
// Newton iteration, a difference-quotient Jacobian kept and solved as 2 x 2
// block tridiagonal) integrates the semi-discrete equations of TransportRhs
// from one state to the next, with error control of its own; the time
// grid's dt is only the sampling interval. With the energy balance it also
// integrates the dissipation rate D (and between reservoir ends the exchange
// rate E through them) as quadratures, under the same error control, so
// that the dissipated (and exchanged) energy of every state is exact to the
// tolerances whatever the sampling. The integrator keeps its history
// (order, step size, Jacobian) from one interval to the next as long as
// each interval starts from the state the previous one ended with.
//
// Built without SUNDIALS, constructing a stepper throws.

#include <memory>

#include "model.hpp"
#include "state.hpp"
#include "stepper.hpp"

namespace gradbind {

struct BdfSettings {
    double rtol = 1e-9;   // relative tolerance of the local error
    // Absolute tolerance of the local error, in units of each total's scale:
    // total P is held to atol atol_scale[0], total L to atol atol_scale[1].
    double atol = 1e-13;
    double atol_scale[2] = {1.0, 1.0};
    long max_steps = 100000;  // internal steps allowed between two states
    // Integrate the dissipation rate of the model's energy balance, and
    // between reservoir ends its exchange rate, with the totals
    // (State::integrals).
    bool dissipation = false;
    // The signal that asks the run to stop, 0 while none has; looked at in
    // every evaluation of the right-hand side (null: never).
    int (*interruption)() = nullptr;
};

// CVODE's counters since the start of the run.
struct BdfStatistics {
    long steps = 0;
    long rhs_evaluations = 0;           // those of the Jacobian included
    long quadrature_evaluations = 0;    // of the integrands of State::integrals
    long jacobian_evaluations = 0;
    long nonlinear_iterations = 0;
    long error_test_failures = 0;
    long convergence_failures = 0;
    // The time from which the quadratures are integrated outside the error
    // test, their integrand having become singular (negative: never).
    double balance_uncontrolled_from = -1.0;
};

// Whether this build has the implicit integrator.
bool bdf_available();

// The smallest rtol (and atol, in units of the totals' scale) the
// integrator accepts: below it the local error of a step is not resolved
// above the rounding of double precision.
inline constexpr double bdf_tolerance_floor = 1e-13;

// The scale of each total for the absolute tolerance: its largest
// magnitude in `state` (the initial one), or where a total is zero
// everywhere that of the other (1 when both are).
void bdf_tolerance_scales(const State& state, double scales[2]);

// The time integrals of State::integrals the integrator carries: with the
// energy balance the dissipated energy and, between reservoir ends, the
// energy exchanged through them; none without it.
int bdf_integral_count(const BdfSettings& settings, Ends ends);

// Doubles the integrator keeps per grid point of `in` (its vectors, the
// Jacobian and its factors, the right-hand side's per-point values), for
// the memory a run needs.
double bdf_doubles_per_point(const Input& in);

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
    // The settings it was made with.
    BdfSettings settings() const;

    // The next interval runs from the time of state n (a run resumed there)
    // and starts the integration afresh.
    void start_at(int n);

    class Integrator;

private:
    std::unique_ptr<Integrator> integrator_;
};

}  // namespace gradbind
