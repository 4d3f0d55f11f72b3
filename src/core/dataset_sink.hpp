#pragma once
// Where the values of the tables go besides the text tables: a dataset of
// the run (run.nc) that keeps every value at full precision. The tables
// hand it their values as they write them, in the same order.
//
// Time zero: add_series for each time-series table as it is created, with
// series_value for its first row; at each output step one series_value per
// time-series table in their order of creation (and with reservoir ends the
// values of end_flux_series after them), then row_done; at the end
// of the run one profile per profile table. The states of the run are
// offered to it as they are reached, for its snapshots.

#include <functional>
#include <string>

#include "field_array.hpp"

namespace gradbind {

// With reservoir ends, the series of the fluxes of the totals into the
// domain through each end (as run.json's end_fluxes names them), after the
// series of the tables: variable name and long name.
struct EndFluxSeries {
    const char* name;
    const char* long_name;
};
inline constexpr EndFluxSeries end_flux_series[4] = {
    {"end_flux_Pt_x0", "flux of total P into the domain through x = 0"},
    {"end_flux_Pt_xwidth", "flux of total P into the domain through x = width"},
    {"end_flux_Lt_x0", "flux of total L into the domain through x = 0"},
    {"end_flux_Lt_xwidth", "flux of total L into the domain through x = width"},
};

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
