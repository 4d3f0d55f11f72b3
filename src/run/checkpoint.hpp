#pragma once
// Checkpoints of a run: everything the time loop carries from one state to
// the next (the state, the running accounts of the series, how far every
// table is written), so that a run stopped at state n goes on from there and
// writes the bytes a run never stopped would have written. The file
// "checkpoint.bin" of the output folder holds the newest one; it is replaced
// as a whole, never written through.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "output_folder.hpp"
#include "run_netcdf.hpp"
#include "run_state.hpp"

namespace gradbind {

inline constexpr const char* checkpoint_name = "checkpoint.bin";

// One earlier resume of the run: from which state, and when (UTC).
struct ResumeEntry {
    int from_state = 0;
    std::string utc;
};

// How the run was set up, which a resume repeats: the overrides, --auto-dt,
// the integrator, run.nc and its snapshot interval, the series interval, the
// parameter files of the output folder (by their hash), the resumes so far,
// the ends, the tolerance of the steady state and the initial state it
// started from.
struct CheckpointOrigin {
    std::vector<std::string> overrides;
    bool auto_dt = false;
    RunOptions integration;  // the integrator and its settings (the rest unused)
    std::uint64_t parameter_hash = 0;
    std::vector<ResumeEntry> resumes;
    bool netcdf = false;             // the run writes run.nc
    double snapshot_interval = 0.0;  // 0: no snapshots
    double series_interval = 0.0;    // --series-interval; 0: every ts_out-th state
    Ends ends = Ends::closed;
    double until_steady = 0.0;       // 0: to tf
    InitialState initial;            // of --initial-state (its totals too), or none
};

// A table as the checkpoint logs it: its length at the checkpoint's state.
struct CheckpointTable {
    std::string name;
    LineFormat format = LineFormat::Trajectory;
    std::int64_t bytes = 0;
    std::int64_t asterisks = 0;
};

// A checkpoint as read back, its header and checksum checked.
struct CheckpointImage {
    CheckpointOrigin origin;
    TimeGrid time;
    int totals_rows = 0, species_rows = 0, points = 0;
    int state = 0;
    std::vector<double> totals, species;
    SeriesAccounts accounts;
    DatasetPosition dataset;  // how far run.nc was written (with run.nc)
    std::array<std::uint64_t, series_in_order.size()> group_tables{};
    std::vector<CheckpointTable> tables;
};

// The hash of the four parameter files of `folder`.
std::uint64_t parameter_files_hash(const OutputFolder& folder);

// Writes the checkpoints of a run into its output folder.
class Checkpointer {
public:
    // `interval` seconds between two checkpoints (0: none at all).
    Checkpointer(const OutputFolder& folder, CheckpointOrigin origin, double interval);

    // Sizes the buffer of the checkpoints of `run`, whose series tables are
    // all created: nothing is allocated when one is written.
    void prepare(const Run& run);
    // run.nc, synced at each checkpoint, which records how far it is written.
    void attach(RunDataset* dataset) { dataset_ = dataset; }
    // True when the interval has passed since the last checkpoint (or the
    // start). The clock is read at every clock_stride-th call only, which a
    // step of a small grid would otherwise feel.
    bool due()
    {
        if (!enabled() || ++calls_ < clock_stride) return false;
        calls_ = 0;
        return interval_passed();
    }
    static constexpr int clock_stride = 32;
    // Writes the whole lines of every table and then the checkpoint of
    // state n, whose rows every table holds.
    void write(Run& run, int n);
    // A complete run needs none.
    void remove() const;
    bool enabled() const { return interval_ > 0.0; }

private:
    bool interval_passed() const;

    const OutputFolder& folder_;
    CheckpointOrigin origin_;
    double interval_;
    std::chrono::steady_clock::time_point last_;
    int calls_ = 0;         // of due() since the clock was read
    std::string program_;   // the version the header names
    std::string temporary_; // the name it is written under before the rename
    std::vector<unsigned char> buffer_;
    RunDataset* dataset_ = nullptr;
};

// Reads and checks the checkpoint of `folder`: present, whole, of this
// program and format, its checksum right, made from the parameter files the
// folder holds now. Every failure throws RunError naming the reason.
CheckpointImage read_checkpoint(const OutputFolder& folder);

// Checks, before anything is written, that the run set up again from the
// checkpoint's origin matches it: the same time grid and shape of the
// state, and every table at least as long as the checkpoint logged it.
void check_resumable(const CheckpointImage& image, const Model& model, const OutputFolder& folder);

// Puts `run` (set up and past time zero's own evaluations, no table
// written) at the checkpoint's state: the state, the accounts, and every
// table cut back to its logged length and open for the rows to come.
void restore_checkpoint(const CheckpointImage& image, Run& run);

}  // namespace gradbind
