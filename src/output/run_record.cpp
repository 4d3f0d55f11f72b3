#include "run_record.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "json_writer.hpp"
#include "parameter_list.hpp"
#include "run_error.hpp"
#include "whole_file.hpp"

namespace gradbind {

namespace {

constexpr const char* record_name = "run.json";
constexpr const char* record_temporary = "run.json.tmp";


void text_or_null(JsonWriter& json, const char* key, const std::string& text)
{
    json.key(key);
    if (text.empty()) {
        json.null();
    } else {
        json.value(text);
    }
}

void strings(JsonWriter& json, const char* key, const std::vector<std::string>& texts)
{
    json.key(key).begin_array(true);
    for (const std::string& text : texts) json.value(text);
    json.end_array();
}

void parameter_value(JsonWriter& json, const Parameter& p)
{
    if (p.integer) json.value(*p.integer);
    if (p.real) json.value(*p.real);
    if (p.integers) {
        json.begin_array(true);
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
        json.begin_array(true);
        for (std::size_t e = 1; e <= p.reals->size(); ++e) json.value(p.reals->flat(e));
        json.end_array();
    }
}

[[noreturn]] void fail(const char* name, int error)
{
    throw RunError(std::string(name) + ": cannot write the run record: " + std::strerror(error));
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
    return "running";
}

const char* dt_source(const Input& in)
{
    const double limited = in.dt_requested > in.dt_limit ? in.dt_limit : in.dt_requested;
    if (in.dt != limited) return "auto-dt";
    return limited == in.dt_requested ? "requested" : "limited";
}

std::string run_record_text(const RunRecord& record, Input& in)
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
    if (record.exit_status < 0) {
        json.null();
    } else {
        json.value(record.exit_status);
    }

    json.key("parameters").begin_object();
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
    json.key("dt").value(in.dt);
    json.key("dt_source").value(dt_source(in));
    json.key("nt").value(in.nt);
    json.key("ts_out").value(in.ts_out);
    json.key("threads").value(record.threads);
    json.key("state");
    if (record.state < 1) {
        json.null();
    } else {
        json.value(record.state);
    }
    strings(json, "tables", record.tables);
    json.key("asterisk_values").value(record.asterisk_values);
    strings(json, "asterisk_tables", record.asterisk_tables);
    json.key("wall_seconds").value(record.wall_seconds);
    json.key("cpu_seconds").value(record.cpu_seconds);
    json.end_object();
    return json.text();
}

void create_run_record(const std::string& text)
{
    // Written under a name of this process and linked to the record's name,
    // which fails when that exists: readers never see a partly written record.
    const std::string first = std::string(record_temporary) + "." + std::to_string(::getpid());
    int error = write_whole_file(first, text, false);
    if (error != 0) fail(record_name, error);
    error = ::link(first.c_str(), record_name) == 0 ? 0 : errno;
    ::unlink(first.c_str());
    if (error != 0 && error != EEXIST) {
        // A file system without hard links: create the record in place.
        error = write_whole_file(record_name, text, true);
    }
    if (error == EEXIST) {
        throw RunError(std::string(record_name) +
                       ": the run record of an earlier run exists already and is not "
                       "overwritten; run in a folder without earlier results");
    }
    if (error != 0) fail(record_name, error);
}

void replace_run_record(const std::string& text)
{
    const int error = write_whole_file(record_temporary, text, false);
    if (error != 0) fail(record_temporary, error);
    if (std::rename(record_temporary, record_name) != 0) fail(record_name, errno);
}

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
