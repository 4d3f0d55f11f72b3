#pragma once
// The series of a run: the analyses of each state and their record, which
// accumulates the states in state order and writes the rows of the series
// tables (created with the row of time zero, finished with the profiles of
// the last state). Each recorded state is reported to the observer.

#include "model.hpp"
#include "run_observer.hpp"
#include "series_cadence.hpp"
#include "series_sink.hpp"

namespace gradbind {

class SeriesRecorder : public SeriesSink {
public:
    // `ke` the activity factors of the reactions, `zo` the reference state,
    // accounts and tables of the series.
    SeriesRecorder(const Model& model, const RealArray& ke, ZembOutput& zo, RunObserver* observer = nullptr);
    SeriesRecorder(const SeriesRecorder&) = delete;
    SeriesRecorder& operator=(const SeriesRecorder&) = delete;

    StateAnalyses evaluate(int n, const State& state, StateScratch& scratch) const override;
    // The same from the totals and species of state n; with `profiles` (of
    // the last state) also the profiles of its potentials and densities.
    StateAnalyses evaluate(int n, const RealArray& totals, const RealArray& species,
                           StateScratch& scratch, StateProfiles* profiles = nullptr) const;
    void record(int n, double t, const StateAnalyses& analyses) override;
    // The analyses of state n on the driver's thread, with its own scratch
    // (and the profiles when n is the last state).
    StateAnalyses evaluate_on_driver(int n, const State& state);

    // The profile tables of state n, the last one recorded of a run that
    // stops before its last state.
    void finish_early(int n, const State& state);

    bool series_row(int n) const override { return is_series_row(n, last_, model_.time); }
    // The state the run ends at: nt, unless end_at names an earlier one.
    int last_state() const { return last_; }
    // Makes state n (< nt) the last of the run: its rows and profiles are
    // those of the last state. Called before state n is evaluated, with no
    // later state entered.
    void end_at(int n) { last_ = n; }

    // The accounts of the states recorded so far, and the log of every table.
    const SeriesAccounts& accounts() const { return zo_.accounts; }
    const TableLog& tables() const { return zo_.tables; }
    // Where the states go besides the tables (run.nc), or null.
    DatasetSink* dataset() const { return zo_.tables.dataset; }
    // Writes the lines of the series tables buffered so far into their files.
    void write_buffered();

private:
    const Model& model_;
    const RealArray& ke_;
    ZembOutput& zo_;
    RunObserver* observer_;
    int last_;
};

}  // namespace gradbind
