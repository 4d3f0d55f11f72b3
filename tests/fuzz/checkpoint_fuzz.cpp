// Fuzz harness of the checkpoint a resume reads: the input is the record
// part of checkpoint.bin. The harness gives it a header with the right
// lengths and checksums and a state of the size of a small one-reaction run
// with every switch on, and reads the file back as a resume does: the
// header and the record, then the checks against that run (the series
// tables of the catalogue, their lengths at the record's state, the
// accounts, the position in run.nc) and the state itself. Every value is
// crafted, none an accident the checksum would catch. Nothing is written.
//
// A finding is anything that does not end in success or a RunError: a crash,
// a sanitizer report, an exception of another kind, an allocation beyond the
// limit, or a time-out.
//
// Built with GRADBIND_CHECKPOINT_SEED, the file is a program that writes
// the record of a genuine checkpoint of that run (at state 5) to the file
// its argument names: the seed of the corpus.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "checkpoint.hpp"
#include "run_builder.hpp"

namespace {

using namespace gradbind;

// The run: the example of the tests on 4 intervals, 21 states, the series
// every second state, every switch on.
const Run& small_run()
{
    static const Run* run = [] {
        test_case::Settings settings;
        settings.l = "4";
        settings.ts_out = "2";
        Input in = run_builder::read_case(settings);
        check_parameters(in);
        return run_builder::set_up_run(std::move(in)).release();
    }();
    return *run;
}

}  // namespace

#ifndef GRADBIND_CHECKPOINT_SEED

namespace {

// The state part of the run: its counts, and zeros.
std::vector<unsigned char> state_part(const Model& model)
{
    const std::uint64_t points = static_cast<std::uint64_t>(model.grid.points);
    std::vector<unsigned char> bytes;
    ByteWriter out(bytes);
    for (const std::uint64_t rows : {static_cast<std::uint64_t>(model.in.ncq), static_cast<std::uint64_t>(model.in.ns)}) {
        out.value(rows * points);
        for (std::uint64_t v = 0; v < rows * points; ++v) out.value(0.0);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > checkpoint_record_limit) return 0;
    const Model& model = small_run().model;
    const std::string program = checkpoint_program();
    const std::vector<unsigned char> record(data, data + size);
    const std::vector<unsigned char> file = checkpoint_file(program, record, state_part(model));
    // Read from memory, as the tests do.
    CheckpointContents contents;
    static_cast<void>(decode_checkpoint(file, program, contents));
    // Read as a resume does, from a file; the header is right by construction.
    CheckpointImage image;
    if (!decode_header(file.data(), file.size(), file.size(), program, image.header).empty()) __builtin_trap();
    if (!decode_record(record.data(), record.size(), image.record).empty()) return 0;
    const int fd = ::memfd_create("checkpoint", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) return 0;
    image.file = FileDescriptor(fd);
    const OutputFolder folder;
    try {
        check_resumable(image, model, folder);
    } catch (const RunError&) {
        // Refused with a message: the expected outcome of most inputs.
    }
    return 0;
}

#else

// The record of the run at state 5, as a run that went so far would write it.
int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const Model& model = small_run().model;
    const Input& in = model.in;
    const int n = 5;
    CheckpointRecord record;
    record.time = model.time;
    record.totals_rows = in.ncq;
    record.species_rows = in.ns;
    record.points = model.grid.points;
    record.state = n;
    ZembOutput zo;
    reserve_balance_samples(in, model.time.nt, zo);
    for (int k = 1; k <= n; ++k) {
        const bool output = k == 1 || is_series_row(k, model.time.nt, model.time);
        accumulate_state(k, model.time.time_of(k), model.time.dt, output, in, StateAnalyses{}, zo.accounts);
        sample_balance(k, model.time.nt, in, zo);
    }
    record.accounts = zo.accounts;
    for (std::size_t g = 0; g < series_in_order.size(); ++g) {
        for (const TableEntry* entry : series_group_entries(series_in_order[g], in)) {
            const std::int64_t rows = table_rows_through(*entry, n, model.time, model.grid.points);
            record.groups[g].push_back({entry->file, entry->format, rows * line_length(entry->format), 0});
        }
    }
    std::vector<unsigned char> file;
    const std::vector<double> totals(static_cast<std::size_t>(in.ncq * model.grid.points), 0.0);
    const std::vector<double> species(static_cast<std::size_t>(in.ns * model.grid.points), 0.0);
    encode_checkpoint(checkpoint_program(), record, totals.data(), totals.size(), species.data(), species.size(), file);
    CheckpointHeader header;
    if (!decode_header(file.data(), file.size(), file.size(), checkpoint_program(), header).empty()) return 1;
    // A genuine record passes every check.
    CheckpointImage image;
    image.header = header;
    image.record = record;
    const int fd = ::memfd_create("checkpoint", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) return 1;
    image.file = FileDescriptor(fd);
    check_resumable(image, model, OutputFolder());
    std::ofstream(argv[1], std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data() + header.size), static_cast<std::streamsize>(header.record_length));
    return 0;
}

#endif
