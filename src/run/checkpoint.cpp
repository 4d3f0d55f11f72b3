#include "checkpoint.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>

#include "checkpoint_bytes.hpp"
#include "list_reader.hpp"
#include "version.hpp"

namespace gradbind {

namespace {

// The layout: the magic, the format, the program version, then the length
// and checksum of the payload, then the payload.
constexpr char magic[8] = {'g', 'r', 'a', 'd', 'b', 'c', 'k', 'p'};
constexpr std::uint32_t format_version = 3;
constexpr const char* temporary_name = "checkpoint.bin.tmp";
constexpr const char* parameter_file_names[] = {"input_species.txt", "input_numerical.txt",
                                                "input_reaction.txt", "input_dataTools.txt"};

static_assert(std::is_trivially_copyable_v<SeriesAccounts>,
              "the accounts are saved as they lie in memory");

std::string this_program() { return program_version() + " " + program_commit(); }

void put_array(ByteWriter& out, const RealArray& a)
{
    out.value(static_cast<std::uint64_t>(a.size()));
    if (a.size() > 0) out.bytes(&a.flat(1), a.size() * sizeof(double));
}

void put_values(ByteWriter& out, const std::vector<double>& values)
{
    out.value(static_cast<std::uint64_t>(values.size()));
    if (!values.empty()) out.bytes(values.data(), values.size() * sizeof(double));
}

std::vector<double> get_array(ByteReader& in)
{
    const auto count = in.value<std::uint64_t>();
    std::vector<double> values;
    if (in.failed() || count > (1ULL << 40)) return values;
    values.resize(count);
    in.bytes(values.data(), count * sizeof(double));
    return values;
}

// The payload of the checkpoint of `run` at state n.
void put_payload(ByteWriter& out, const Run& run, const CheckpointOrigin& origin, int n,
                 const DatasetPosition& dataset)
{
    out.value(origin.parameter_hash);
    out.value(static_cast<std::uint64_t>(origin.overrides.size()));
    for (const std::string& o : origin.overrides) out.text(o);
    out.value(static_cast<std::uint8_t>(origin.auto_dt));
    out.value(static_cast<std::int32_t>(origin.integration.integrator));
    out.value(origin.integration.rtol);
    out.value(origin.integration.atol);
    out.value(origin.integration.max_steps);
    out.value(static_cast<std::uint64_t>(origin.resumes.size()));
    for (const ResumeEntry& r : origin.resumes) {
        out.value(r.from_state);
        out.text(r.utc);
    }
    out.value(static_cast<std::uint8_t>(origin.netcdf));
    out.value(origin.snapshot_interval);
    out.value(origin.series_interval);
    out.value(static_cast<std::int32_t>(origin.ends));
    out.value(origin.until_steady);
    const InitialState& initial = origin.initial;
    out.text(initial.run_dir);
    out.value(initial.t);
    out.text(initial.read_from);
    out.value(initial.l);
    out.value(initial.width);
    put_values(out, initial.total_p);
    put_values(out, initial.total_l);
    const TimeGrid& time = run.model.time;
    out.value(time.dt);
    out.value(time.nt);
    out.value(time.ts_out);
    out.value(static_cast<std::int32_t>(time.source));
    out.value(static_cast<std::int32_t>(run.state.totals.extent1()));
    out.value(static_cast<std::int32_t>(run.state.species.extent1()));
    out.value(run.model.grid.points);
    out.value(n);
    put_array(out, run.state.totals);
    put_array(out, run.state.species);
    out.value(run.zo.accounts);
    out.value(dataset.records);
    out.value(dataset.snapshots);
    out.value(dataset.next_multiple);
    // The series tables, group after group, as the log holds them.
    const std::vector<TableLog::Entry>& log = run.zo.tables.tables;
    std::size_t entry = 0;
    for (const std::vector<TableFile>& files : run.zo.series_files) {
        out.value(static_cast<std::uint64_t>(files.size()));
        for (const TableFile& file : files) {
            const TableLog::Entry& e = log[entry++];
            out.text(e.name);
            out.value(static_cast<std::int32_t>(file.format()));
            out.value(e.bytes);
            out.value(e.asterisk_values);
        }
    }
}

[[noreturn]] void refuse(const OutputFolder& folder, const std::string& reason)
{
    throw RunError(quoted_token(folder.path() + "/" + checkpoint_name) +
                   ": cannot resume the run: " + reason);
}

}  // namespace

std::uint64_t parameter_files_hash(const OutputFolder& folder)
{
    std::uint64_t hash = fnv1a64(nullptr, 0);
    std::vector<unsigned char> text;
    for (const char* name : parameter_file_names) {
        const int error = read_folder_file(folder, name, text);
        if (error != 0) {
            throw RunError(quoted_token(folder.path() + "/" + name) +
                           ": cannot read the parameter file: " + std::strerror(error));
        }
        hash = fnv1a64(reinterpret_cast<const unsigned char*>(name), std::strlen(name) + 1, hash);
        hash = fnv1a64(text.data(), text.size(), hash);
    }
    return hash;
}

Checkpointer::Checkpointer(const OutputFolder& folder, CheckpointOrigin origin, double interval)
    : folder_(folder), origin_(std::move(origin)), interval_(interval),
      last_(std::chrono::steady_clock::now()), program_(this_program()), temporary_(temporary_name)
{
}

void Checkpointer::prepare(const Run& run)
{
    if (!enabled()) return;
    ByteWriter count;
    count.bytes(magic, sizeof magic);
    count.value(format_version);
    count.text(program_);
    count.value(std::uint64_t{0});
    count.value(std::uint64_t{0});
    put_payload(count, run, origin_, 0, DatasetPosition{});
    buffer_.assign(count.size(), 0);
}

bool Checkpointer::interval_passed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - last_).count() >=
           interval_;
}

void Checkpointer::write(Run& run, int n)
{
    for (std::vector<TableFile>& files : run.zo.series_files) {
        for (TableFile& file : files) file.write_buffered();
    }
    // run.nc holds at least the rows of the checkpoint's state.
    DatasetPosition dataset;
    if (dataset_ != nullptr) {
        dataset_->sync();
        dataset = dataset_->position();
    }
    ByteWriter out(buffer_);
    out.bytes(magic, sizeof magic);
    out.value(format_version);
    out.text(program_);
    const std::size_t sizes = out.size();
    out.value(std::uint64_t{0});
    out.value(std::uint64_t{0});
    const std::size_t payload = out.size();
    put_payload(out, run, origin_, n, dataset);
    const std::uint64_t length = out.size() - payload;
    const std::uint64_t checksum = fnv1a64(buffer_.data() + payload, length);
    std::memcpy(buffer_.data() + sizes, &length, sizeof length);
    std::memcpy(buffer_.data() + sizes + sizeof length, &checksum, sizeof checksum);
    const int error =
        replace_file_durably(folder_, temporary_, checkpoint_name, buffer_.data(), out.size());
    if (error != 0) {
        throw RunError(std::string(checkpoint_name) + ": cannot write the checkpoint: " +
                           std::strerror(error),
                       StopKind::WriteFailed);
    }
    last_ = std::chrono::steady_clock::now();
}

void Checkpointer::remove() const
{
    ::unlinkat(folder_.fd(), checkpoint_name, 0);
    ::unlinkat(folder_.fd(), temporary_name, 0);
}

CheckpointImage read_checkpoint(const OutputFolder& folder)
{
    std::vector<unsigned char> bytes;
    const int error = read_folder_file(folder, checkpoint_name, bytes);
    if (error == ENOENT) refuse(folder, "there is no checkpoint (the run was complete, or never checkpointed)");
    if (error != 0) refuse(folder, std::string("cannot read it: ") + std::strerror(error));
    ByteReader in(bytes.data(), bytes.size());
    char head[sizeof magic] = {};
    if (!in.bytes(head, sizeof head) || std::memcmp(head, magic, sizeof magic) != 0) {
        refuse(folder, "not a checkpoint of this program");
    }
    const auto format = in.value<std::uint32_t>();
    if (format != format_version) {
        refuse(folder, "checkpoint format " + std::to_string(format) + ", this program reads " +
                           std::to_string(format_version));
    }
    const std::string program = in.text();
    if (in.failed()) refuse(folder, "the checkpoint is truncated");
    if (program != this_program()) {
        refuse(folder, "written by gradbind " + quoted_token(program) + ", this is " +
                           quoted_token(this_program()));
    }
    const auto length = in.value<std::uint64_t>();
    const auto checksum = in.value<std::uint64_t>();
    const std::size_t payload = bytes.size() - std::min<std::size_t>(bytes.size(), 8 + 4 + 8 + program.size() + 16);
    if (in.failed() || length > payload) refuse(folder, "the checkpoint is truncated");
    if (length < payload) refuse(folder, "the checkpoint has bytes after its end");
    const unsigned char* start = bytes.data() + (bytes.size() - payload);
    if (fnv1a64(start, payload) != checksum) refuse(folder, "the checkpoint is damaged (its checksum does not match)");

    ByteReader p(start, payload);
    CheckpointImage image;
    CheckpointOrigin& origin = image.origin;
    origin.parameter_hash = p.value<std::uint64_t>();
    const auto overrides = p.value<std::uint64_t>();
    for (std::uint64_t i = 0; i < overrides && !p.failed(); ++i) origin.overrides.push_back(p.text());
    origin.auto_dt = p.value<std::uint8_t>() != 0;
    origin.integration.integrator = static_cast<Integrator>(p.value<std::int32_t>());
    origin.integration.rtol = p.value<double>();
    origin.integration.atol = p.value<double>();
    origin.integration.max_steps = p.value<int>();
    const auto resumes = p.value<std::uint64_t>();
    for (std::uint64_t i = 0; i < resumes && !p.failed(); ++i) {
        ResumeEntry r;
        r.from_state = p.value<int>();
        r.utc = p.text();
        origin.resumes.push_back(r);
    }
    origin.netcdf = p.value<std::uint8_t>() != 0;
    origin.snapshot_interval = p.value<double>();
    origin.series_interval = p.value<double>();
    origin.ends = p.value<std::int32_t>() == static_cast<std::int32_t>(Ends::reservoir) ? Ends::reservoir
                                                                                         : Ends::closed;
    origin.until_steady = p.value<double>();
    InitialState& initial = origin.initial;
    initial.run_dir = p.text();
    initial.t = p.value<double>();
    initial.read_from = p.text();
    initial.l = p.value<int>();
    initial.width = p.value<double>();
    initial.total_p = get_array(p);
    initial.total_l = get_array(p);
    image.time.dt = p.value<double>();
    image.time.nt = p.value<int>();
    image.time.ts_out = p.value<int>();
    image.time.source = static_cast<TimeStepSource>(p.value<std::int32_t>());
    image.totals_rows = p.value<std::int32_t>();
    image.species_rows = p.value<std::int32_t>();
    image.points = p.value<int>();
    image.state = p.value<int>();
    image.totals = get_array(p);
    image.species = get_array(p);
    image.accounts = p.value<SeriesAccounts>();
    image.dataset.records = p.value<std::int64_t>();
    image.dataset.snapshots = p.value<std::int64_t>();
    image.dataset.next_multiple = p.value<std::int64_t>();
    for (std::uint64_t& count : image.group_tables) {
        count = p.value<std::uint64_t>();
        for (std::uint64_t m = 0; m < count && !p.failed(); ++m) {
            CheckpointTable table;
            table.name = p.text();
            table.format = static_cast<LineFormat>(p.value<std::int32_t>());
            table.bytes = p.value<std::int64_t>();
            table.asterisks = p.value<std::int64_t>();
            image.tables.push_back(table);
        }
    }
    if (p.failed() || !p.at_end()) refuse(folder, "the checkpoint's contents do not parse");
    if (parameter_files_hash(folder) != origin.parameter_hash) {
        refuse(folder, "the parameter files in the folder are not those the run was made from");
    }
    return image;
}

void check_resumable(const CheckpointImage& image, const Model& model, const OutputFolder& folder)
{
    const TimeGrid& time = model.time;
    const bool same_grid = std::memcmp(&time.dt, &image.time.dt, sizeof time.dt) == 0 &&
                           time.nt == image.time.nt && time.ts_out == image.time.ts_out &&
                           time.series_interval == image.origin.series_interval &&
                           time.source == image.time.source;
    const bool same_shape =
        image.totals_rows == model.in.ncq && image.species_rows == model.in.ns &&
        image.points == model.grid.points &&
        image.totals.size() == static_cast<std::size_t>(model.in.ncq) * static_cast<std::size_t>(model.grid.points) &&
        image.species.size() == static_cast<std::size_t>(model.in.ns) * static_cast<std::size_t>(model.grid.points);
    if (!same_grid || !same_shape) {
        refuse(folder, "the run set up from the parameter files does not match the checkpoint");
    }
    if (image.state < 1 || image.state >= time.nt) {
        refuse(folder, "its state n = " + std::to_string(image.state) + " is not one the run goes on from");
    }
    for (const CheckpointTable& table : image.tables) {
        struct stat status {};
        if (::fstatat(folder.fd(), table.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode)) {
            refuse(folder, "the table " + table.name + " is missing");
        }
        if (status.st_size < table.bytes) {
            refuse(folder, "the table " + table.name + " holds " + std::to_string(status.st_size) +
                               " bytes, fewer than the " + std::to_string(table.bytes) +
                               " of the checkpoint");
        }
    }
}

void restore_checkpoint(const CheckpointImage& image, Run& run)
{
    std::copy(image.totals.begin(), image.totals.end(), &run.state.totals.flat(1));
    std::copy(image.species.begin(), image.species.end(), &run.state.species.flat(1));
    copy_state(run.state, run.next);
    run.zo.accounts = image.accounts;
    TableLog& log = run.zo.tables;
    std::size_t t = 0;
    for (std::size_t g = 0; g < image.group_tables.size(); ++g) {
        std::vector<TableFile>& files = run.zo.series_files[g];
        files.resize(image.group_tables[g]);
        for (TableFile& file : files) {
            const CheckpointTable& table = image.tables[t++];
            file.reopen(table.name, table.format, log, table.bytes, table.asterisks);
        }
    }
    log.resume_at(image.state);
    log.replace_existing = true;
}

}  // namespace gradbind
