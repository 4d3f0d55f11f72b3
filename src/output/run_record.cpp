/*
 * Turns the facts of a run into one JSON document and keeps that document on disk under the
 * record's name. The text is built in a single pass over the record, the input and the time grid,
 * with small helpers that each append a key and its value to the same writer. On disk a new text
 * goes first to a temporary file, which is then linked to the record's name when the record is
 * created, or renamed onto it when it is replaced. The device and inode of the last file put there
 * are remembered, and a replacement goes ahead only while the name still leads to that file. So
 * creating or taking over the record has to come before replacing it. Failures surface as
 * RunError.
 */
#include "run_record.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "json_writer.hpp"
#include "quoted_token.hpp"
#include "parameter_list.hpp"
#include "run_error.hpp"
#include "table_catalogue.hpp"
#include "whole_file.hpp"

namespace gradbind {

namespace {

// A null `of` leaves the key out altogether instead of writing a JSON null, so the time and
// position columns have only a name and a description.
void column(JsonWriter& json, const char* name, const char* of, const char* what)
{
    json.begin_object();
    json.key("name").value(name);
    if (of != nullptr) json.key("of").value(of);
    json.key("what").value(what);
    json.end_object();
}

// The tables created (by name, in their order) as a JSON list of objects:
// file, kind, and the two columns, each with its name and what it is.
void write_table_list(JsonWriter& json, const std::vector<std::string>& created)
{
    json.begin_array();
    for (const std::string& file : created) {
        json.begin_object(true);
        json.key("file").value(file);
        // A name that the catalogue does not know is still listed, but with its file name alone:
        // kind and columns come from the catalogue entry.
        if (const TableEntry* table = find_table(file)) {
            const bool series = table->kind == TableKind::Series;
            json.key("kind").value(series ? "series" : "profile");
            json.key("columns").begin_array(true);
            if (series) {
                column(json, "t", nullptr, "time");
            } else {
                column(json, "x", nullptr, "position");
            }
            column(json, table->value.quantity, table->value.of, table->value.what);
            json.end_array();
        }
        json.end_object();
    }
    json.end_array();
}

constexpr const char* record_name = run_record_name;

// An empty string stands for "not known". The key is written either way, so an empty commit gives
// "commit": null and readers can count on the key being present.
void text_or_null(JsonWriter& json, const char* key, const std::string& text)
{
    json.key(key);
    if (text.empty()) {
        json.null();
    } else {
        json.value(text);
    }
}

// The model's energy balance: released F(0) - F(t), dissipated (the time
// integral of D), their relative residual and the energy exchanged through
// reservoir ends (the time integral of E, 0 with closed ends) as of the last
// state, and the same at a sample of the states, one array per quantity.
void energy_balance(JsonWriter& json, const RunRecord& record)
{
    json.key("energy_balance").begin_object();
    json.key("t").value(record.balance.t);
    json.key("released").value(record.balance.released);
    json.key("dissipated").value(record.balance.dissipated);
    json.key("residual").value(record.balance.residual);
    json.key("exchanged").value(record.balance.exchanged);
    json.key("dissipation_integral").value(record.balance_by_quadrature ? "quadrature" : "states");
    // These keys exist only when the integrals come from the quadrature; otherwise
    // dissipation_integral is "states" and the object goes straight on to the series.
    if (record.balance_by_quadrature) {
        json.key("sampled_dissipated").value(record.sampled_dissipated);
        json.key("sampled_exchanged").value(record.sampled_exchanged);
        json.key("sampled_residual").value(record.sampled_residual);
        const double from = record.bdf.balance_uncontrolled_from;
        json.key("quadrature_uncontrolled_from");
        // A negative value means there is no such time and becomes null; 0 is a real time and is
        // written as a number.
        if (from >= 0.0) {
            json.value(from);
        } else {
            json.null();
        }
    }
    json.key("series").begin_object();
    // Turns the list of samples into one array per quantity by walking it once for each member
    // pointer. Entry i of every array therefore belongs to the same sample, and an empty list
    // gives empty arrays. Inside this function the name hides the table helper of the same name.
    const auto column = [&](const char* name, double ModelBalanceSample::*field) {
        json.key(name).begin_array(true);
        for (const ModelBalanceSample& sample : record.balance_series) json.value(sample.*field);
        json.end_array();
    };
    column("t", &ModelBalanceSample::t);
    column("released", &ModelBalanceSample::released);
    column("dissipated", &ModelBalanceSample::dissipated);
    column("residual", &ModelBalanceSample::residual);
    column("exchanged", &ModelBalanceSample::exchanged);
    json.end_object();
    json.end_object();
}

// With reservoir ends: the flux of each total into the domain through each
// end at the last state recorded.
void end_fluxes(JsonWriter& json, const RunRecord& record)
{
    json.key("end_fluxes");
    if (record.ends != Ends::reservoir) {
        json.null();
        return;
    }
    // The first index of flux picks the total (0 for Pt, 1 for Lt), the second the end (0 for x0,
    // 1 for xwidth).
    const EndExchange& e = record.end_exchange;
    json.begin_object();
    json.key("t").value(record.end_exchange_t);
    json.key("Pt_x0").value(e.flux[0][0]);
    json.key("Pt_xwidth").value(e.flux[0][1]);
    json.key("Lt_x0").value(e.flux[1][0]);
    json.key("Lt_xwidth").value(e.flux[1][1]);
    json.key("free_energy_rate").value(e.rate);
    json.end_object();
}

// How the run set up its start and its end: the ends, the earlier run it
// starts from, and the steady state it stops at.
void set_up_facts(JsonWriter& json, const RunRecord& record)
{
    json.key("ends").value(ends_name(record.ends));
    json.key("initial_state");
    if (record.initial_run_dir.empty()) {
        json.null();
    } else {
        json.begin_object();
        json.key("run_dir").value(record.initial_run_dir);
        json.key("t").value(record.initial_t);
        json.key("read_from").value(record.initial_read_from);
        json.end_object();
    }
    json.key("until_steady");
    // Written as a negated comparison so that a NaN tolerance gives null as well, like zero and
    // negative ones.
    if (!(record.steady.tolerance > 0.0)) {
        json.null();
        return;
    }
    json.begin_object();
    json.key("tolerance").value(record.steady.tolerance);
    json.key("reached").value(record.steady.reached);
    json.key("t").value(record.steady.t);
    json.key("rate").value(record.steady.rate);
    json.end_object();
}

void strings(JsonWriter& json, const char* key, const std::vector<std::string>& texts)
{
    json.key(key).begin_array(true);
    for (const std::string& text : texts) json.value(text);
    json.end_array();
}

// The caller has already written the key, so exactly one value must follow: a parameter has to
// hold just one of the four alternatives, since the tests for integer, real and integers do not
// exclude one another.
void parameter_value(JsonWriter& json, const Parameter& p)
{
    if (p.integer) json.value(*p.integer);
    if (p.real) json.value(*p.real);
    if (p.integers) {
        json.begin_array(true);
        // flat() counts from 1, so the loop runs up to and including size().
        for (std::size_t e = 1; e <= p.integers->size(); ++e) json.value(p.integers->flat(e));
        json.end_array();
    }
    if (p.reals && std::string(p.name) == "nu") {
        // nu[r-1][s-1] = nu(r, s): one list per reaction.
        const RealArray& nu = *p.reals;
        json.begin_array(true);
        for (std::size_t r = 1; r <= nu.extent1(); ++r) {
            json.begin_array(true);
            for (std::size_t s = 1; s <= nu.extent2(); ++s) {
                json.value(nu(static_cast<std::int64_t>(r), static_cast<std::int64_t>(s)));
            }
            json.end_array();
        }
        json.end_array();
    } else if (p.reals) {
        // Real arrays other than nu are written as one flat list, whatever their extents.
        json.begin_array(true);
        for (std::size_t e = 1; e <= p.reals->size(); ++e) json.value(p.reals->flat(e));
        json.end_array();
    }
}

void integrator_object(JsonWriter& json, const RunRecord& record)
{
    json.key("integrator").begin_object();
    json.key("name").value(record.integrator);
    // Tolerances and step counts are written for "bdf" alone; with another integrator the object
    // holds just the name.
    if (record.integrator == "bdf") {
        json.key("rtol").value(record.rtol);
        json.key("atol").value(record.atol);
        json.key("atol_scale").begin_array(true);
        json.value(record.atol_scale[0]).value(record.atol_scale[1]);
        json.end_array();
        json.key("max_steps").value(record.max_steps);
        const BdfStatistics& s = record.bdf;
        json.key("steps").value(static_cast<long long>(s.steps));
        json.key("rhs_evaluations").value(static_cast<long long>(s.rhs_evaluations));
        json.key("quadrature_evaluations").value(static_cast<long long>(s.quadrature_evaluations));
        json.key("jacobian_evaluations").value(static_cast<long long>(s.jacobian_evaluations));
        json.key("nonlinear_iterations").value(static_cast<long long>(s.nonlinear_iterations));
        json.key("error_test_failures").value(static_cast<long long>(s.error_test_failures));
        json.key("convergence_failures").value(static_cast<long long>(s.convergence_failures));
    }
    json.end_object();
}

// Takes a positive errno value; callers that hold a negated one, such as a failed create_file
// result, must flip the sign first.
[[noreturn]] void fail(const char* name, int error)
{
    throw RunError(std::string(name) + ": cannot write the run record: " + std::strerror(error),
                   StopKind::RecordFailed);
}

}  // namespace

const char* status_name(RunStatus status)
{
    switch (status) {
    case RunStatus::Running: return "running";
    case RunStatus::Complete: return "complete";
    case RunStatus::Stopped: return "stopped";
    case RunStatus::Interrupted: return "interrupted";
    }
    // Reached only by a value outside the enumeration. The switch has no default label, which lets
    // a compiler warn when a new status is not handled.
    return "running";
}

const char* dt_source(const TimeGrid& time)
{
    switch (time.source) {
    case TimeStepSource::requested: return "requested";
    case TimeStepSource::limited: return "limited";
    case TimeStepSource::automatic: return "auto-dt";
    case TimeStepSource::series_interval: return "series-interval";
    }
    return "requested";
}

std::string run_record_text(const RunRecord& record, Input& in, const TimeGrid& time)
{
    JsonWriter json;
    json.begin_object();
    json.key("program").value("gradbind");
    json.key("version").value(record.version);
    text_or_null(json, "commit", record.commit);
    strings(json, "command_line", record.command_line);
    text_or_null(json, "host", record.host);
    json.key("run_dir").value(record.run_dir);
    json.key("out_dir").value(record.out_dir);
    text_or_null(json, "start_utc", record.start_utc);
    text_or_null(json, "end_utc", record.end_utc);
    json.key("status").value(status_name(record.status));
    text_or_null(json, "message", record.message);
    json.key("exit_status");
    // 0 is a genuine exit status, so a negative number marks "none yet" and becomes null.
    if (record.exit_status < 0) {
        json.null();
    } else {
        json.value(record.exit_status);
    }

    json.key("parameters").begin_object();
    // The nested object opens at the first analysis switch and closes only after the loop, so the
    // switches must come last in the parameter list. With a, b, s1, s2, where s1 and s2 are
    // switches, the result is a, b, switches {s1, s2}; an ordinary parameter after s1 would end up
    // inside switches.
    bool in_switches = false;
    for (const Parameter& p : parameter_list(in)) {
        if (p.analysis_switch && !in_switches) {
            json.key("switches").begin_object();
            in_switches = true;
        }
        json.key(p.name);
        parameter_value(json, p);
    }
    if (in_switches) json.end_object();
    json.end_object();

    strings(json, "overrides", record.overrides);
    json.key("dx").value(in.dx);
    json.key("dt_requested").value(in.dt_requested);
    json.key("dt_limit").value(in.dt_limit);
    json.key("dt").value(time.dt);
    json.key("dt_source").value(dt_source(time));
    integrator_object(json, record);
    set_up_facts(json, record);
    json.key("nt").value(time.nt);
    json.key("ts_out").value(time.ts_out);
    json.key("series_interval");
    time.series_interval > 0.0 ? json.value(time.series_interval) : json.null();
    json.key("threads").value(record.threads);
    json.key("threads_requested");
    if (record.threads_requested < 1) {
        json.null();
    } else {
        json.value(record.threads_requested);
    }
    json.key("state");
    if (record.state < 1) {
        json.null();
    } else {
        json.value(record.state);
    }
    write_table_list(json.key("tables"), record.tables);
    strings(json, "missing_tables", record.missing_tables);
    json.key("asterisk_values").value(record.asterisk_values);
    strings(json, "asterisk_tables", record.asterisk_tables);
    // Without an energy balance the key is absent, unlike end_fluxes, whose key is always there
    // and may be null.
    if (record.energy_balance) energy_balance(json, record);
    end_fluxes(json, record);
    const EquilibriumFaultCount& faults = record.equilibrium_faults;
    json.key("equilibrium_faults").begin_object();
    json.key("points").value(static_cast<long long>(faults.points));
    json.key("states").value(static_cast<long long>(faults.states));
    json.key("first_t");
    // The first time and position mean something only once a state with a fault has been counted,
    // so both are null while the count is 0.
    faults.states > 0 ? json.value(faults.first_t) : json.null();
    json.key("first_x");
    faults.states > 0 ? json.value(faults.first_x) : json.null();
    json.end_object();
    json.key("resumes").begin_array();
    for (const RunRecord::Resume& resume : record.resumes) {
        json.begin_object();
        json.key("from_state").value(resume.from_state);
        json.key("utc").value(resume.utc);
        json.end_object();
    }
    json.end_array();
    json.key("wall_seconds").value(record.wall_seconds);
    json.key("cpu_seconds").value(record.cpu_seconds);
    json.end_object();
    return json.text();
}

void RunRecordFile::create(const std::string& text)
{
    // Written under a name of its own and linked to the record's name, which
    // fails when that exists: readers never see a partly written record.
    const std::string temporary = write_temporary(text);
    const int fd = folder_.fd();
    // linkat never replaces an existing name, so of two runs creating the record at once only one
    // succeeds. errno is saved here because the unlinkat that follows may change it. That call
    // removes the temporary name on success too; the file lives on through its second link.
    int error = ::linkat(fd, temporary.c_str(), fd, record_name, 0) == 0 ? 0 : errno;
    ::unlinkat(fd, temporary.c_str(), 0);
    // A hard link shares the inode of the temporary file, so what was noted while writing it also
    // identifies the record.
    device_ = written_device_;
    inode_ = written_inode_;
    // The result of the write in place takes over `error`, so an existing record reported there is
    // refused below just like one met by the link.
    if (error != 0 && error != EEXIST) {
        // A file system without hard links: create the record in place.
        error = write_whole_file(folder_, record_name, text);
        struct stat status {};
        // Here the record is a file of its own with another inode than the removed temporary, so
        // its identity has to be read again by name.
        if (error == 0 && ::fstatat(fd, record_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            device_ = status.st_dev;
            inode_ = status.st_ino;
        }
    }
    if (error == EEXIST) {
        throw RunError(quoted_token(folder_.path()) +
                       ": holds the results of an earlier run (its run.json), which are not "
                       "overwritten; write into a new folder with --out NEW_FOLDER");
    }
    if (error != 0) fail(record_name, error);
    created_ = true;
}

// Adopts a record already in the folder by noting its identity, which lets the check in replace()
// pass. When there is none, or the name is not a regular file, it goes through create(), where a
// symbolic link or directory under that name makes linkat fail with EEXIST and is refused.
void RunRecordFile::take_over(const std::string& text)
{
    struct stat status {};
    if (::fstatat(folder_.fd(), record_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
        create(text);
        return;
    }
    device_ = status.st_dev;
    inode_ = status.st_ino;
    created_ = true;
    replace(text);
}

// Never opens the record for writing: the full text is on disk before the name changes hands, and
// a failure before the rename leaves the previous record as it was. Requires create() or
// take_over() to have set the identity.
void RunRecordFile::replace(const std::string& text)
{
    const std::string temporary = write_temporary(text);
    const int fd = folder_.fd();
    struct stat status {};
    // The name must still be a regular file with the noted device and inode. AT_SYMLINK_NOFOLLOW
    // examines a link itself instead of its target, so a link to the right file does not pass.
    if (::fstatat(fd, record_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        status.st_dev != device_ || status.st_ino != inode_) {
        ::unlinkat(fd, temporary.c_str(), 0);
        throw RunError(std::string(record_name) +
                           ": the run record is no longer the file this run wrote (it was removed"
                           " or replaced, by a link for instance) and is not written through",
                       StopKind::RecordFailed);
    }
    if (::renameat(fd, temporary.c_str(), fd, record_name) != 0) {
        const int error = errno;
        ::unlinkat(fd, temporary.c_str(), 0);
        fail(record_name, error);
    }
    // The rename brings a new inode under the name. If the record was inode 10 and the temporary
    // 11, the next call must expect 11; without this update it would refuse the run's own file.
    device_ = written_device_;
    inode_ = written_inode_;
}

std::string RunRecordFile::write_temporary(const std::string& text)
{
    // "run.json.tmp.PID.COUNT": a name of this run that no file has; one that
    // exists (left by someone else, or a link) is passed over.
    constexpr unsigned attempts = 1000;
    const std::string stem = std::string(record_name) + ".tmp." + std::to_string(::getpid()) + ".";
    for (unsigned attempt = 0; attempt < attempts; ++attempt) {
        // The counter is a member and keeps rising across calls. If it stands at 3 and the name
        // ending in .3 exists, .4 is used and the next call starts at .5.
        const std::string name = stem + std::to_string(temporaries_++);
        const int fd = folder_.create_file(name);
        if (fd == -EEXIST) continue;
        if (fd < 0) fail(record_name, -fd);
        // The first error is the one kept: later steps run only while there is none, except close,
        // which runs regardless so that the descriptor is not leaked. fsync comes before any link
        // or rename, so the record's name is not given to a file whose data is still unwritten.
        int error = write_all(fd, text);
        struct stat status {};
        if (error == 0 && ::fsync(fd) != 0) error = errno;
        if (error == 0 && ::fstat(fd, &status) != 0) error = errno;
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) {
            ::unlinkat(folder_.fd(), name.c_str(), 0);
            fail(record_name, error);
        }
        // Noted from the open descriptor, so it describes the file just written even if the name
        // were changed meanwhile.
        written_device_ = status.st_dev;
        written_inode_ = status.st_ino;
        return name;
    }
    // Reached only when all 1000 names tried were taken.
    fail(record_name, EEXIST);
}

// Returns an empty string when the time cannot be converted, which the record text shows as null
// for its start and end times. With a four-digit year the result has 20 characters, well within
// the buffer.
std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32];
    if (gmtime_r(&now, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        return "";
    }
    return text;
}

}  // namespace gradbind
