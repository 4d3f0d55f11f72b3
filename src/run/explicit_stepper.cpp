#include "explicit_stepper.hpp"

#include <cfloat>
#include <cmath>

#include "vantor_output.hpp"
#include "vector_clones.hpp"
#include "zemb_output.hpp"

namespace gradbind {

namespace {

// Local binding equilibrium at every grid point, from the given totals.
void equilibrate(int points, const Input& in, const RealArray& total_p, int row_p,
                 const RealArray& total_l, int row_l, RealArray& p, int row_p_out, RealArray& l,
                 int row_l_out, RealArray& pl, int row_pl_out, RealArray& pl2, int row_pl2_out)
{
    for (int j = 1; j <= points; ++j) {
        if (in.nrxn == 1) {
            conc_onesite(total_p(row_p, j), total_l(row_l, j), pl(row_pl_out, j), p(row_p_out, j),
                         l(row_l_out, j), in);
        } else if (in.nrxn == 2) {
            conc_twosite(total_p(row_p, j), total_l(row_l, j), l(row_l_out, j),
                         pl2(row_pl2_out, j), pl(row_pl_out, j), p(row_p_out, j), in);
        }
    }
}

// Local binding equilibrium with one reaction at every grid point, from the
// totals of the step into the species of the step (rows of one point each).
GRADBIND_VECTOR_CLONES void onesite_over_grid(int points, double k1,
                                              const double* __restrict total_p,
                                              const double* __restrict total_l,
                                              double* __restrict pl, double* __restrict p,
                                              double* __restrict l)
{
    for (int j = 0; j < points; ++j) onesite_equilibrium(total_p[j], total_l[j], k1, pl[j], p[j], l[j]);
}

// The same equilibrium written straight into the new state as well, for the
// usual layout of one reaction (the field arrays hold 2 totals and 3 species
// point after point): the values update_conc would copy, without reading
// the rows of the step again. Returns whether every value of the new state
// is finite, found on the way (a comparison with a NaN is false).
GRADBIND_VECTOR_CLONES bool onesite_into_state(int points, double k1,
                                               const double* __restrict total_p,
                                               const double* __restrict total_l,
                                               double* __restrict pl, double* __restrict p,
                                               double* __restrict l, double* __restrict conccq,
                                               double* __restrict concs)
{
    int bad = 0;
    for (int j = 0; j < points; ++j) {
        double pl_j = 0.0, p_j = 0.0, l_j = 0.0;
        onesite_equilibrium(total_p[j], total_l[j], k1, pl_j, p_j, l_j);
        pl[j] = pl_j;
        p[j] = p_j;
        l[j] = l_j;
        conccq[2 * j] = total_p[j];
        conccq[2 * j + 1] = total_l[j];
        concs[3 * j] = p_j;
        concs[3 * j + 1] = l_j;
        concs[3 * j + 2] = pl_j;
        bad |= !(std::fabs(total_p[j]) <= DBL_MAX) | !(std::fabs(total_l[j]) <= DBL_MAX) |
               !(std::fabs(p_j) <= DBL_MAX) | !(std::fabs(l_j) <= DBL_MAX) |
               !(std::fabs(pl_j) <= DBL_MAX);
    }
    return bad == 0;
}

// The provisional totals of the step at the interior points j = 2 .. l, in
// one pass over both rows of conccq (stored point after point): the old
// totals plus their explicit diffusion increment minus the binding-driven
// increment. The diffusion increment goes straight into the totals: it is
// read nowhere else.
GRADBIND_VECTOR_CLONES void transport_interior(int l, const double* __restrict conccq,
                                               double alpha_p, double alpha_l,
                                               const double* __restrict bind_term,
                                               double* __restrict total_p,
                                               double* __restrict total_l)
{
    for (int j = 1; j < l; ++j) {  // counted from 0
        const int e = 2 * j;
        const double diff_p = deriv2_c2(alpha_p, conccq[e - 2], conccq[e], conccq[e + 2]);
        const double diff_l = deriv2_c2(alpha_l, conccq[e - 1], conccq[e + 1], conccq[e + 3]);
        total_p[j] = (conccq[e] + diff_p) - bind_term[e];
        total_l[j] = (conccq[e + 1] + diff_l) - bind_term[e + 1];
    }
}

}  // namespace

double stable_time_step(const Grid& grid, const StabilityVerdict& verdict)
{
    return (0.16666666666666666 * (grid.dx * grid.dx)) / verdict.lambda;
}

void equilibrate_species(const Model& model, State& state)
{
    equilibrate(model.grid.points, model.in, state.totals, 1, state.totals, 2, state.species, 1, state.species, 2,
                state.species, 3, state.species, 4);
}

void add_increments(const Model& model, const State& old, const Diffusion& df,
                    const ThermoDriving& td, ChemotaxisTools& ct)
{
    const Grid& grid = model.grid;
    transport_interior(grid.intervals, &old.totals(1, 1), df.alpha(1), df.alpha(2), &td.bind_term(1, 1),
                       &ct.new_total_p(1, 1), &ct.new_total_l(1, 1));
    if (model.ends == Ends::reservoir) {
        boundary_reservoir(grid, old, ct);
        return;
    }
    // The end values, which the boundary rule replaces (it reads the right
    // end for l = 2 before replacing it); no increment is made there.
    for (int j : {1, grid.points}) {
        ct.new_total_p(1, j) = (old.totals(1, j) + 0.0) - td.bind_term(1, j);
        ct.new_total_l(1, j) = (old.totals(2, j) + 0.0) - td.bind_term(2, j);
    }
    boundary_cond(grid, ct);
}

void step_equilibrium(const Model& model, ChemotaxisTools& ct)
{
    const Input& in = model.in;
    if (in.nrxn == 1) {
        onesite_over_grid(model.grid.points, in.kd(1), &ct.new_total_p(1, 1), &ct.new_total_l(1, 1),
                          &ct.new_pl(1, 1), &ct.new_p(1, 1), &ct.new_l(1, 1));
    } else {
        equilibrate(model.grid.points, in, ct.new_total_p, 1, ct.new_total_l, 1, ct.new_p, 1,
                    ct.new_l, 1, ct.new_pl, 1, ct.new_pl2, 1);
    }
}

namespace {

StepVerdict unstable(const Grid& grid, const StabilityVerdict& stability)
{
    StepVerdict verdict;
    verdict.kind = StepVerdict::Kind::unstable;
    verdict.stability = stability;
    if (!stability.non_finite) verdict.advised_dt = stable_time_step(grid, stability);
    return verdict;
}

}  // namespace

StepVerdict ExplicitStepper::check(const Model& model, const State& state)
{
    const StabilityVerdict stability = check_step_stability(model.in, model.grid, model.time.dt, state);
    old_checked_ = stability.stable;
    return stability.stable ? StepVerdict{} : unstable(model.grid, stability);
}

StepVerdict ExplicitStepper::advance(const Model& model, const State& old, State& next)
{
    const Input& in = model.in;
    const Grid& grid = model.grid;
    // The binding increment of the step, which must be stable: the binding
    // sums prove most states stable on the way, and the full check decides
    // the others.
    if (old_checked_) {
        bind_ftcs(in, grid, old, df_, td_);
    } else if (!bind_ftcs_proving_stable(in, grid, model.time.dt, old, df_, td_)) {
        const StabilityVerdict stability = check_step_stability(in, grid, model.time.dt, old);
        if (!stability.stable) return unstable(grid, stability);
    }
    old_checked_ = false;
    add_increments(model, old, df_, td_, ct_);
    // Equilibrium of the new totals, then the new state; a state found
    // finite on the way needs no search of its own.
    bool finite = false;
    if (model.layout.plain_one_reaction()) {
        finite = onesite_into_state(grid.points, in.kd(1), &ct_.new_total_p(1, 1),
                                    &ct_.new_total_l(1, 1), &ct_.new_pl(1, 1), &ct_.new_p(1, 1),
                                    &ct_.new_l(1, 1), &next.totals(1, 1), &next.species(1, 1));
    } else {
        step_equilibrium(model, ct_);
        finite = update_conc(in, grid, ct_, next);
    }
    StepVerdict verdict;
    if (!finite) {
        verdict.bad = find_non_finite(in, grid, next);
        if (verdict.bad.found) verdict.kind = StepVerdict::Kind::not_finite;
    }
    return verdict;
}

}  // namespace gradbind
