/*
 * Turns a checkpoint record and the two arrays of a state into bytes and back. Writing goes
 * through one routine that lays down a header with zeros for the lengths and checksums, then the
 * record, then the state; the zeros are filled in last, once the parts are in place. Reading goes
 * the other way in the same field order: header, checksums, record, state, each step returning an
 * empty string or the reason for refusal. The record carries no field names or tags, so the writer
 * and the reader have to agree on every field's width and position.
 */
#include "checkpoint_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "quoted_token.hpp"
#include "version.hpp"

namespace gradbind {

namespace {

// Eight bytes with no terminating zero, so they are written and compared by sizeof and not as a C
// string.
constexpr char magic[8] = {'g', 'r', 'a', 'd', 'b', 'c', 'k', 'p'};
// decode_header refuses any other number. As the record has no tags, a change in the order or
// width of its fields that kept this number would let old bytes pass the format test and be read
// as the wrong fields.
constexpr std::uint32_t format_version = 4;
// The longest texts a run writes: one command-line argument (the kernel
// passes none longer), a time, a table's file name.
constexpr std::size_t override_limit = 131072;
constexpr std::size_t utc_limit = 32;
constexpr std::size_t table_name_limit = 64;
constexpr std::size_t path_limit = 4096;

// put_record writes this struct in one piece and decode_record reads it back the same way. A
// std::vector or std::string member would save a pointer instead of its contents.
static_assert(std::is_trivially_copyable_v<SeriesAccounts>,
              "the accounts are saved as they lie in memory");

// Writes an 8-byte count and then the raw values: 3 doubles take 8 + 24 = 32 bytes. With a count
// of 0 the pointer is not touched, which checkpoint_length relies on when it passes null.
void put_array(ByteWriter& out, const double* values, std::size_t count)
{
    out.value(static_cast<std::uint64_t>(count));
    if (count > 0) out.bytes(values, count * sizeof(double));
}

// Field by field the mirror of decode_record, which must read the same types in the same order.
// Integers and enumerations are cast to a fixed width, so that the reader's value<std::int32_t>()
// and the like take exactly the bytes written here.
void put_record(ByteWriter& out, const CheckpointRecord& record)
{
    const CheckpointOrigin& origin = record.origin;
    out.value(origin.parameter_hash);
    out.value(static_cast<std::uint64_t>(origin.overrides.size()));
    for (const std::string& o : origin.overrides) out.text(o);
    out.value(static_cast<std::uint8_t>(origin.auto_dt));
    out.value(static_cast<std::int32_t>(origin.integration.integrator));
    out.value(origin.integration.rtol);
    out.value(origin.integration.atol);
    out.value(static_cast<std::int32_t>(origin.integration.max_steps));
    out.value(static_cast<std::uint64_t>(origin.resumes.size()));
    for (const ResumeEntry& r : origin.resumes) {
        out.value(static_cast<std::int32_t>(r.from_state));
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
    out.value(static_cast<std::int32_t>(initial.l));
    out.value(initial.width);
    put_array(out, initial.total_p.data(), initial.total_p.size());
    put_array(out, initial.total_l.data(), initial.total_l.size());
    // The time grid's series_interval is not written here: the reader copies it from the origin's
    // series interval above.
    out.value(record.time.dt);
    out.value(static_cast<std::int32_t>(record.time.nt));
    out.value(static_cast<std::int32_t>(record.time.ts_out));
    out.value(static_cast<std::int32_t>(record.time.source));
    out.value(static_cast<std::int32_t>(record.totals_rows));
    out.value(static_cast<std::int32_t>(record.species_rows));
    out.value(static_cast<std::int32_t>(record.points));
    out.value(static_cast<std::int32_t>(record.state));
    out.value(static_cast<std::int32_t>(record.integrals.count));
    // Every slot is written, also those beyond the count, so the integrals take the same number of
    // bytes whatever the count is.
    for (const double v : record.integrals.value) out.value(v);
    out.value(record.accounts);
    out.value(record.dataset.records);
    out.value(record.dataset.snapshots);
    out.value(record.dataset.next_multiple);
    // The number of groups is not stored, as the size of series_in_order fixes it on both sides;
    // only the number of tables in each group is.
    for (const std::vector<CheckpointTable>& group : record.groups) {
        out.value(static_cast<std::uint64_t>(group.size()));
        for (const CheckpointTable& table : group) {
            out.text(table.name);
            out.value(static_cast<std::int32_t>(table.format));
            out.value(table.bytes);
            out.value(table.asterisks);
        }
    }
}

// The header with zero lengths and checksums; returns where they go.
std::size_t put_header(ByteWriter& out, const std::string& program)
{
    out.bytes(magic, sizeof magic);
    out.value(format_version);
    out.text(program);
    // The offset of the first length, after the magic, the format and the program text with its
    // 8-byte length. A program text of 20 characters gives 8 + 4 + 8 + 20 = 40.
    const std::size_t sums = out.size();
    for (int k = 0; k < 4; ++k) out.value(std::uint64_t{0});
    return sums;
}

// Fills in the lengths and checksums of the parts after the header.
void seal(std::vector<unsigned char>& out, std::size_t sums, std::uint64_t record_length,
          std::uint64_t state_length)
{
    // The four 8-byte values at `sums` take 32 bytes, so with sums = 40 the record starts at 72.
    // The pointer is taken only now, after the last write, because a vector that grows may move
    // its bytes.
    const unsigned char* record = out.data() + sums + 32;
    // decode_header reads the four in this order: length and checksum of the record, then length
    // and checksum of the state.
    const std::uint64_t values[4] = {record_length, fnv1a64(record, record_length), state_length,
                                     fnv1a64(record + record_length, state_length)};
    std::memcpy(out.data() + sums, values, sizeof values);
}

// The header, then the two parts; returns where the lengths and checksums go.
std::size_t put_parts(ByteWriter& out, const std::string& program, const CheckpointRecord& record,
                      const double* totals, std::size_t totals_count, const double* species,
                      std::size_t species_count)
{
    const std::size_t sums = put_header(out, program);
    put_record(out, record);
    put_array(out, totals, totals_count);
    put_array(out, species, species_count);
    return sums;
}

// Compares the shape only: each 'd' of the pattern stands for a digit and any other character for
// itself. The length is tested first, so the loop never indexes past the pattern's 20 characters.
bool valid_utc(const std::string& utc)
{
    // "YYYY-MM-DDTHH:MM:SSZ", or empty when the clock could not be read.
    constexpr const char pattern[] = "dddd-dd-ddTdd:dd:ddZ";
    if (utc.empty()) return true;
    if (utc.size() != sizeof pattern - 1) return false;
    for (std::size_t i = 0; i < utc.size(); ++i) {
        const bool digit = utc[i] >= '0' && utc[i] <= '9';
        if (pattern[i] == 'd' ? !digit : utc[i] != pattern[i]) return false;
    }
    return true;
}

// Reads the record's values, remembering the first that is impossible.
class RecordReader {
public:
    RecordReader(const unsigned char* bytes, std::size_t size) : in_(bytes, size) {}

    // Hands out the reader itself, not a copy, so texts and counts read through it advance the
    // same position as value(), flag() and choice().
    ByteReader& in() { return in_; }
    template <class T>
    T value() { return in_.value<T>(); }
    // A flag saved as 0 or 1.
    bool flag(const char* what)
    {
        // A bad value does not stop the reading; it is only noted. A byte of 2 for --auto-dt
        // becomes "--auto-dt flag (2)", which decode_record returns as damage once all the fields
        // are read.
        const auto v = in_.value<std::uint8_t>();
        expect(v <= 1, what, v);
        return v != 0;
    }
    // An enumeration of `count` values.
    template <class E>
    E choice(int count, const char* what)
    {
        const auto v = in_.value<std::int32_t>();
        expect(v >= 0 && v < count, what, v);
        // An impossible number becomes 0, so the caller never holds an enumeration value outside
        // the range while the remaining fields are read.
        return static_cast<E>(v >= 0 && v < count ? v : 0);
    }
    // Returns the value even when it is too low. Until bad() has been looked at, a caller must not
    // use it as a size or an index.
    int at_least(int lowest, const char* what)
    {
        const auto v = in_.value<std::int32_t>();
        expect(v >= lowest, what, v);
        return v;
    }
    void expect(bool holds, const char* what, long long shown)
    {
        // Only the first complaint is kept, as later ones may merely follow from it. After a
        // failed read nothing is noted, since the values then no longer come from the file.
        if (!holds && bad_.empty() && !in_.failed()) bad_ = std::string(what) + " (" + std::to_string(shown) + ")";
    }
    void expect(bool holds, const std::string& what)
    {
        if (!holds && bad_.empty() && !in_.failed()) bad_ = what;
    }
    const std::string& bad() const { return bad_; }

private:
    ByteReader in_;
    std::string bad_;
};

// The state an --initial-state run started from: none (every field empty)
// or a folder, a time, where it was read from and the totals of its grid.
void decode_initial_state(RecordReader& r, InitialState& initial)
{
    ByteReader& in = r.in();
    initial.run_dir = in.text(path_limit);
    initial.t = r.value<double>();
    initial.read_from = in.text(table_name_limit);
    initial.l = r.at_least(0, "grid of the initial state");
    initial.width = r.value<double>();
    for (std::vector<double>* totals : {&initial.total_p, &initial.total_l}) {
        // The count is checked against the bytes left, at 8 bytes a value, and a failure returns
        // before resize, so a huge count cannot cause a huge allocation.
        const std::uint64_t count = in.count(sizeof(double));
        if (in.failed()) return;
        totals->resize(count);
        if (count > 0) in.bytes(totals->data(), count * sizeof(double));
        r.expect(std::all_of(totals->begin(), totals->end(), [](double v) { return std::isfinite(v); }),
                 "totals of the initial state");
    }
    // An empty folder means the run had no initial state, and then the other fields tested here
    // must be empty too: a grid or totals without a folder cannot come from a run.
    if (initial.run_dir.empty()) {
        r.expect(initial.read_from.empty() && initial.l == 0 && initial.total_p.empty() &&
                     initial.total_l.empty(),
                 "initial state");
        return;
    }
    // A grid of l = 4 has 5 points, so both arrays must hold 5 values. The cast comes before the
    // addition, as the largest int plus 1 would overflow.
    const std::size_t points = static_cast<std::size_t>(initial.l) + 1;
    r.expect((initial.read_from == "run.nc" || initial.read_from == "Pt.txt and Lt.txt") &&
                 std::isfinite(initial.t) && initial.t >= 0.0 && std::isfinite(initial.width) &&
                 initial.width > 0.0 && initial.l >= 2 && initial.total_p.size() == points &&
                 initial.total_l.size() == points,
             "initial state");
}

// The stepper's time integrals of the state: at most as many as a stepper
// carries, each finite, those beyond the count 0.
void decode_integrals(RecordReader& r, StepperIntegrals& integrals)
{
    const auto count = r.value<std::int32_t>();
    r.expect(count >= 0 && count <= StepperIntegrals::most, "count of the time integrals of the state", count);
    // The stored count is clamped to 0 when impossible, so later code that loops up to it stays
    // inside the array even though the fault is only reported at the end.
    integrals.count = count >= 0 && count <= StepperIntegrals::most ? count : 0;
    // All slots are read whatever the count says, which keeps the reader in step with put_record.
    // With a count of 1, value[0] may be any finite number and the later ones must be 0.
    for (int k = 0; k < StepperIntegrals::most; ++k) {
        const double v = r.value<double>();
        integrals.value[k] = v;
        r.expect(std::isfinite(v) && (k < count || v == 0.0), "time integrals of the state");
    }
}

// The words passed in must fit after "its", as in "its time step cannot be that of a run".
std::string damaged(const std::string& what)
{
    return "the checkpoint is damaged: its " + what + " cannot be that of a run";
}

}  // namespace

// The same text goes into a header and is compared whole on reading, so a different commit of the
// same version is refused as well.
std::string checkpoint_program() { return program_version() + " " + program_commit(); }

// The 16 bytes are the two 8-byte counts in front of the arrays. 3 totals and 5 species give 16 +
// 8 * 8 = 80.
std::uint64_t checkpoint_state_length(std::size_t totals, std::size_t species)
{
    return 16 + (static_cast<std::uint64_t>(totals) + species) * sizeof(double);
}

// The returned length, not out.size(), says how many bytes belong to the checkpoint: a buffer kept
// from an earlier, longer one stays longer.
std::size_t encode_checkpoint(const std::string& program, const CheckpointRecord& record,
                              const double* totals, std::size_t totals_count, const double* species,
                              std::size_t species_count, std::vector<unsigned char>& out)
{
    ByteWriter writer(out);
    const std::size_t sums =
        put_parts(writer, program, record, totals, totals_count, species, species_count);
    const std::uint64_t state_length = checkpoint_state_length(totals_count, species_count);
    // The record's length is what remains of the bytes written after the header and the state are
    // taken off. With sums = 40, a state of 80 bytes and 1152 bytes in all, it is 1152 - 72 - 80 =
    // 1000.
    seal(out, sums, writer.size() - (sums + 32) - state_length, state_length);
    return writer.size();
}

// Takes the parts as bytes already laid out and does not look into them, so the checksums match
// even when the record would not decode.
std::vector<unsigned char> checkpoint_file(const std::string& program, const std::vector<unsigned char>& record,
                                           const std::vector<unsigned char>& state)
{
    std::vector<unsigned char> out;
    ByteWriter writer(out);
    const std::size_t sums = put_header(writer, program);
    writer.bytes(record.data(), record.size());
    writer.bytes(state.data(), state.size());
    seal(out, sums, record.size(), state.size());
    return out;
}

std::size_t checkpoint_length(const std::string& program, const CheckpointRecord& record,
                              std::size_t totals_count, std::size_t species_count)
{
    // A writer without a buffer only counts. The empty arrays still add their two 8-byte counts,
    // so just the values remain to be added; the checksums need no filling in, as their zeros
    // already take the full width.
    ByteWriter counting;
    put_parts(counting, program, record, nullptr, 0, nullptr, 0);
    return counting.size() + (totals_count + species_count) * sizeof(double);
}

// `bytes` may be only the start of the file, while `file_size` is the size of the whole. The size
// must be no less than the header found, or the subtraction for `parts` would wrap around.
std::string decode_header(const unsigned char* bytes, std::size_t available,
                          std::uint64_t file_size, const std::string& program,
                          CheckpointHeader& header)
{
    ByteReader in(bytes, available);
    char head[sizeof magic] = {};
    if (!in.bytes(head, sizeof head) || std::memcmp(head, magic, sizeof magic) != 0) {
        return "not a checkpoint of this program";
    }
    const auto format = in.value<std::uint32_t>();
    if (in.failed()) return "the checkpoint is truncated";
    // Tested before anything further is read, as the layout after this number is known only for
    // the format of this program.
    if (format != format_version) {
        return "checkpoint format " + std::to_string(format) + ", this program reads " +
               std::to_string(format_version);
    }
    header.program = in.text(checkpoint_program_limit);
    if (in.failed()) {
        return in.left() < 8 ? "the checkpoint is truncated" : "not a checkpoint of this program";
    }
    // The program is compared before the parts are looked at: the accounts in the record are a
    // memory image, which only the same build is sure to lay out alike.
    if (header.program != program) {
        return "written by gradbind " + quoted_token(header.program) + ", this is " + quoted_token(program);
    }
    header.record_length = in.value<std::uint64_t>();
    header.record_checksum = in.value<std::uint64_t>();
    header.state_length = in.value<std::uint64_t>();
    header.state_checksum = in.value<std::uint64_t>();
    if (in.failed()) return "the checkpoint is truncated";
    header.size = available - in.left();
    const std::uint64_t parts = file_size - header.size;
    // Neither part may be longer than the file holds, the record no longer
    // than a record can be.
    if (header.record_length > parts || header.state_length > parts - header.record_length) {
        return "the checkpoint is truncated";
    }
    // The sum cannot wrap any more after the test above. A record of 60 and a state of 30 in 100
    // bytes leave 10 that belong to neither.
    if (header.record_length + header.state_length < parts) return "the checkpoint has bytes after its end";
    if (header.record_length > checkpoint_record_limit) {
        return "the checkpoint is damaged: its record of " + std::to_string(header.record_length) +
               " bytes is longer than any run writes";
    }
    return "";
}

// Appends to the vectors of `record`, so it must be passed freshly made. When a reason is
// returned, the record is partly filled and not to be used.
std::string decode_record(const unsigned char* bytes, std::size_t size, CheckpointRecord& record)
{
    RecordReader r(bytes, size);
    ByteReader& in = r.in();
    CheckpointOrigin& origin = record.origin;
    origin.parameter_hash = r.value<std::uint64_t>();
    // Each override takes at least the 8 bytes of its length, which bounds how many the bytes left
    // can hold.
    const std::uint64_t overrides = in.count(8);
    for (std::uint64_t i = 0; i < overrides && !in.failed(); ++i) {
        origin.overrides.push_back(in.text(override_limit));
        r.expect(origin.overrides.back().find('=') != std::string::npos,
                 "override " + quoted_token(origin.overrides.back()));
    }
    origin.auto_dt = r.flag("--auto-dt flag");
    origin.integration.integrator = r.choice<Integrator>(2, "integrator");
    origin.integration.rtol = r.value<double>();
    origin.integration.atol = r.value<double>();
    // Written so that a NaN is refused too, as it fails both comparisons.
    for (const double tolerance : {origin.integration.rtol, origin.integration.atol}) {
        r.expect(tolerance > 0.0 && tolerance < 1.0, "tolerance of the integrator");
    }
    origin.integration.max_steps = r.at_least(1, "--max-steps");
    // A resume takes at least 4 bytes for its state and 8 for the length of its time.
    const std::uint64_t resumes = in.count(4 + 8);
    for (std::uint64_t i = 0; i < resumes && !in.failed(); ++i) {
        ResumeEntry entry;
        // The states of successive resumes may repeat but not go back: after a resume from state
        // 40, another from 40 passes and one from 39 is refused.
        entry.from_state = r.at_least(origin.resumes.empty() ? 1 : origin.resumes.back().from_state,
                                      "state of a resume");
        entry.utc = in.text(utc_limit);
        r.expect(valid_utc(entry.utc), "time of a resume " + quoted_token(entry.utc));
        origin.resumes.push_back(std::move(entry));
    }
    origin.netcdf = r.flag("run.nc flag");
    origin.snapshot_interval = r.value<double>();
    const double interval = origin.snapshot_interval;
    // 0 stands for no snapshots; any other interval needs run.nc, the file the snapshots go into.
    r.expect(interval == 0.0 || (origin.netcdf && std::isfinite(interval) && interval > 0.0),
             "snapshot interval");
    origin.series_interval = r.value<double>();
    r.expect(origin.series_interval == 0.0 ||
                 (std::isfinite(origin.series_interval) && origin.series_interval > 0.0),
             "series interval");
    origin.ends = r.choice<Ends>(2, "ends");
    origin.until_steady = r.value<double>();
    r.expect(origin.until_steady == 0.0 || (std::isfinite(origin.until_steady) && origin.until_steady > 0.0),
             "tolerance of the steady state");
    decode_initial_state(r, origin.initial);
    record.time.dt = r.value<double>();
    r.expect(std::isfinite(record.time.dt) && record.time.dt > 0.0, "time step");
    record.time.nt = r.at_least(1, "number of states");
    record.time.ts_out = r.at_least(1, "ts_out");
    record.time.series_interval = origin.series_interval;
    record.time.source = r.choice<TimeStepSource>(4, "source of the time step");
    record.totals_rows = r.at_least(1, "rows of the totals");
    record.species_rows = r.at_least(1, "rows of the species");
    record.points = r.at_least(1, "number of grid points");
    record.state = r.at_least(1, "state");
    // The last state is refused, as it leaves nothing to go on with: with nt = 100 the highest
    // state accepted is 99.
    r.expect(record.state < record.time.nt, "state", record.state);
    // This has to wait until here, because the resumes lie before the checkpoint's own state in
    // the record.
    for (const ResumeEntry& entry : origin.resumes) {
        r.expect(entry.from_state <= record.state, "state of a resume", entry.from_state);
    }
    decode_integrals(r, record.integrals);
    // Taken as raw bytes without a look at the values; check_resumable compares them with the
    // model through accounts_misfit.
    record.accounts = r.value<SeriesAccounts>();
    record.dataset.records = r.value<std::int64_t>();
    record.dataset.snapshots = r.value<std::int64_t>();
    record.dataset.next_multiple = r.value<std::int64_t>();
    r.expect(record.dataset.records >= 0 && record.dataset.snapshots >= 0 &&
                 record.dataset.next_multiple >= 1,
             "position in run.nc");
    for (std::vector<CheckpointTable>& group : record.groups) {
        // A table takes at least 28 bytes: the length of its name, its format and two 8-byte
        // numbers. With 100 bytes left, a count of 3 can pass and 4 cannot.
        const std::uint64_t count = in.count(8 + 4 + 8 + 8);
        for (std::uint64_t m = 0; m < count && !in.failed(); ++m) {
            CheckpointTable table;
            table.name = in.text(table_name_limit);
            table.format = r.choice<LineFormat>(3, "line format of a table");
            table.bytes = r.value<std::int64_t>();
            table.asterisks = r.value<std::int64_t>();
            r.expect(table.bytes >= 0, "length of the table " + quoted_token(table.name));
            r.expect(table.asterisks >= 0, "asterisk count of the table " + quoted_token(table.name));
            group.push_back(std::move(table));
        }
    }
    // Reported ahead of any impossible value. Bytes left over count as a failure too, since they
    // mean the fields were not those put_record wrote.
    if (in.failed() || !in.at_end()) return "the checkpoint's contents do not parse";
    if (!r.bad().empty()) return damaged(r.bad());
    return "";
}

std::string decode_state(const unsigned char* bytes, std::size_t size, std::size_t totals_count,
                         std::size_t species_count, std::vector<double>& totals,
                         std::vector<double>& species)
{
    ByteReader in(bytes, size);
    for (auto [values, count] : {std::pair{&totals, totals_count}, std::pair{&species, species_count}}) {
        // The stored count must equal the expected one before resize, so the caller's numbers, not
        // the file's, decide how much is allocated.
        if (in.count(sizeof(double)) != count || in.failed()) {
            return "the checkpoint's state does not fit the run set up from the parameter files";
        }
        values->resize(count);
        if (count > 0) in.bytes(values->data(), count * sizeof(double));
    }
    if (in.failed() || !in.at_end()) return "the checkpoint's contents do not parse";
    return "";
}

std::string decode_checkpoint(const std::vector<unsigned char>& bytes, const std::string& program,
                              CheckpointContents& contents)
{
    CheckpointHeader& header = contents.header;
    std::string reason = decode_header(bytes.data(), bytes.size(), bytes.size(), program, header);
    if (!reason.empty()) return reason;
    // Both pointers stay inside `bytes`, because decode_header has accepted only lengths that fill
    // the file exactly.
    const unsigned char* record = bytes.data() + header.size;
    const unsigned char* state = record + header.record_length;
    // Comes before decode_record, which expects bytes whose checksum has already been checked.
    if (fnv1a64(record, header.record_length) != header.record_checksum ||
        fnv1a64(state, header.state_length) != header.state_checksum) {
        return "the checkpoint is damaged (its checksum does not match)";
    }
    reason = decode_record(record, header.record_length, contents.record);
    if (!reason.empty()) return reason;
    // Without a model, the counts the state gives, as far as its bytes hold them.
    ByteReader in(state, header.state_length);
    // Only peeks at the first count with a reader of its own; decode_state starts again from the
    // first byte.
    const std::uint64_t totals = in.count(sizeof(double));
    // A state shorter than its two counts gives 0, where the subtraction would wrap around. A
    // length of 80 gives 64 / 8 = 8 values.
    const std::uint64_t values = header.state_length < 16 ? 0 : (header.state_length - 16) / sizeof(double);
    // With 8 values and 3 totals, 5 species are expected. The min keeps a count of totals above
    // the number of values from wrapping around: the species become 0 and decode_state refuses the
    // bytes.
    return decode_state(state, header.state_length, totals, values - std::min(values, totals),
                        contents.totals, contents.species);
}

}  // namespace gradbind
