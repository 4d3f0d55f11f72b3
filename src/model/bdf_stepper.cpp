#include "bdf_stepper.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sunmatrix/sunmatrix_band.h>

#include "bdf_rhs.hpp"
#include "block_tridiagonal.hpp"
#include "chemotaxis_tools.hpp"
#include "cvode_band_ops.hpp"
#include "cvode_vector_ops.hpp"
#include "finite_state.hpp"
#include "run_error.hpp"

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
    default: return "CVODE returned " + flag_name(flag);
    }
}

// CVODE's solver of the Newton systems: the band matrix I - gamma J that
// CVODE forms is read as 2 x 2 blocks (the two totals of a grid point) and
// solved by block elimination, a few operations per unknown where a general
// band solve with pivoting takes several times as many.
BlockTridiagonal& system_of(SUNLinearSolver solver)
{
    return *static_cast<BlockTridiagonal*>(solver->content);
}

int set_up_blocks(SUNLinearSolver solver, SUNMatrix band)
{
    BlockTridiagonal& system = system_of(solver);
    const int blocks = system.blocks();
    for (int m = 0; m < blocks; ++m) {
        for (int r = 0; r < 2; ++r) {
            const int row = 2 * m + r;
            for (int c = 0; c < 2; ++c) {
                system.diagonal(m, r, c) = SM_ELEMENT_B(band, row, 2 * m + c);
                if (m > 0) system.lower(m, r, c) = SM_ELEMENT_B(band, row, 2 * m - 2 + c);
                if (m + 1 < blocks) system.upper(m, r, c) = SM_ELEMENT_B(band, row, 2 * m + 2 + c);
            }
        }
    }
    // A singular pivot block is a recoverable failure: CVODE tries a smaller step.
    return system.factor() ? SUNLS_SUCCESS : SUNLS_LUFACT_FAIL;
}

int solve_blocks(SUNLinearSolver solver, SUNMatrix, N_Vector x, N_Vector b, double)
{
    N_VScale(1.0, b, x);
    system_of(solver).solve(N_VGetArrayPointer(x));
    return SUNLS_SUCCESS;
}

SUNLinearSolver block_solver(BlockTridiagonal& system, SUNContext context)
{
    SUNLinearSolver solver = SUNLinSolNewEmpty(context);
    if (solver == nullptr) return nullptr;
    solver->content = &system;
    solver->ops->gettype = [](SUNLinearSolver) { return SUNLINEARSOLVER_DIRECT; };
    solver->ops->setup = set_up_blocks;
    solver->ops->solve = solve_blocks;
    solver->ops->free = [](SUNLinearSolver s) {
        s->content = nullptr;
        SUNLinSolFreeEmpty(s);
        return SUNLS_SUCCESS;
    };
    return solver;
}

}  // namespace

class BdfStepper::Integrator {
public:
    Integrator(const Model& model, const BdfSettings& settings)
        : settings_(settings), rhs_(model.in, model.ends), n_(rhs_.unknowns()), blocks_(n_ / 2),
          total_p_(static_cast<std::size_t>(model.grid.points)),
          total_l_(static_cast<std::size_t>(model.grid.points))
    {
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
        check(CVodeSStolerances(memory_, settings.rtol, settings.atol), "CVodeSStolerances");
        check(CVodeSetMaxNumSteps(memory_, settings.max_steps), "CVodeSetMaxNumSteps");
        const int band = TransportRhs::half_bandwidth;
        // No pivoting: the band needs no room for fill-in above it.
        matrix_ = SUNBandMatrixStorage(n_, band, band, band, context_);
        if (matrix_ != nullptr) use_own_band_operations(matrix_);
        solver_ = block_solver(blocks_, context_);
        if (matrix_ == nullptr || solver_ == nullptr) throw_after_cleanup("cannot create the band solver");
        check(CVodeSetLinearSolver(memory_, solver_, matrix_), "CVodeSetLinearSolver");
        last_output_.assign(static_cast<std::size_t>(n_), 0.0);
    }

    ~Integrator() { release(); }

    StepVerdict advance(const Model& model, const State& old, State& next)
    {
        double* y = N_VGetArrayPointer(y_);
        const int l = model.grid.intervals;
        for (int j = 2; j <= l; ++j) {
            y[2 * (j - 2)] = old.totals(1, j);
            y[2 * (j - 2) + 1] = old.totals(2, j);
        }
        // Reservoir ends hold the end values of every state, those of the
        // initial one.
        const int w = model.grid.points;
        rhs_.hold_ends(old.totals(1, 1), old.totals(2, 1), old.totals(1, w), old.totals(2, w));
        const double t_old = model.time.time_of(intervals_ + 1);
        const double t_next = model.time.time_of(intervals_ + 2);
        // A state other than the one the last interval ended with (or the
        // first one) starts the integration afresh.
        const std::size_t bytes = static_cast<std::size_t>(n_) * sizeof(double);
        StepVerdict verdict;
        if (!started_ || std::memcmp(y, last_output_.data(), bytes) != 0) {
            const int flag = CVodeReInit(memory_, t_old, y_);
            if (flag < 0) return failed(verdict, flag, t_old);
            started_ = true;
        }
        interrupted_ = false;
        double reached = t_old;
        const int flag = CVode(memory_, t_next, y_, &reached, CV_NORMAL);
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
        std::memcpy(last_output_.data(), y, bytes);
        ++intervals_;
        write_state(model, next);
        verdict.bad = find_non_finite(model.in, next);
        if (verdict.bad.found) {
            verdict.kind = StepVerdict::Kind::not_finite;
            verdict.cause = "the implicit integrator reached totals without a real binding"
                            " equilibrium there; use smaller --rtol/--atol or more grid intervals (l)";
        }
        return verdict;
    }

    void start_at(int n)
    {
        intervals_ = n - 1;
        started_ = false;
    }

    BdfStatistics statistics() const
    {
        BdfStatistics s;
        if (memory_ == nullptr) return s;
        long jacobian_rhs = 0;
        CVodeGetNumSteps(memory_, &s.steps);
        CVodeGetNumRhsEvals(memory_, &s.rhs_evaluations);
        CVodeGetNumLinRhsEvals(memory_, &jacobian_rhs);
        s.rhs_evaluations += jacobian_rhs;
        CVodeGetNumJacEvals(memory_, &s.jacobian_evaluations);
        CVodeGetNumNonlinSolvIters(memory_, &s.nonlinear_iterations);
        CVodeGetNumErrTestFails(memory_, &s.error_test_failures);
        CVodeGetNumNonlinSolvConvFails(memory_, &s.convergence_failures);
        return s;
    }

private:
    // CVODE's right-hand side: a recoverable failure (1) makes it try a
    // smaller step; an interruption ends the integration (-1) at once.
    static int rates(double, N_Vector y, N_Vector ydot, void* data)
    {
        Integrator& self = *static_cast<Integrator*>(data);
        if (self.settings_.interruption != nullptr && self.settings_.interruption() != 0) {
            self.interrupted_ = true;
            return -1;
        }
        return self.rhs_.evaluate(N_VGetArrayPointer(y), N_VGetArrayPointer(ydot)) ? 0 : 1;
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

    // The totals at every point from the unknowns, with the ends of the
    // model, and the species by the equilibrium of the explicit step.
    void write_state(const Model& model, State& state)
    {
        const Input& in = model.in;
        rhs_.totals_from_unknowns(N_VGetArrayPointer(y_), total_p_.data(), total_l_.data());
        RealArray& species = state.species;
        for (int j = 1; j <= model.grid.points; ++j) {
            const double tp = total_p_[static_cast<std::size_t>(j - 1)];
            const double tl = total_l_[static_cast<std::size_t>(j - 1)];
            state.totals(1, j) = tp;
            state.totals(2, j) = tl;
            if (in.nrxn == 1) {
                conc_onesite(tp, tl, species(3, j), species(1, j), species(2, j), in);
            } else {
                conc_twosite(tp, tl, species(2, j), species(4, j), species(3, j), species(1, j), in);
            }
        }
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
        if (y_ != nullptr) N_VDestroy(y_);
        if (context_ != nullptr) SUNContext_Free(&context_);
        memory_ = nullptr;
        solver_ = nullptr;
        matrix_ = nullptr;
        y_ = nullptr;
        context_ = nullptr;
    }

    BdfSettings settings_;
    TransportRhs rhs_;
    int n_;
    BlockTridiagonal blocks_;
    SUNContext context_ = nullptr;
    N_Vector y_ = nullptr;
    void* memory_ = nullptr;
    SUNMatrix matrix_ = nullptr;
    SUNLinearSolver solver_ = nullptr;
    bool started_ = false;
    bool interrupted_ = false;
    int intervals_ = 0;                   // intervals completed
    std::vector<double> last_output_;     // the unknowns at the end of the last one
    std::vector<double> total_p_, total_l_;  // every point, of the state being written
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

void BdfStepper::start_at(int n) { integrator_->start_at(n); }

}  // namespace gradbind
