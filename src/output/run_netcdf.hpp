#pragma once
// The dataset of a run, run.nc: every time series on the record dimension
// `time`, every end-of-run profile on the grid dimension `x` (the tables of
// the catalogue that the switches turn on, all defined when it is created), and with a
// snapshot interval the profiles of the totals and the species at chosen
// states on the dimension `snapshot`; the facts of the run record as
// global attributes. CF conventions; every quantity of the model is
// dimensionless (units "1").
//
// The file is netCDF classic with 64-bit data (CDF5), whose header counts
// the records written and is brought up to date at each sync: a process
// killed at any moment leaves a file that opens with the records of the
// last sync. It is created exclusively, as the tables are: an existing
// run.nc is never overwritten.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataset_sink.hpp"
#include "energy_balance.hpp"
#include "input.hpp"
#include "output_folder.hpp"

namespace gradbind {

// Whether this build writes run.nc (it was built with netCDF-C).
bool netcdf_available();

// netCDF-C, loaded when a run writes run.nc: the program is built with its
// header only, and a run without run.nc never maps the library nor what it
// pulls in (HDF5, curl, ...). Unloaded when the last holder lets it go.
class NetcdfLibrary;
// Loads it; throws RunError naming the library and why it cannot be loaded.
std::shared_ptr<const NetcdfLibrary> load_netcdf();

// The global attributes, in their order.
struct DatasetAttributes {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, std::vector<double>>> reals;
    std::vector<std::pair<std::string, std::vector<long long>>> integers;
};

// The grid and the states of the run, and which states are snapshots.
struct DatasetLayout {
    const RealArray* x = nullptr;  // positions of the grid points 1 .. points
    int points = 0;
    int nt = 0;                    // states 1 .. nt at t = dt (n - 1)
    double dt = 0.0;
    double snapshot_interval = 0.0;  // 0: no snapshots
    bool two_reactions = false;      // PL2 is a species
    const Input* in = nullptr;       // its switches: which tables the run writes
    int balance_samples = 0;         // of the model's energy balance (0: none)
    bool end_fluxes = false;         // reservoir ends: the fluxes through them on `time`
};

// How far run.nc is written at a state of the run: what a resumed run goes
// on from.
struct DatasetPosition {
    std::int64_t records = 0;        // rows on `time`
    std::int64_t snapshots = 0;      // snapshots taken
    std::int64_t next_multiple = 1;  // the next multiple of the snapshot interval to reach
};

class RunDataset : public DatasetSink {
public:
    // Writes what is recorded and makes the header count it.
    virtual void sync() = 0;
    // The rows recorded and the snapshots taken so far.
    virtual DatasetPosition position() const = 0;
    // The model's energy balance at the states of its sample (the one of the
    // run record), on a dimension of its own defined with the header for the
    // whole run (untaken samples keep a NaN time): its times, released,
    // dissipated energy and residual.
    virtual void balance(const std::vector<ModelBalanceSample>& samples) = 0;
    // Sets the final global attributes (the status complete, stopped or
    // interrupted, the stop message, the end time), writes what is recorded
    // and closes the file.
    virtual void finish(const std::vector<std::pair<std::string, std::string>>& texts) = 0;
};

// Creates run.nc in `folder` exclusively (through the folder's handle, so
// that it goes where the tables go) with the library, which the dataset
// holds; throws RunError naming it on any failure.
std::unique_ptr<RunDataset> create_run_dataset(std::shared_ptr<const NetcdfLibrary> netcdf,
                                               const OutputFolder& folder,
                                               const DatasetAttributes& attributes,
                                               const DatasetLayout& layout);

// Opens the run.nc of `folder` again for the run that goes on from
// `position`: it must be a regular file laid out for this run, holding at
// least the rows of the position; rows after them are written again. Throws
// RunError naming the reason, having changed nothing, when it is not.
std::unique_ptr<RunDataset> reopen_run_dataset(std::shared_ptr<const NetcdfLibrary> netcdf,
                                               const OutputFolder& folder,
                                               const DatasetLayout& layout,
                                               const DatasetPosition& position);

// The profiles `names` (variables on the dimension x, which has `points`
// points) of the dataset at `path`, opened read only, at full precision.
// Throws RunError naming what is wrong: the file does not open, a variable
// is missing or not a profile, x has another number of points.
std::vector<std::vector<double>> read_dataset_profiles(const std::shared_ptr<const NetcdfLibrary>& netcdf,
                                                       const std::string& path,
                                                       const std::vector<std::string>& names,
                                                       int points);

// The states of a run of nt states of step dt that are snapshots for the
// interval T: n = 1, the first state at or after each multiple of T, and nt.
class SnapshotClock {
public:
    SnapshotClock(double interval, int nt) : interval_(interval), nt_(nt) {}
    // Whether state n at time t is a snapshot; called for n = 1, 2, ... in order.
    bool take(int n, double t);
    // The number of snapshots of the whole run.
    static int count(double interval, int nt, double dt);
    // The next multiple of the interval to reach, and the clock put back there.
    long long next_multiple() const { return next_; }
    void resume_at(long long next) { next_ = next; }

private:
    double interval_;
    int nt_;
    long long next_ = 1;  // the next multiple of the interval to reach
};

}  // namespace gradbind
