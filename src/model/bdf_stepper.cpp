#include "bdf_stepper.hpp"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cvodes/cvodes.h>
#include <nvector/nvector_serial.h>

#include "bdf_rhs.hpp"
#include "block_tridiagonal.hpp"
#include "cvode_vector_ops.hpp"
#include "finite_state.hpp"
#include "run_error.hpp"
#include "vector_clones.hpp"

namespace gradbind {

bool bdf_available() { return true; }

namespace {

// CVODE's name of a return flag (which it allocates for the caller).
std::string flag_name(int flag)
{
    char* name = CVodeGetReturnFlagName(flag);
    std::string text = name != nullptr ? name : std::to_string(flag);
    std::free(name);
    return text;
}

// What stopped CVODE, in the words of the model's user.
std::string failure_cause(int flag, long max_steps)
{
    switch (flag) {
    case CV_TOO_MUCH_WORK:
        return "more than " + std::to_string(max_steps) +
               " internal steps between two states (see --max-steps)";
    case CV_TOO_MUCH_ACC: return "the tolerances ask for more accuracy than double precision gives";
    case CV_ERR_FAILURE: return "the local error test failed repeatedly";
    case CV_CONV_FAILURE: return "the Newton iteration failed to converge repeatedly";
    case CV_LSETUP_FAIL:
    case CV_LSOLVE_FAIL: return "the Newton matrix has a singular block";
    case CV_RHSFUNC_FAIL:
    case CV_REPTD_RHSFUNC_ERR:
    case CV_UNREC_RHSFUNC_ERR:
    case CV_FIRST_RHSFUNC_ERR: return "the transport rates are not finite for the trial states";
    case CV_QRHSFUNC_FAIL:
    case CV_REPTD_QRHSFUNC_ERR:
    case CV_UNREC_QRHSFUNC_ERR:
    case CV_FIRST_QRHSFUNC_ERR: return "the dissipation rate is not finite for the trial states";
    default: return "CVODE returned " + flag_name(flag);
    }
}

// The Newton matrix I - gamma J as CVODE sees it: a matrix of its own kind,
// whose values are the integrator's block-tridiagonal system. CVODE only
// hands it from the linear-system function to the solver, so it needs no
// operation but its kind and its release.
SUNMatrix newton_matrix_handle(SUNContext context)
{
    SUNMatrix matrix = SUNMatNewEmpty(context);
    if (matrix == nullptr) return nullptr;
    matrix->ops->getid = [](SUNMatrix) { return SUNMATRIX_CUSTOM; };
    matrix->ops->destroy = [](SUNMatrix m) { SUNMatFreeEmpty(m); };
    return matrix;
}

// 1 / (rtol |y| + atol) for the interleaved totals, atol_p of total P and
// atol_l of total L.
GRADBIND_VECTOR_CLONES void weights_of(sunindextype n, double rtol, double atol_p, double atol_l,
                                       const double* __restrict y, double* __restrict w)
{
    for (sunindextype i = 0; i + 1 < n; i += 2) {
        w[i] = 1.0 / (rtol * std::fabs(y[i]) + atol_p);
        w[i + 1] = 1.0 / (rtol * std::fabs(y[i + 1]) + atol_l);
    }
}

}  // namespace

class BdfStepper::Integrator {
public:
    Integrator(const Model& model, const BdfSettings& settings)
        : settings_(settings), rhs_(model.in, model.grid, model.ends), n_(rhs_.unknowns()), blocks_(n_ / 2),
          ends_(model.ends), quadratures_(bdf_integral_count(settings, model.ends)),
          quadrature_controlled_(quadratures_ > 0)
    {
        for (int k = 0; k < 2; ++k) atol_[k] = settings.atol * settings.atol_scale[k];
        if (SUNContext_Create(nullptr, &context_) != 0) throw RunError("cannot start CVODE");
        y_ = N_VNew_Serial(n_, context_);
        memory_ = CVodeCreate(CV_BDF, context_);
        if (y_ == nullptr || memory_ == nullptr) throw_after_cleanup("cannot create CVODE's state");
        N_VConst(0.0, y_);
        // Fused vector operations: one pass over the unknowns for what
        // would otherwise be several.
        N_VEnableFusedOps_Serial(y_, SUNTRUE);
        use_own_vector_operations(y_);
        // CVODE's own messages are not printed: every stop is one line of ours.
        CVodeSetErrHandlerFn(memory_, [](int, const char*, const char*, char*, void*) {}, nullptr);
        check(CVodeInit(memory_, &Integrator::rates, 0.0, y_), "CVodeInit");
        check(CVodeSetUserData(memory_, this), "CVodeSetUserData");
        check(CVodeWFtolerances(memory_, &Integrator::error_weights), "CVodeWFtolerances");
        check(CVodeSetMaxNumSteps(memory_, settings.max_steps), "CVodeSetMaxNumSteps");
        matrix_ = newton_matrix_handle(context_);
        solver_ = block_solver();
        if (matrix_ == nullptr || solver_ == nullptr) throw_after_cleanup("cannot create the block solver");
        check(CVodeSetLinearSolver(memory_, solver_, matrix_), "CVodeSetLinearSolver");
        check(CVodeSetLinSysFn(memory_, &Integrator::newton_matrix), "CVodeSetLinSysFn");
        if (quadratures_ > 0) {
            quadrature_ = N_VNew_Serial(quadratures_, context_);
            if (quadrature_ == nullptr) throw_after_cleanup("cannot create the quadrature");
            N_VConst(0.0, quadrature_);
            check(CVodeQuadInit(memory_, &Integrator::integrands, quadrature_), "CVodeQuadInit");
            // D dt (and E dt) adds energy of the order of the totals over the width.
            const double energy_scale = model.grid.width * (settings.atol_scale[0] + settings.atol_scale[1]);
            check(CVodeQuadSStolerances(memory_, settings.rtol, settings.atol * energy_scale),
                  "CVodeQuadSStolerances");
            check(CVodeSetQuadErrCon(memory_, SUNTRUE), "CVodeSetQuadErrCon");
        }
    }

    ~Integrator() { release(); }

    StepVerdict advance(const Model& model, const State& old, State& next)
    {
        const double t_old = model.time.time_of(intervals_ + 1);
        const double t_next = model.time.time_of(intervals_ + 2);
        StepVerdict verdict;
        // A state other than the one the last interval ended with (or the
        // first one) starts the integration afresh.
        int flag = 0;
        if (!started_ || !continues(old)) flag = restart(old, t_old);
        if (flag >= 0) flag = integrate_to(t_next);
        if (flag < 0 && !interrupted_ && quadrature_controlled_) {
            // The dissipation rate is singular where a free species reaches
            // zero with a gradient (an end total extrapolated through zero
            // on a coarse grid): its integral has no finite value there to
            // resolve. The interval is taken again with the quadrature
            // outside the error test, and so is the rest of the run.
            quadrature_controlled_ = false;
            uncontrolled_from_ = t_old;
            flag = CVodeSetQuadErrCon(memory_, SUNFALSE);
            if (flag >= 0) flag = restart(old, t_old);
            if (flag >= 0) flag = integrate_to(t_next);
        }
        if (interrupted_) {
            started_ = false;
            verdict.kind = StepVerdict::Kind::interrupted;
            return verdict;
        }
        if (flag < 0) {
            double t_failed = t_old;
            CVodeGetCurrentTime(memory_, &t_failed);
            started_ = false;
            return failed(verdict, flag, t_failed);
        }
        ++intervals_;
        const bool finite = rhs_.write_state(NV_DATA_S(y_), next.totals, next.species);
        next.integrals = StepperIntegrals{};
        if (quadratures_ > 0) {
            double t_quadrature = t_next;
            CVodeGetQuad(memory_, &t_quadrature, quadrature_);
            next.integrals.count = quadratures_;
            for (int k = 0; k < quadratures_; ++k) next.integrals.value[k] = NV_Ith_S(quadrature_, k);
        }
        // The finite-state check is made as the state is written; the search
        // names the first value that is not.
        if (!finite) verdict.bad = find_non_finite(model.in, model.grid, next);
        if (verdict.bad.found) {
            verdict.kind = StepVerdict::Kind::not_finite;
            verdict.cause = "the implicit integrator reached totals without a real binding"
                            " equilibrium there; use smaller --rtol/--atol or more grid intervals (l)";
        }
        return verdict;
    }

    BdfSettings settings() const { return settings_; }

    // The next interval runs from the time of state n (a run resumed
    // there) and starts the integration afresh.
    void start_at(int n)
    {
        intervals_ = n - 1;
        started_ = false;
    }

    // The counters since the start of the run: those of the integrations
    // before the last restart and those since.
    BdfStatistics statistics() const
    {
        BdfStatistics s = since_restart();
        s.steps += before_.steps;
        s.rhs_evaluations += before_.rhs_evaluations + jacobian_rhs_evaluations_;
        s.quadrature_evaluations += before_.quadrature_evaluations;
        s.jacobian_evaluations += before_.jacobian_evaluations;
        s.nonlinear_iterations += before_.nonlinear_iterations;
        s.error_test_failures += before_.error_test_failures;
        s.convergence_failures += before_.convergence_failures;
        s.balance_uncontrolled_from = uncontrolled_from_;
        return s;
    }

private:
    static Integrator& of(void* data) { return *static_cast<Integrator*>(data); }

    // CVODE's counters since it last started afresh (which resets them).
    BdfStatistics since_restart() const
    {
        BdfStatistics s;
        if (memory_ == nullptr || !started_once_) return s;
        CVodeGetNumSteps(memory_, &s.steps);
        CVodeGetNumRhsEvals(memory_, &s.rhs_evaluations);
        if (quadratures_ > 0) CVodeGetQuadNumRhsEvals(memory_, &s.quadrature_evaluations);
        CVodeGetNumJacEvals(memory_, &s.jacobian_evaluations);
        CVodeGetNumNonlinSolvIters(memory_, &s.nonlinear_iterations);
        CVodeGetNumErrTestFails(memory_, &s.error_test_failures);
        CVodeGetNumNonlinSolvConvFails(memory_, &s.convergence_failures);
        return s;
    }

    // Starts the integration afresh from `state` at time t.
    int restart(const State& state, double t)
    {
        const BdfStatistics done = since_restart();
        before_.steps += done.steps;
        before_.rhs_evaluations += done.rhs_evaluations;
        before_.quadrature_evaluations += done.quadrature_evaluations;
        before_.jacobian_evaluations += done.jacobian_evaluations;
        before_.nonlinear_iterations += done.nonlinear_iterations;
        before_.error_test_failures += done.error_test_failures;
        before_.convergence_failures += done.convergence_failures;
        load(state);
        int flag = CVodeReInit(memory_, t, y_);
        if (flag >= 0 && quadratures_ > 0) flag = CVodeQuadReInit(memory_, quadrature_);
        started_ = started_once_ = flag >= 0;
        return flag;
    }

    int integrate_to(double t)
    {
        interrupted_ = false;
        double reached = t;
        return CVode(memory_, t, y_, &reached, CV_NORMAL);
    }

    // Whether `state` holds, bit for bit, the interior totals and integrals
    // the last interval ended with (the integrator's vectors are left as
    // it ended).
    bool continues(const State& state) const
    {
        // The interior totals (total P and total L at points 2 .. l) lie in
        // the state as the unknowns in y: one comparison of the bytes.
        if (std::memcmp(&state.totals(1, 2), NV_DATA_S(y_), static_cast<std::size_t>(n_) * sizeof(double)) != 0) {
            return false;
        }
        for (int k = 0; k < quadratures_; ++k) {
            if (std::memcmp(&state.integrals.value[k], &NV_Ith_S(quadrature_, k), sizeof(double)) != 0) {
                return false;
            }
        }
        return ends_ != Ends::reservoir || rhs_.holds_ends(state.totals);
    }

    // The interior totals of `state` into the integrator's vector, its
    // integrals (0 for a state that carries none) into the quadrature, and
    // its end totals as those reservoir ends hold.
    void load(const State& state)
    {
        rhs_.hold_ends(state.totals);
        double* y = NV_DATA_S(y_);
        const int l = n_ / 2 + 1;
        for (int j = 2; j <= l; ++j) {
            y[2 * (j - 2)] = state.totals(1, j);
            y[2 * (j - 2) + 1] = state.totals(2, j);
        }
        for (int k = 0; k < quadratures_; ++k) {
            NV_Ith_S(quadrature_, k) = k < state.integrals.count ? state.integrals.value[k] : 0.0;
        }
    }

    // CVODE's right-hand side: a recoverable failure (1) makes it try a
    // smaller step; an interruption ends the integration (-1) at once.
    static int rates(double, N_Vector y, N_Vector ydot, void* data)
    {
        Integrator& self = of(data);
        if (self.settings_.interruption != nullptr && self.settings_.interruption() != 0) {
            self.interrupted_ = true;
            return -1;
        }
        return self.rhs_.evaluate(NV_DATA_S(y), NV_DATA_S(ydot)) ? 0 : 1;
    }

    // The integrands of the quadratures, State::integrals in order: D of the
    // model's energy balance and, between reservoir ends, the exchange rate
    // E through them.
    static int integrands(double, N_Vector y, N_Vector rates, void* data)
    {
        Integrator& self = of(data);
        const TransportRhs::BalanceRates balance = self.rhs_.balance_rates(NV_DATA_S(y));
        NV_Ith_S(rates, 0) = balance.dissipation;
        if (self.quadratures_ > 1) NV_Ith_S(rates, 1) = balance.exchange;
        return std::fabs(balance.dissipation) <= DBL_MAX && std::fabs(balance.exchange) <= DBL_MAX ? 0 : 1;
    }

    // The weights of the local error: 1 / (rtol |y| + atol of the total),
    // in one pass.
    static int error_weights(N_Vector y, N_Vector weights, void* data)
    {
        const Integrator& self = of(data);
        weights_of(self.n_, self.settings_.rtol, self.atol_[0], self.atol_[1], NV_DATA_S(y),
                   NV_DATA_S(weights));
        return 0;
    }

    // The Newton matrix at the predicted y (rates fy): J evaluated afresh
    // when CVODE does not trust the one kept (jok false), then gamma for
    // the factors.
    static int newton_matrix(double, N_Vector y, N_Vector fy, SUNMatrix, booleantype jok,
                             booleantype* jcur, double gamma, void* data, N_Vector work_y,
                             N_Vector work_f, N_Vector)
    {
        Integrator& self = of(data);
        self.gamma_ = gamma;
        *jcur = SUNFALSE;
        if (jok) return 0;
        *jcur = SUNTRUE;
        return self.jacobian(NV_DATA_S(y), NV_DATA_S(fy), NV_DATA_S(work_y), NV_DATA_S(work_f));
    }

    // CVODE's solver of the Newton systems: the factors of I - gamma J are
    // made where CVODE sets the solver up and serve every solve until the
    // next; a singular pivot block is a recoverable failure (CVODE tries a
    // smaller step).
    SUNLinearSolver block_solver()
    {
        SUNLinearSolver solver = SUNLinSolNewEmpty(context_);
        if (solver == nullptr) return nullptr;
        solver->content = this;
        solver->ops->gettype = [](SUNLinearSolver) { return SUNLINEARSOLVER_DIRECT; };
        solver->ops->setup = [](SUNLinearSolver s, SUNMatrix) {
            Integrator& self = of(s->content);
            return self.blocks_.factor(self.gamma_) ? SUNLS_SUCCESS : SUNLS_LUFACT_FAIL;
        };
        solver->ops->solve = [](SUNLinearSolver s, SUNMatrix, N_Vector x, N_Vector b, double) {
            of(s->content).blocks_.solve(NV_DATA_S(b), NV_DATA_S(x));
            return SUNLS_SUCCESS;
        };
        solver->ops->free = [](SUNLinearSolver s) {
            s->content = nullptr;
            SUNLinSolFreeEmpty(s);
            return SUNLS_SUCCESS;
        };
        return solver;
    }

    // J by difference quotients of the rates: a grid point's unknowns move
    // the rates of that point and its two neighbours only, so the points
    // three apart are perturbed together, one total at a time: six
    // evaluations for the whole Jacobian. Each unknown moves by
    // sqrt(eps) of its size, or of the size below which the absolute
    // tolerance rules (atol / rtol) where it is smaller.
    int jacobian(const double* y, const double* fy, double* work_y, double* work_f)
    {
        const int blocks = blocks_.blocks();
        const double root_eps = std::sqrt(DBL_EPSILON);
        std::memcpy(work_y, y, static_cast<std::size_t>(n_) * sizeof(double));
        const int colours = blocks < 3 ? blocks : 3;
        for (int colour = 0; colour < colours; ++colour) {
            for (int r = 0; r < 2; ++r) {
                const double least = atol_[r] / settings_.rtol;
                for (int m = colour; m < blocks; m += 3) {
                    const int i = 2 * m + r;
                    work_y[i] = y[i] + root_eps * std::fmax(std::fabs(y[i]), least);
                }
                ++jacobian_rhs_evaluations_;
                if (!rhs_.evaluate(work_y, work_f)) return 1;
                for (int m = colour; m < blocks; m += 3) {
                    const int i = 2 * m + r;
                    const double inverse = 1.0 / (work_y[i] - y[i]);
                    work_y[i] = y[i];
                    for (int c = 0; c < 2; ++c) {
                        blocks_.diagonal(m, c, r) = (work_f[2 * m + c] - fy[2 * m + c]) * inverse;
                        if (m > 0) {
                            blocks_.upper(m - 1, c, r) =
                                (work_f[2 * (m - 1) + c] - fy[2 * (m - 1) + c]) * inverse;
                        }
                        if (m + 1 < blocks) {
                            blocks_.lower(m + 1, c, r) =
                                (work_f[2 * (m + 1) + c] - fy[2 * (m + 1) + c]) * inverse;
                        }
                    }
                }
            }
        }
        return 0;
    }

    // What stopped CVODE (flag) at time t, kept for the stop message.
    StepVerdict& failed(StepVerdict& verdict, int flag, double t)
    {
        failure_ = failure_cause(flag, settings_.max_steps);
        verdict.kind = StepVerdict::Kind::failed;
        verdict.cause = failure_.c_str();
        verdict.failed_at = t;
        return verdict;
    }

    void check(int flag, const char* call)
    {
        if (flag < 0) throw_after_cleanup(std::string(call) + " failed: " + flag_name(flag));
    }

    [[noreturn]] void throw_after_cleanup(const std::string& what)
    {
        release();
        throw RunError("cannot set up the implicit integrator: " + what);
    }

    void release()
    {
        if (memory_ != nullptr) CVodeFree(&memory_);
        if (solver_ != nullptr) SUNLinSolFree(solver_);
        if (matrix_ != nullptr) SUNMatDestroy(matrix_);
        if (quadrature_ != nullptr) N_VDestroy(quadrature_);
        if (y_ != nullptr) N_VDestroy(y_);
        if (context_ != nullptr) SUNContext_Free(&context_);
        memory_ = nullptr;
        solver_ = nullptr;
        matrix_ = nullptr;
        quadrature_ = nullptr;
        y_ = nullptr;
        context_ = nullptr;
    }

    BdfSettings settings_;
    TransportRhs rhs_;
    int n_;
    BlockTridiagonal blocks_;
    Ends ends_;
    int quadratures_;                     // integrands of State::integrals
    bool quadrature_controlled_;          // the quadrature is in the error test
    double uncontrolled_from_ = -1.0;     // the time from which it is not (-1: never)
    BdfStatistics before_;                // counters before the last restart
    double atol_[2] = {0.0, 0.0};         // absolute tolerance of total P and total L
    double gamma_ = 0.0;                  // of the Newton matrix set up last
    long jacobian_rhs_evaluations_ = 0;
    SUNContext context_ = nullptr;
    N_Vector y_ = nullptr;
    N_Vector quadrature_ = nullptr;
    void* memory_ = nullptr;
    SUNMatrix matrix_ = nullptr;
    SUNLinearSolver solver_ = nullptr;
    bool started_ = false;
    bool started_once_ = false;
    bool interrupted_ = false;
    int intervals_ = 0;                   // intervals completed
    std::string failure_;                 // the cause of the last failure
};

BdfStepper::BdfStepper(const Model& model, const BdfSettings& settings)
    : integrator_(std::make_unique<Integrator>(model, settings))
{
}

BdfStepper::~BdfStepper() = default;

StepVerdict BdfStepper::advance(const Model& model, const State& old, State& next)
{
    return integrator_->advance(model, old, next);
}

BdfStatistics BdfStepper::statistics() const { return integrator_->statistics(); }

BdfSettings BdfStepper::settings() const { return integrator_->settings(); }

void BdfStepper::start_at(int n) { integrator_->start_at(n); }

}  // namespace gradbind
