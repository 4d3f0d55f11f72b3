#include "run_session.hpp"

#include <cstdio>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

#include "parameter_files.hpp"
#include "parameter_list.hpp"
#include "run_error.hpp"
#include "state_pipeline.hpp"
#include "version.hpp"

namespace gradbind {

namespace {

namespace fs = std::filesystem;

// While the run goes on, the record is brought up to date this often.
constexpr std::chrono::seconds record_interval(1);

std::string host_name()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

double cpu_seconds()
{
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// An absolute path without "." and ".." and without symbolic links as far as
// the path exists.
std::string absolute_folder(const std::string& folder)
{
    std::error_code error;
    const fs::path path = fs::weakly_canonical(fs::absolute(folder.empty() ? "." : folder), error);
    if (error) return fs::absolute(folder.empty() ? "." : folder).lexically_normal().string();
    return path.string();
}

void create_output_folder(const std::string& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder)) {
        throw RunError(folder + ": cannot create the output folder: " +
                       (error ? error.message() : "a file of that name exists"));
    }
}

// The facts of the run record as global attributes of run.nc: what ran,
// the time step and where it came from, and every parameter as used.
DatasetAttributes dataset_attributes(const RunRecord& record, Input& in)
{
    DatasetAttributes attributes;
    std::string command;
    for (const std::string& argument : record.command_line) {
        command += (command.empty() ? "" : " ") + argument;
    }
    attributes.texts = {{"title", "gradbind run"},
                        {"source", "gradbind " + record.version},
                        {"version", record.version},
                        {"commit", record.commit},
                        {"command_line", command},
                        {"host", record.host},
                        {"run_dir", record.run_dir},
                        {"out_dir", record.out_dir},
                        {"start_utc", record.start_utc},
                        {"dt_source", dt_source(in)},
                        {"status", "running"}};
    attributes.reals = {{"dt", {in.dt}}, {"dt_requested", {in.dt_requested}}};
    attributes.integers = {{"nt", {in.nt}}};
    for (const Parameter& p : parameter_list(in)) {
        const std::string name = std::string("parameter_") + p.name;
        if (p.integer) attributes.integers.push_back({name, {*p.integer}});
        if (p.real) attributes.reals.push_back({name, {*p.real}});
        if (p.integers) {
            std::vector<long long> values;
            for (std::size_t e = 1; e <= p.integers->size(); ++e) values.push_back(p.integers->flat(e));
            attributes.integers.push_back({name, values});
        }
        if (p.reals) {
            std::vector<double> values;
            for (std::size_t e = 1; e <= p.reals->size(); ++e) values.push_back(p.reals->flat(e));
            attributes.reals.push_back({name, values});
        }
    }
    return attributes;
}

}  // namespace

RunSession::RunSession(const CommandLine& line, const std::vector<std::string>& arguments)
    : line_(line),
      progress_(line.progress == CommandLine::Progress::On ||
                (line.progress == CommandLine::Progress::Terminal && ::isatty(STDERR_FILENO))),
      started_(std::chrono::steady_clock::now())
{
    record_.version = program_version();
    record_.commit = program_commit();
    record_.command_line = arguments;
    record_.host = host_name();
    record_.start_utc = utc_now();
    record_.overrides = line.overrides;
    record_.run_dir = absolute_folder(line.run_dir);
    record_.out_dir = absolute_folder(line.out_dir.empty() ? line.run_dir : line.out_dir);
}

void RunSession::run(Run& run)
{
    run.options.auto_dt = line_.auto_dt;
    run.options.threads = line_.threads;
    run.options.progress = progress_.enabled();
    if (!line_.run_dir.empty() && !fs::is_directory(line_.run_dir)) {
        throw RunError(line_.run_dir + ": no such folder");
    }
    run_gradbind(run, line_.run_dir.empty() ? "." : line_.run_dir, line_.overrides, *this);
}

void RunSession::checks_passed(Run& run)
{
    // The tables, the record and, for a new case, its parameter files go
    // into the output folder, which is from now on the working directory.
    if (!line_.out_dir.empty()) create_output_folder(line_.out_dir);
    record_.out_dir = absolute_folder(line_.out_dir.empty() ? line_.run_dir : line_.out_dir);
    const bool new_case = record_.out_dir != record_.run_dir;
    if (::chdir(record_.out_dir.c_str()) != 0) {
        throw RunError(record_.out_dir + ": cannot enter the output folder");
    }
    record_.threads = choose_threads(run.options, run.in);
    update(run);
    create_run_record(run_record_text(record_, run.in));
    record_created_ = true;
    if (line_.netcdf) {
        DatasetLayout layout;
        layout.x = &run.ic.x;
        layout.points = run.in.l + 1;
        layout.nt = run.in.nt;
        layout.dt = run.in.dt;
        layout.snapshot_interval = line_.snapshot_interval;
        layout.two_reactions = run.in.nrxn == 2 && run.in.ns >= 4;
        dataset_ = create_run_dataset("run.nc", dataset_attributes(record_, run.in), layout);
        run.zo.tables.dataset = dataset_.get();
    }
    rewritten_ = std::chrono::steady_clock::now();
    if (new_case) write_parameter_files(run.in, ".");
    progress_.start(run.in.nt);
}

void RunSession::state_done(Run& run, int n)
{
    record_.state = n;
    const double t = run.in.dt * static_cast<double>(n - 1);
    progress_.state_done(n, t);
    if (std::chrono::steady_clock::now() - rewritten_ >= record_interval) rewrite(run);
}

void RunSession::update(Run& run)
{
    const TableLog& log = run.zo.tables;
    record_.tables.clear();
    for (const TableLog::Entry& table : log.tables) record_.tables.push_back(table.name);
    record_.asterisk_values = log.asterisk_values();
    record_.asterisk_tables = log.asterisk_tables();
    record_.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    record_.cpu_seconds = cpu_seconds();
}

void RunSession::rewrite(Run& run)
{
    update(run);
    // run.nc holds at least the states of the record.
    if (dataset_ != nullptr) dataset_->sync();
    replace_run_record(run_record_text(record_, run.in));
    rewritten_ = std::chrono::steady_clock::now();
}

int RunSession::finish(Run& run, const RunError* stop)
{
    progress_.clear();
    int exit_status = end_run(run, stop);
    if (!record_created_) return exit_status;
    record_.status = stop == nullptr                           ? RunStatus::Complete
                     : stop->kind() == StopKind::Interrupted ? RunStatus::Interrupted
                                                             : RunStatus::Stopped;
    record_.message = stop == nullptr ? "" : stop->what();
    if (dataset_ != nullptr) {
        run.zo.tables.dataset = nullptr;
        try {
            dataset_->finish(status_name(record_.status));
        } catch (const RunError& error) {
            std::fprintf(stderr, "gradbind: %s\n", error.what());
            if (exit_status == 0) exit_status = 1;
        }
        dataset_.reset();
    }
    record_.exit_status = exit_status;
    record_.end_utc = utc_now();
    try {
        rewrite(run);
    } catch (const RunError& error) {
        std::fprintf(stderr, "gradbind: %s\n", error.what());
        if (exit_status == 0) return 1;
    }
    return exit_status;
}

}  // namespace gradbind
