#pragma once
// Where the values of the tables go besides the text tables: a dataset of
// the run (run.nc) that keeps every value at full precision. The tables
// hand it their values as they write them, in the same order.
//
// Time zero: add_series for each time-series table as it is created, with
// series_value for its first row; at each output step one series_value per
// time-series table in their order of creation, then row_done; at the end
// of the run one profile per profile table. The states of the run are
// offered to it as they are reached, for its snapshots.

#include <functional>
#include <string>

#include "field_array.hpp"

namespace gradbind {

class DatasetSink {
public:
    virtual ~DatasetSink() = default;
    virtual void add_series(const std::string& table) = 0;
    virtual void series_value(double value) = 0;
    // Every time-series table has its value of the row at time t.
    virtual void row_done(double t) = 0;
    // A table of one value per grid point j = 1 .. points.
    virtual void profile(const std::string& table, int points,
                         const std::function<double(int)>& value) = 0;
    // State n at time t (totals and species as the field arrays hold them),
    // `last` for the last state of the run.
    virtual void state(int n, double t, const RealArray& totals, const RealArray& species,
                       bool last) = 0;
};

}  // namespace gradbind
