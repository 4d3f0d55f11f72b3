// The checks of a resume once the run is set up again from its checkpoint,
// the files it opens before it writes anything, and the run put back at the
// checkpoint's state.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "bdf_stepper.hpp"
#include "checkpoint.hpp"
#include "quoted_token.hpp"
#include "run_record.hpp"

namespace gradbind {

namespace {

[[noreturn]] void refuse(const OutputFolder& folder, const char* name, const std::string& reason)
{
    const std::string path = name == nullptr ? folder.path() : folder.path() + "/" + name;
    throw RunError(quoted_token(path) + ": cannot resume the run: " + reason);
}

[[noreturn]] void refuse(const OutputFolder& folder, const std::string& reason)
{
    refuse(folder, checkpoint_name, reason);
}

std::string at_state(int n) { return " at state n = " + std::to_string(n); }

// How many values of a line can print as asterisks: a real field always fits.
std::int64_t asterisks_per_line(LineFormat format) { return format == LineFormat::Free ? 0 : 2; }

// Every series table of the run's switches, in the checkpoint in the same
// place, with the line format of the catalogue and exactly the length of
// its rows at the checkpoint's state.
void check_tables(const CheckpointRecord& record, const Model& model, const OutputFolder& folder)
{
    const int n = record.state;
    for (std::size_t g = 0; g < series_in_order.size(); ++g) {
        const std::vector<const TableEntry*> entries = series_group_entries(series_in_order[g], model.in);
        const std::vector<CheckpointTable>& logged = record.groups[g];
        if (logged.size() != entries.size()) {
            refuse(folder, "the checkpoint lists " + std::to_string(logged.size()) +
                               " tables in series group " + std::to_string(g + 1) +
                               ", where the switches of the run write " + std::to_string(entries.size()));
        }
        for (std::size_t m = 0; m < entries.size(); ++m) {
            const TableEntry& entry = *entries[m];
            const CheckpointTable& table = logged[m];
            if (table.name != entry.file) {
                refuse(folder, "the checkpoint lists the table " + quoted_token(table.name) +
                                   " where the run writes " + entry.file);
            }
            if (table.format != entry.format) {
                refuse(folder, std::string("the checkpoint gives ") + entry.file + " a line format not its own");
            }
            const std::int64_t rows = table_rows_through(entry, n, model.time, model.grid.points);
            const std::int64_t bytes = rows * line_length(entry.format);
            if (table.bytes != bytes) {
                refuse(folder, "the checkpoint logs " + std::to_string(table.bytes) + " bytes of " +
                                   entry.file + ", not the " + std::to_string(bytes) + " of its " +
                                   std::to_string(rows) + " rows" + at_state(n));
            }
            if (table.asterisks > rows * asterisks_per_line(entry.format)) {
                refuse(folder, "the checkpoint counts " + std::to_string(table.asterisks) +
                                   (table.asterisks == 1 ? " value of " : " values of ") + entry.file +
                                   " printed as asterisks, more than its " +
                                   std::to_string(rows) + " rows" + at_state(n) + " can hold");
            }
        }
    }
}

// How far run.nc is written once state n is recorded: a row at every
// output step, a snapshot at every state the clock takes.
DatasetPosition dataset_position_at(const CheckpointOrigin& origin, const TimeGrid& time, int n)
{
    DatasetPosition position;
    if (!origin.netcdf) return position;
    position.records = series_rows_through(n, time);
    if (origin.snapshot_interval > 0.0) {
        SnapshotClock clock(origin.snapshot_interval, time.nt);
        for (int k = 1; k <= n; ++k) position.snapshots += clock.take(k, time.time_of(k));
        position.next_multiple = clock.next_multiple();
    }
    return position;
}

// One array of the state part at `offset`, of `count` values as the model
// gives it; `stored` is the count the file gives.
int read_state_array(int fd, std::uint64_t& offset, std::size_t count, std::vector<double>& values,
                     std::uint64_t& stored, std::uint64_t& hash)
{
    int error = read_at(fd, offset, &stored, sizeof stored);
    if (error != 0) return error;
    hash = fnv1a64(reinterpret_cast<const unsigned char*>(&stored), sizeof stored, hash);
    values.assign(count, 0.0);
    error = read_at(fd, offset + sizeof stored, values.data(), count * sizeof(double));
    if (error != 0) return error;
    hash = fnv1a64(reinterpret_cast<const unsigned char*>(values.data()), count * sizeof(double), hash);
    offset += sizeof stored + count * sizeof(double);
    return 0;
}

// The state part, of the size the model gives, and its checksum; only then
// the counts it gives.
void read_state(CheckpointImage& image, const Model& model, const OutputFolder& folder)
{
    const std::size_t points = static_cast<std::size_t>(model.grid.points);
    const std::size_t totals = static_cast<std::size_t>(model.in.ncq) * points;
    const std::size_t species = static_cast<std::size_t>(model.in.ns) * points;
    const char* misfit = "the checkpoint's state does not fit the run set up from the parameter files";
    if (image.header.state_length != checkpoint_state_length(totals, species)) refuse(folder, misfit);
    std::uint64_t offset = image.header.size + image.header.record_length;
    std::uint64_t hash = fnv1a64(nullptr, 0);
    std::uint64_t stored_totals = 0, stored_species = 0;
    int error = read_state_array(image.file.get(), offset, totals, image.totals, stored_totals, hash);
    if (error == 0) error = read_state_array(image.file.get(), offset, species, image.species, stored_species, hash);
    if (error != 0) refuse(folder, std::string("cannot read it: ") + std::strerror(error));
    if (hash != image.header.state_checksum) refuse(folder, "the checkpoint is damaged (its checksum does not match)");
    if (stored_totals != totals || stored_species != species) refuse(folder, misfit);
    // A run stops at the first state that is not finite: none is checkpointed.
    for (const std::vector<double>* values : {&image.totals, &image.species}) {
        for (const double v : *values) {
            if (!std::isfinite(v)) refuse(folder, "the checkpoint is damaged: its state is not finite");
        }
    }
}

// Whether the stepper's time integrals of the state are those the run
// carries (as many as its integrator, its energy balance and its ends give
// it) and, bit for bit, those its energy balance last entered. Returns "",
// or what does not fit.
std::string integrals_misfit(const CheckpointRecord& record, const Model& model)
{
    BdfSettings settings;
    settings.dissipation = is_on(model.in.energydiss);
    const bool implicit = record.origin.integration.integrator == Integrator::Bdf;
    const int carried = implicit ? bdf_integral_count(settings, model.ends) : 0;
    const StepperIntegrals& state = record.integrals;
    if (state.count != carried) {
        return "its state carries " + std::to_string(state.count) + " time integrals, where the run carries " +
               std::to_string(carried);
    }
    const StepperIntegrals& entered = record.accounts.balance.integrated;
    if (entered.count != state.count || std::memcmp(entered.value, state.value, sizeof state.value) != 0) {
        return "the time integrals of its state are not those its energy balance entered";
    }
    return "";
}

std::string file_kind(mode_t mode)
{
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    return "not a regular file";
}

// Opens the series table `entry` for writing, as it is, once it is found
// to be a regular file at least `length` bytes long.
ResumedTable open_table(const TableEntry& entry, std::int64_t length, std::size_t tables,
                        const OutputFolder& folder)
{
    ResumedTable table;
    table.entry = &entry;
    struct stat named {};
    if (::fstatat(folder.fd(), entry.file, &named, AT_SYMLINK_NOFOLLOW) != 0) {
        refuse(folder, std::string("the table ") + entry.file + " is missing");
    }
    if (!S_ISREG(named.st_mode)) {
        refuse(folder, std::string("the table ") + entry.file + " is " + file_kind(named.st_mode) +
                           ", not the table the run wrote");
    }
    if (named.st_size < length) {
        refuse(folder, std::string("the table ") + entry.file + " holds " + std::to_string(named.st_size) +
                           " bytes, fewer than the " + std::to_string(length) + " of the checkpoint");
    }
    const int fd = ::openat(folder.fd(), entry.file, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        std::string reason = std::string("the table ") + entry.file + " cannot be opened for writing: " +
                             std::strerror(error);
        if (error == EMFILE || error == ENFILE) {
            reason += " (a resume holds its " + std::to_string(tables) +
                      " series tables open at once; raise the limit, ulimit -n)";
        } else if (error == EACCES || error == EPERM) {
            reason += " (make it writable, chmod u+w, and resume again)";
        }
        refuse(folder, reason);
    }
    table.file = FileDescriptor(fd);
    if (::fstat(fd, &table.status) != 0 || table.status.st_dev != named.st_dev ||
        table.status.st_ino != named.st_ino) {
        refuse(folder, std::string("the table ") + entry.file + " was replaced while it was opened");
    }
    return table;
}

}  // namespace

void check_resumable(CheckpointImage& image, const Model& model, const OutputFolder& folder)
{
    const CheckpointRecord& record = image.record;
    const TimeGrid& time = model.time;
    const bool same_grid = std::memcmp(&time.dt, &record.time.dt, sizeof time.dt) == 0 &&
                           time.nt == record.time.nt && time.ts_out == record.time.ts_out &&
                           time.series_interval == record.time.series_interval &&
                           time.source == record.time.source;
    const bool same_shape = record.totals_rows == model.in.ncq && record.species_rows == model.in.ns &&
                            record.points == model.grid.points;
    if (!same_grid || !same_shape) {
        refuse(folder, "the run set up from the parameter files does not match the checkpoint");
    }
    const int n = record.state;
    if (n < 1 || n >= time.nt) {
        refuse(folder, "its state n = " + std::to_string(n) + " is not one the run goes on from");
    }
    check_tables(record, model, folder);
    if (const char* misfit = accounts_misfit(model.in, time.nt, model.grid.points, n, record.accounts,
                                                 record.origin.until_steady > 0.0)) {
        refuse(folder, "the checkpoint is damaged: its accounts do not fit state n = " + std::to_string(n) +
                           " (" + misfit + ")");
    }
    const std::string misfit = integrals_misfit(record, model);
    if (!misfit.empty()) refuse(folder, "the checkpoint is damaged: " + misfit + at_state(n));
    const DatasetPosition expected = dataset_position_at(record.origin, time, n);
    const DatasetPosition& logged = record.dataset;
    if (logged.records != expected.records || logged.snapshots != expected.snapshots ||
        logged.next_multiple != expected.next_multiple) {
        refuse(folder, "the checkpoint is damaged: its position in run.nc does not fit" + at_state(n));
    }
    read_state(image, model, folder);
}

void open_resumed_files(CheckpointImage& image, const Model& model, const OutputFolder& folder)
{
    // Every file the run goes on writing is created in the folder: the
    // checkpoints, the run record, the end-of-run tables.
    if (::faccessat(folder.fd(), ".", W_OK, AT_EACCESS) != 0) {
        const int error = errno;
        refuse(folder, nullptr, std::string("the folder is not writable (") + std::strerror(error) +
                                    "); make it writable and resume again");
    }
    struct stat status {};
    if (::fstatat(folder.fd(), run_record_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(status.st_mode)) {
        refuse(folder, run_record_name,
               "the run record is " + file_kind(status.st_mode) +
                   ", not the file the run wrote; remove it (the resume writes it anew) and resume again");
    }
    std::size_t count = 0;
    for (const std::vector<CheckpointTable>& group : image.record.groups) count += group.size();
    std::vector<ResumedTable> tables;
    tables.reserve(count);
    for (std::size_t g = 0; g < series_in_order.size(); ++g) {
        const std::vector<const TableEntry*> entries = series_group_entries(series_in_order[g], model.in);
        for (std::size_t m = 0; m < entries.size(); ++m) {
            tables.push_back(open_table(*entries[m], image.record.groups[g][m].bytes, count, folder));
        }
    }
    image.tables = std::move(tables);
}

void restore_checkpoint(CheckpointImage& image, State& state, State& next, ZembOutput& series)
{
    std::copy(image.totals.begin(), image.totals.end(), &state.totals.flat(1));
    std::copy(image.species.begin(), image.species.end(), &state.species.flat(1));
    state.integrals = image.record.integrals;
    copy_state(state, next);
    series.accounts = image.record.accounts;
    // Every table enters the log at the checkpoint's state before any is
    // cut: a cut that fails leaves them all at that state.
    TableLog& log = series.tables;
    std::size_t t = 0;
    for (std::size_t g = 0; g < series_in_order.size(); ++g) {
        std::vector<TableFile>& files = series.series_files[g];
        const std::vector<CheckpointTable>& logged = image.record.groups[g];
        files.resize(logged.size());
        for (std::size_t m = 0; m < logged.size(); ++m) {
            ResumedTable& table = image.tables[t++];
            files[m].adopt(table.file.release(), table.status, table.entry->file, table.entry->format, log,
                           logged[m].bytes, logged[m].asterisks);
        }
    }
    log.resume_at(image.state());
    log.replace_existing = true;
    for (std::vector<TableFile>& files : series.series_files) {
        for (TableFile& file : files) file.cut_back();
    }
}

}  // namespace gradbind
