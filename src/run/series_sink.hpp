#pragma once
// Where the states of the time loop go to be analysed: the analyses of a
// state, from the state alone, and their record, which takes the states one
// after the other in state order.

#include "state.hpp"
#include "zemb_output.hpp"

namespace gradbind {

class SeriesSink {
public:
    virtual ~SeriesSink() = default;
    // The analyses of state n: reads nothing but the state and fixed data,
    // writes nothing but `scratch`, so that several threads may evaluate at
    // once, each with a scratch of its own.
    virtual StateAnalyses evaluate(int n, const State& state, StateScratch& scratch) const = 0;
    // Accumulates state n at time t and writes its rows, in state order.
    virtual void record(int n, double t, const StateAnalyses& analyses) = 0;
    // Whether state n is a row of the time series.
    virtual bool series_row(int n) const = 0;
};

}  // namespace gradbind
