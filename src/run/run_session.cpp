#include "run_session.hpp"

#include <cstdio>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

#include "parameter_files.hpp"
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
    run.options.integrator = line_.integration.integrator;
    run.options.rtol = line_.integration.rtol;
    run.options.atol = line_.integration.atol;
    run.options.max_steps = line_.integration.max_steps;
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
    if (run.options.integrator == Integrator::Bdf) {
        record_.integrator = "bdf";
        record_.rtol = run.options.rtol;
        record_.atol = run.options.atol;
        record_.max_steps = run.options.max_steps;
        if (run.bdf) record_.bdf = run.bdf->statistics();
    }
}

void RunSession::rewrite(Run& run)
{
    update(run);
    replace_run_record(run_record_text(record_, run.in));
    rewritten_ = std::chrono::steady_clock::now();
}

int RunSession::finish(Run& run, const RunError* stop)
{
    progress_.clear();
    const int exit_status = end_run(run, stop);
    if (!record_created_) return exit_status;
    record_.status = stop == nullptr                           ? RunStatus::Complete
                     : stop->kind() == StopKind::Interrupted ? RunStatus::Interrupted
                                                             : RunStatus::Stopped;
    record_.message = stop == nullptr ? "" : stop->what();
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
