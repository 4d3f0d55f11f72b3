/*
 * Turns the states of a run into analyses, and the analyses into running accounts and table rows.
 * The evaluate functions compute in scratch space handed to them, while record changes the shared
 * zo_ and needs the states in order, starting with n = 1, which opens the tables. A run that stops
 * short ends with finish_early instead of the last-state branch of record.
 */
#include "series_recorder.hpp"

#include "dataset_sink.hpp"

namespace gradbind {

SeriesRecorder::SeriesRecorder(const Model& model, const RealArray& ke, ZembOutput& zo, RunObserver* observer)
    : model_(model), ke_(ke), zo_(zo), observer_(observer), last_(model.time.nt)
{
    reserve_balance_samples(model.in, model.time.nt, zo);
}

StateAnalyses SeriesRecorder::evaluate(int n, const State& state, StateScratch& scratch) const
{
    StateAnalyses analyses = evaluate(n, state.totals, state.species, scratch);
    // evaluate_state receives only totals and species, so the integrals have to be copied from the
    // state here.
    analyses.integrals = state.integrals;
    return analyses;
}

StateAnalyses SeriesRecorder::evaluate(int n, const RealArray& totals, const RealArray& species,
                                       StateScratch& scratch, StateProfiles* profiles) const
{
    return evaluate_state(model_.in, model_.grid, ke_, zo_.reference, totals, species, series_row(n),
                          scratch, profiles);
}

StateAnalyses SeriesRecorder::evaluate_on_driver(int n, const State& state)
{
    // Profiles are requested for the last state alone: with last_ = 50, state 49 passes null and
    // state 50 fills zo_.profiles.
    StateAnalyses analyses = evaluate(n, state.totals, state.species, zo_.scratch,
                                      n == last_ ? &zo_.profiles : nullptr);
    analyses.integrals = state.integrals;
    return analyses;
}

void SeriesRecorder::record(int n, double t, const StateAnalyses& analyses)
{
    const Input& in = model_.in;
    // States count from 1, so with last_ = 1 both flags hold and one call opens and finishes every
    // series.
    const bool time_zero = n == 1, last = n == last_, output = series_row(n);
    // This runs for states without a row too, so the accounts cover the steps between rows.
    accumulate_state(n, t, model_.time.dt, output, in, analyses, zo_.accounts);
    sample_balance(n, last_, in, zo_);
    if (analyses.faults.points > 0) zo_.accounts.faults.add(t, model_.grid.x(analyses.faults.first), analyses.faults);
    for (Series series : series_in_order) {
        // The else keeps state 1 from getting a second row after open_series.
        if (time_zero) {
            open_series(series, t, in, analyses, zo_.accounts, zo_);
        } else if (output) {
            write_series_row(series, t, in, analyses, zo_.accounts, zo_);
        }
        if (last) finish_series(series, in, model_.grid, zo_);
    }
    if (time_zero) add_end_flux_series(zo_);
    if (output) end_flux_values(analyses, zo_);
    if (output && zo_.tables.dataset != nullptr) zo_.tables.dataset->row_done(t);
    // The observer comes last, so it sees accounts and tables that already include state n.
    if (observer_ != nullptr) observer_->state_done(RunProgress{n, t, zo_.tables, &zo_});
}

void SeriesRecorder::finish_early(int n, const State& state)
{
    // The returned analyses are dropped because record has already accumulated state n; only the
    // profiles are wanted.
    evaluate(n, state.totals, state.species, zo_.scratch, &zo_.profiles);
    for (Series series : series_in_order) finish_series(series, model_.in, model_.grid, zo_);
    // The profile rows are those of state n: a later cut keeps them.
    zo_.tables.state_done(n);
}

void SeriesRecorder::write_buffered()
{
    for (std::vector<TableFile>& files : zo_.series_files) {
        for (TableFile& file : files) file.write_buffered();
    }
}

}  // namespace gradbind
