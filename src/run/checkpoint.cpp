/*
 * Saves a run's state to one file and reads its header and record back for a resume. Checkpointer
 * keeps a record and a buffer that prepare sizes once; each write refreshes the record, encodes it
 * with the state into the buffer and replaces the file. read_checkpoint goes the other way,
 * checking header, checksum, record and parameter files in turn, and leaves the state unread
 * behind an open descriptor.
 */
#include "checkpoint.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "checkpoint_bytes.hpp"
#include "quoted_token.hpp"

namespace gradbind {

namespace {

constexpr const char* temporary_name = "checkpoint.bin.tmp";
// The hash depends on this order and on the names, so changing either makes existing checkpoints
// fail the comparison on resume.
constexpr const char* parameter_file_names[] = {"input_species.txt", "input_numerical.txt",
                                                "input_reaction.txt", "input_dataTools.txt"};

[[noreturn]] void refuse(const OutputFolder& folder, const std::string& reason)
{
    throw RunError(quoted_token(folder.path() + "/" + checkpoint_name) +
                   ": cannot resume the run: " + reason);
}

// A checkpoint asked of a run that does not keep its own rules.
[[noreturn]] void internal_error(const char* what)
{
    throw RunError(std::string(checkpoint_name) + ": internal error: " + what);
}

}  // namespace

std::uint64_t parameter_files_hash(const OutputFolder& folder)
{
    std::uint64_t hash = fnv1a64(nullptr, 0);
    for (const char* name : parameter_file_names) {
        // The length includes the terminating null, which separates the name from the file content
        // hashed after it. Each step continues from the hash so far.
        hash = fnv1a64(reinterpret_cast<const unsigned char*>(name), std::strlen(name) + 1, hash);
        const int error = hash_folder_file(folder, name, hash);
        if (error != 0) {
            throw RunError(quoted_token(folder.path() + "/" + name) + ": cannot read the parameter file: " +
                           (error == EINVAL ? "not a regular file" : std::strerror(error)));
        }
    }
    return hash;
}

// The clock starts at construction, so the first checkpoint falls due one interval later, not at
// once.
Checkpointer::Checkpointer(const OutputFolder& folder, CheckpointOrigin origin, double interval)
    : folder_(folder), interval_(interval), last_(std::chrono::steady_clock::now()),
      program_(checkpoint_program()), temporary_(temporary_name)
{
    record_.origin = std::move(origin);
}

void Checkpointer::prepare(const Input& in, const CheckpointSource& saved)
{
    if (!enabled()) return;
    // The series tables are those the switches give, created with the line
    // formats of the catalogue.
    for (std::size_t g = 0; g < record_.groups.size(); ++g) {
        std::vector<CheckpointTable>& group = record_.groups[g];
        group.clear();
        for (const TableEntry* entry : series_group_entries(series_in_order[g], in)) {
            group.push_back({entry->file, entry->format, 0, 0});
        }
    }
    // Filled for state 0 so that the record has its full shape before its encoded length is asked
    // for below.
    update_record(saved, 0);
    // Reserved, not filled: its pages are touched only when a checkpoint is written.
    buffer_.clear();
    buffer_.reserve(checkpoint_length(program_, record_, saved.state.totals.size(), saved.state.species.size()));
}

// A steady clock is used, so setting the system time neither hastens nor delays a checkpoint.
bool Checkpointer::interval_passed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - last_).count() >=
           interval_;
}

void Checkpointer::update_record(const CheckpointSource& saved, int n)
{
    record_.time = saved.time;
    record_.totals_rows = static_cast<int>(saved.state.totals.extent1());
    record_.species_rows = static_cast<int>(saved.state.species.extent1());
    record_.points = static_cast<int>(saved.state.totals.extent2());
    record_.state = n;
    record_.integrals = saved.state.integrals;
    record_.accounts = saved.accounts;
    // The series tables come first in the log, group after group.
    std::size_t entry = 0;
    // One running index pairs the groups with the log: groups of 2 and 3 tables take log entries 0
    // to 1 and 2 to 4. The log must hold at least that many entries, and the name check catches a
    // different order.
    for (std::vector<CheckpointTable>& group : record_.groups) {
        for (CheckpointTable& table : group) {
            const TableLog::Entry& e = saved.tables.tables[entry++];
            if (e.name != table.name) internal_error("the table log does not begin with the series tables");
            table.bytes = e.bytes;
            table.asterisks = e.asterisk_values;
        }
    }
}

void Checkpointer::write(const CheckpointSource& saved, int n)
{
    // A resume goes on after the logged length of every table, which must be on disk.
    for (const TableLog::Entry& e : saved.tables.tables) {
        if (e.on_disk != e.bytes) internal_error("the lines of the tables are not all written");
    }
    // run.nc holds at least the rows of the checkpoint's state.
    record_.dataset = DatasetPosition{};
    // Synced before the position is taken, so the checkpoint does not claim rows that are not yet
    // on disk.
    if (dataset_ != nullptr) {
        dataset_->sync();
        record_.dataset = dataset_->position();
    }
    update_record(saved, n);
    const State& state = saved.state;
    // flat counts from 1, so the address of flat(1) is the start of the array's data.
    const std::size_t size = encode_checkpoint(program_, record_, &state.totals.flat(1), state.totals.size(),
                                               &state.species.flat(1), state.species.size(), buffer_);
    const int error = replace_file_durably(folder_, temporary_, checkpoint_name, buffer_.data(), size);
    if (error != 0) {
        throw RunError(std::string(checkpoint_name) + ": cannot write the checkpoint: " +
                           std::strerror(error),
                       StopKind::WriteFailed);
    }
    // Reset after the replacement, so the time spent writing does not count towards the next
    // interval. A failed write throws before this and leaves the old time.
    last_ = std::chrono::steady_clock::now();
}

// The results are ignored, since either file may be absent, as when no checkpoint was ever
// written.
void Checkpointer::remove() const
{
    ::unlinkat(folder_.fd(), checkpoint_name, 0);
    ::unlinkat(folder_.fd(), temporary_name, 0);
}

CheckpointImage read_checkpoint(const OutputFolder& folder)
{
    CheckpointImage image;
    // A negative return carries the errno, which is why it is compared with -ENOENT and negated
    // for strerror.
    const int fd = open_regular_file(folder, checkpoint_name);
    if (fd == -ENOENT) refuse(folder, "there is no checkpoint (the run was complete, or never checkpointed)");
    if (fd == -EINVAL) refuse(folder, "it is not a regular file");
    if (fd < 0) refuse(folder, std::string("cannot read it: ") + std::strerror(-fd));
    // The image owns the descriptor from here on, so every refusal below closes it while
    // unwinding.
    image.file = FileDescriptor(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) refuse(folder, std::string("cannot read it: ") + std::strerror(errno));
    const auto size = static_cast<std::uint64_t>(status.st_size);

    // The header, then the record it announces; the state waits for the model.
    unsigned char head[checkpoint_header_limit];
    // A file shorter than the header limit is read only as far as it goes; decode_header gets both
    // the bytes available and the full size to judge it.
    const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
    int error = read_at(fd, 0, head, available);
    if (error != 0) refuse(folder, std::string("cannot read it: ") + std::strerror(error));
    const std::string header = decode_header(head, available, size, checkpoint_program(), image.header);
    if (!header.empty()) refuse(folder, header);
    std::vector<unsigned char> record(static_cast<std::size_t>(image.header.record_length));
    error = read_at(fd, image.header.size, record.data(), record.size());
    if (error != 0) refuse(folder, std::string("cannot read it: ") + std::strerror(error));
    // Checked before decoding, so that damaged bytes are reported as damage and not as odd values.
    if (fnv1a64(record.data(), record.size()) != image.header.record_checksum) {
        refuse(folder, "the checkpoint is damaged (its checksum does not match)");
    }
    const std::string reason = decode_record(record.data(), record.size(), image.record);
    if (!reason.empty()) refuse(folder, reason);
    // Needs the decoded record, which holds the hash taken for the original run; an edited
    // parameter file stops the resume here.
    if (parameter_files_hash(folder) != image.origin().parameter_hash) {
        refuse(folder, "the parameter files in the folder are not those the run was made from");
    }
    return image;
}

}  // namespace gradbind
