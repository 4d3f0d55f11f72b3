#pragma once
// Checkpoints of a run: everything the time loop carries from one state to
// the next (the state, the running accounts of the series, how far every
// table is written), so that a run stopped at state n goes on from there and
// writes the bytes a run never stopped would have written. The file
// "checkpoint.bin" of the output folder holds the newest one; it is replaced
// as a whole, never written through.

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "checkpoint_format.hpp"
#include "output_folder.hpp"
#include "run_netcdf.hpp"
#include "state.hpp"
#include "table_catalogue.hpp"
#include "zemb_output.hpp"

namespace gradbind {

inline constexpr const char* checkpoint_name = "checkpoint.bin";

// A series table of a resumed run, open for writing and not yet cut.
struct ResumedTable {
    const TableEntry* entry = nullptr;  // of the catalogue
    FileDescriptor file;
    struct stat status {};
};

// A checkpoint as read back: its header and record checked by
// read_checkpoint, its state by check_resumable once the run is set up again.
struct CheckpointImage {
    CheckpointRecord record;
    CheckpointHeader header;
    FileDescriptor file;  // checkpoint.bin, open from the first read on
    std::vector<double> totals, species;
    // The series tables, in the order of their groups, opened by
    // open_resumed_files and handed to the run by restore_checkpoint.
    std::vector<ResumedTable> tables;

    const CheckpointOrigin& origin() const { return record.origin; }
    int state() const { return record.state; }
};

// What a checkpoint of state n saves: the time grid the run has reached it
// on, the state, the accounts of the recorder and the log of every table.
struct CheckpointSource {
    const TimeGrid& time;
    const State& state;
    const SeriesAccounts& accounts;
    const TableLog& tables;
};

// The hash of the four parameter files of `folder`.
std::uint64_t parameter_files_hash(const OutputFolder& folder);

// Writes the checkpoints of a run into its output folder.
class Checkpointer {
public:
    // `interval` seconds between two checkpoints (0: none at all).
    Checkpointer(const OutputFolder& folder, CheckpointOrigin origin, double interval);

    // Sizes the buffer and the record of the checkpoints of a run of `in`
    // whose series tables are all created (those its switches give, logged
    // first in `saved.tables`): nothing is allocated when one is written.
    void prepare(const Input& in, const CheckpointSource& saved);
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
    // Writes the checkpoint of state n, whose rows every table holds on disk
    // (their buffered lines written first, see SeriesRecorder::write_buffered).
    void write(const CheckpointSource& saved, int n);
    // A complete run needs none.
    void remove() const;
    bool enabled() const { return interval_ > 0.0; }

private:
    bool interval_passed() const;
    // The record of state n.
    void update_record(const CheckpointSource& saved, int n);

    const OutputFolder& folder_;
    CheckpointRecord record_;
    double interval_;
    std::chrono::steady_clock::time_point last_;
    int calls_ = 0;         // of due() since the clock was read
    std::string program_;   // the version the header names
    std::string temporary_; // the name it is written under before the rename
    std::vector<unsigned char> buffer_;
    RunDataset* dataset_ = nullptr;
};

// Reads and checks the header and the record of the checkpoint of
// `folder`: a regular file (never waited on), whole, of this program and
// format, its record's checksum right and its values possible, made from
// the parameter files the folder holds now. Every failure throws RunError
// naming the reason; nothing is written.
CheckpointImage read_checkpoint(const OutputFolder& folder);

// Checks, before anything is written, that the run set up again from the
// checkpoint's record matches it, and reads its state: the same time grid
// and shape of the state (then the state, of the size the model gives, and
// its checksum); every series table of the run's switches, from the
// catalogue, in the checkpoint in the same number and order, exactly as
// long as its rows at the checkpoint's state, its asterisks no more than
// its values; the accounts and the position in run.nc those of that state.
void check_resumable(CheckpointImage& image, const Model& model, const OutputFolder& folder);

// Opens, before anything is written, what the resumed run writes into:
// the folder must be writable, run.json a regular file (or missing), every
// series table a regular file at least as long as the checkpoint logged,
// each opened for writing (nothing cut). On any failure every file opened
// is closed again and RunError names it.
void open_resumed_files(CheckpointImage& image, const Model& model, const OutputFolder& folder);

// Puts a run (set up and past time zero's own evaluations, no table
// written) at the checkpoint's state: its current and next `state`, the
// accounts of its `series`, and every table opened by open_resumed_files,
// entered in the series' log at the checkpoint's state and then cut back
// to its logged length.
void restore_checkpoint(CheckpointImage& image, State& state, State& next, ZembOutput& series);

}  // namespace gradbind
