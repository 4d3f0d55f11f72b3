#pragma once
// The layout of checkpoint.bin, in three parts:
//   header  the magic, the format, the program that wrote it (version and
//           commit), and the length and FNV-1a checksum of each part after it;
//   record  how the run was set up, its time grid and shape, the state n
//           and the time integrals the stepper carries with it, the running
//           accounts of the series, how far run.nc and every series table
//           are written;
//   state   the totals and the species of state n.
// The record is small and read first; the state, whose size the model
// fixes, only once the run is set up again from the record, so that no
// count in the file decides how much is read or allocated. Values lie one
// after the other in the byte order of the machine (a checkpoint is read
// back by the build that wrote it).
//
// Decoding takes nothing on trust: every count is checked against the
// bytes left, every text against a longest length, every enumeration and
// flag against its values, before anything is allocated or converted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "checkpoint_bytes.hpp"
#include "ends.hpp"
#include "initial_state.hpp"
#include "model.hpp"
#include "run_netcdf.hpp"
#include "run_options.hpp"
#include "table_file.hpp"
#include "zemb_output.hpp"

namespace gradbind {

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

// A series table as the checkpoint logs it: its length at the checkpoint's state.
struct CheckpointTable {
    std::string name;
    LineFormat format = LineFormat::Trajectory;
    std::int64_t bytes = 0;
    std::int64_t asterisks = 0;
};

// The record part.
struct CheckpointRecord {
    CheckpointOrigin origin;
    TimeGrid time;
    int totals_rows = 0, species_rows = 0, points = 0;
    int state = 0;
    StepperIntegrals integrals;  // of state n (the implicit integrator's quadratures)
    SeriesAccounts accounts;
    DatasetPosition dataset;  // how far run.nc was written (with run.nc)
    // The series tables, group after group in the order of series_in_order.
    std::array<std::vector<CheckpointTable>, series_in_order.size()> groups;
};

// The header part, as decoded.
struct CheckpointHeader {
    std::string program;
    std::uint64_t record_length = 0, record_checksum = 0;
    std::uint64_t state_length = 0, state_checksum = 0;
    std::size_t size = 0;  // bytes of the header itself
};

// The most bytes of a header (with the longest program text) and of a
// record: a record holds the command line's overrides and the resumes, far
// less than this.
inline constexpr std::size_t checkpoint_program_limit = 256;
inline constexpr std::size_t checkpoint_header_limit = 8 + 4 + 8 + checkpoint_program_limit + 32;
inline constexpr std::uint64_t checkpoint_record_limit = 16u << 20;

// The version and commit of this program, as a header names them.
std::string checkpoint_program();

// The state part of `totals` and `species` values: its length.
std::uint64_t checkpoint_state_length(std::size_t totals, std::size_t species);

// Lays out the whole file in `out` (resized only when too small; a writer
// sized once writes every later checkpoint of the run without allocating)
// and returns its length.
std::size_t encode_checkpoint(const std::string& program, const CheckpointRecord& record,
                              const double* totals, std::size_t totals_count, const double* species,
                              std::size_t species_count, std::vector<unsigned char>& out);
// A whole file of the given parts, with their lengths and checksums (for
// the fuzz harness, whose input is a record).
std::vector<unsigned char> checkpoint_file(const std::string& program, const std::vector<unsigned char>& record,
                                           const std::vector<unsigned char>& state);
// The length encode_checkpoint gives.
std::size_t checkpoint_length(const std::string& program, const CheckpointRecord& record,
                              std::size_t totals_count, std::size_t species_count);

// Each returns "" or the reason the bytes are refused, in words that follow
// "cannot resume the run: ".
// The header, from the first `available` bytes of a file of `file_size`;
// it must be of `program`, and its parts must fill the file exactly.
std::string decode_header(const unsigned char* bytes, std::size_t available,
                          std::uint64_t file_size, const std::string& program,
                          CheckpointHeader& header);
// The record (its checksum already checked).
std::string decode_record(const unsigned char* bytes, std::size_t size, CheckpointRecord& record);
// The state of `totals_count` totals and `species_count` species.
std::string decode_state(const unsigned char* bytes, std::size_t size, std::size_t totals_count,
                         std::size_t species_count, std::vector<double>& totals,
                         std::vector<double>& species);

// The whole file in memory (for tests and the fuzz harness): the header, the
// record and the state with their checksums. The state's counts are only
// checked against the bytes, as no model is at hand.
struct CheckpointContents {
    CheckpointHeader header;
    CheckpointRecord record;
    std::vector<double> totals, species;
};
std::string decode_checkpoint(const std::vector<unsigned char>& bytes, const std::string& program,
                              CheckpointContents& contents);

}  // namespace gradbind
