#include "run_session.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

#include "check_report.hpp"
#include "folder_lock.hpp"
#include "interruption.hpp"
#include "quoted_token.hpp"
#include "overrides.hpp"
#include "parameter_files.hpp"
#include "parameter_list.hpp"
#include "run_error.hpp"
#include "run_notes.hpp"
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
        throw RunError(quoted_token(folder) + ": cannot create the output folder: " +
                       (error ? error.message() : "a file of that name exists"));
    }
}

// One line when the step used is not the one requested, and why.
std::string time_step_note(const Model& model)
{
    std::ostringstream note;
    note.precision(4);
    note << "gradbind: note: dt = " << model.time.dt << " is used, not the requested "
         << model.in.dt_requested << " of input_numerical.txt: ";
    switch (model.time.source) {
    case TimeStepSource::automatic:
        note << "the stable step of the binding-driven transport (--auto-dt)";
        break;
    case TimeStepSource::series_interval:
        note << "the series interval halved until it is at most dt, so that a state lies on"
                " each of its multiples (--series-interval with bdf)";
        break;
    default: note << "the diffusion limit (dx^2 / 6) / largest dc";
    }
    note << "; nt = " << model.time.nt << " states\n";
    return note.str();
}

// One line when the dissipated energy of the energy balance was integrated
// outside the error test for part of a bdf run (its integrand singular).
std::string balance_note(double from)
{
    std::ostringstream note;
    note.precision(17);
    note << "gradbind: note: the dissipation rate of the energy balance became singular after"
            " t = "
         << from
         << " (a free species reached zero at a grid point); from there its time integral is"
            " taken outside the integrator's error test and the balance does not certify the run\n";
    return note.str();
}

// The command line of the record, its arguments separated by blanks.
std::string command_text(const RunRecord& record)
{
    std::string command;
    for (const std::string& argument : record.command_line) {
        command += (command.empty() ? "" : " ") + argument;
    }
    return command;
}

// The resumes of the record, as run.nc names them: "from state N at UTC",
// separated by "; ".
std::string resumes_text(const RunRecord& record)
{
    std::string text;
    for (const RunRecord::Resume& r : record.resumes) {
        text += (text.empty() ? "" : "; ") + ("from state " + std::to_string(r.from_state) + " at " + r.utc);
    }
    return text;
}

// The facts of the run record as global attributes of run.nc: what ran,
// the time step and where it came from, and every parameter as used.
DatasetAttributes dataset_attributes(const RunRecord& record, const Model& model)
{
    // The parameter list names the fields of the parameters without changing them.
    Input& in = const_cast<Input&>(model.in);
    DatasetAttributes attributes;
    const std::string command = command_text(record);
    attributes.texts = {{"title", "gradbind run"},
                        {"source", "gradbind " + record.version},
                        {"version", record.version},
                        {"commit", record.commit},
                        {"command_line", command},
                        {"host", record.host},
                        {"run_dir", record.run_dir},
                        {"out_dir", record.out_dir},
                        {"start_utc", record.start_utc},
                        {"dt_source", dt_source(model.time)},
                        {"status", "running"}};
    attributes.texts.push_back({"ends", ends_name(model.ends)});
    if (!record.initial_run_dir.empty()) {
        attributes.texts.push_back({"initial_state_run_dir", record.initial_run_dir});
        attributes.texts.push_back({"initial_state_read_from", record.initial_read_from});
    }
    attributes.reals = {{"dt", {model.time.dt}}, {"dt_requested", {in.dt_requested}}};
    if (!record.initial_run_dir.empty()) attributes.reals.push_back({"initial_state_t", {record.initial_t}});
    if (record.steady.tolerance > 0.0) attributes.reals.push_back({"until_steady", {record.steady.tolerance}});
    attributes.integers = {{"nt", {model.time.nt}}, {"ts_out", {model.time.ts_out}}};
    if (model.time.series_interval > 0.0) {
        attributes.reals.push_back({"series_interval", {model.time.series_interval}});
    }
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

// How run.nc is laid out for `model`; a run that may stop at a steady state
// has room for the most balance samples.
DatasetLayout dataset_layout(const Model& model, double snapshot_interval, bool until_steady)
{
    DatasetLayout layout;
    layout.x = &model.grid.x;
    layout.points = model.grid.points;
    layout.nt = model.time.nt;
    layout.dt = model.time.dt;
    layout.snapshot_interval = snapshot_interval;
    layout.two_reactions = model.layout.reactions == 2 && model.layout.species >= 4;
    layout.in = &model.in;
    layout.balance_samples = balance_sample_count(model.in, model.time.nt);
    if (until_steady && layout.balance_samples > 0) layout.balance_samples = balance_sample_limit + 1;
    layout.end_fluxes = model.ends == Ends::reservoir;
    return layout;
}

// One line when a run asked to stop at a steady state reached tf first.
std::string steady_note(const SteadyWatch& steady, const Model& model)
{
    if (!(steady.tolerance > 0.0) || steady.reached) return "";
    std::ostringstream note;
    note.precision(4);
    note << "gradbind: note: the steady state of --until-steady " << steady.tolerance
         << " was not reached by t = " << model.time.time_of(model.time.nt)
         << ": the largest rate of change of the totals at the last state is " << steady.rate
         << "; a larger tf in input_numerical.txt goes on further\n";
    return note.str();
}

// Takes the lock of `folder` for this process, or stops: another process
// writes into it, or it cannot be written into.
std::unique_ptr<FolderLock> lock_folder(const OutputFolder& folder, bool resume)
{
    auto lock = std::make_unique<FolderLock>(folder);
    const int error = lock->error();
    if (error == 0) return lock;
    const std::string where = quoted_token(folder.path()) + (resume ? ": cannot resume the run: " : ": ");
    if (error == EWOULDBLOCK) {
        throw RunError(where + "another gradbind is writing into this output folder (it holds " +
                       folder_lock_name + "); wait until it has ended" +
                       (resume ? "" : ", or write into another folder with --out NEW_FOLDER"));
    }
    if (error == EACCES || error == EPERM || error == EROFS) {
        throw RunError(where + "the folder is not writable (" + std::strerror(error) + "); make it writable" +
                       (resume ? " and resume again" : ", or write into another folder with --out NEW_FOLDER"));
    }
    const std::string path = quoted_token(folder.path() + "/" + folder_lock_name);
    if (error == EINVAL) {
        throw RunError(path + ": the lock of the output folder is not a regular file; remove it");
    }
    throw RunError(path + ": cannot create the lock of the output folder: " + std::strerror(error));
}

RunStatus run_status(const RunError* stop)
{
    return stop == nullptr                           ? RunStatus::Complete
           : stop->kind() == StopKind::Interrupted ? RunStatus::Interrupted
                                                   : RunStatus::Stopped;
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
    if (!line_.resume_dir.empty()) {
        // Everything is checked before the first write into the folder, by
        // this process alone.
        record_.run_dir = record_.out_dir = absolute_folder(line_.resume_dir);
        folder_ = std::make_unique<OutputFolder>(record_.out_dir);
        lock_ = lock_folder(*folder_, true);
        resume_ = std::make_unique<CheckpointImage>(read_checkpoint(*folder_));
    }
    run.options.auto_dt = line_.auto_dt;
    run.options.threads = line_.threads;
    run.options.exact_threads = exact_threads_asked();
    run.options.progress = progress_.enabled();
    const RunOptions& integration = resume_ != nullptr ? resume_->origin().integration : line_.integration;
    run.options.integrator = integration.integrator;
    run.options.rtol = integration.rtol;
    run.options.atol = integration.atol;
    run.options.max_steps = integration.max_steps;
    run.options.series_interval =
        resume_ != nullptr ? resume_->origin().series_interval : line_.series_interval;
    if (run.options.integrator == Integrator::Bdf) {
        record_.integrator = "bdf";
        record_.rtol = run.options.rtol;
        record_.atol = run.options.atol;
        record_.max_steps = run.options.max_steps;
        bdf_ = &run.bdf;
    }
    steady_ = &run.steady;
    initial_ = &run.initial;
    if (resume_ != nullptr) {
        const CheckpointOrigin& origin = resume_->origin();
        run.options.auto_dt = origin.auto_dt;
        run.model.ends = origin.ends;
        run.options.until_steady = origin.until_steady;
        run.initial = origin.initial;
        describe_set_up(run.model.ends, run.options.until_steady, run.initial);
        record_.overrides = origin.overrides;
        try {
            run_gradbind(run, record_.out_dir, origin.overrides, *this, resume_.get());
        } catch (const OverrideError& error) {
            // The overrides of a checkpoint were valid when it was written.
            throw RunError(quoted_token(record_.out_dir + "/" + checkpoint_name) +
                           ": cannot resume the run: the checkpoint is damaged: " + error.what());
        }
        return;
    }
    run.model.ends = line_.ends;
    run.options.until_steady = line_.until_steady;
    if (!line_.run_dir.empty() && !fs::is_directory(line_.run_dir)) {
        throw RunError(quoted_token(line_.run_dir) +
                       (fs::exists(line_.run_dir)
                            ? ": is a file, not a folder; RUN_DIR is the folder of the four"
                              " parameter files"
                            : ": no such folder"));
    }
    const std::string directory = line_.run_dir.empty() ? "." : line_.run_dir;
    if (!line_.initial_state.empty()) {
        run.initial = read_initial_state(line_.initial_state);
        refuse_writing_into(run.initial);
    }
    describe_set_up(run.model.ends, run.options.until_steady, run.initial);
    if (line_.check) {
        prepare_run(run, directory, line_.overrides);
        const int threads = choose_threads(run.options, run.model.in, run.model.grid.points, run.model.time.nt);
        std::vector<std::string> notes = run.model.in.unread_numbers;
        const std::string slow = slow_step_note(run.model, run.options.integrator);
        if (!slow.empty()) notes.push_back(slow);
        std::fputs(check_report(run.model, threads, run.options.integrator, notes, run.options.until_steady,
                                run.initial)
                       .c_str(),
                   stdout);
        return;
    }
    run_gradbind(run, directory, line_.overrides, *this);
}

void RunSession::checks_passed(const Model& model, int threads, TableLog& tables)
{
    model_ = &model;
    // A run that cannot write run.nc stops before it writes anything.
    if (line_.netcdf || (resume_ != nullptr && resume_->origin().netcdf)) netcdf_ = load_netcdf();
    record_.threads = threads;
    record_.threads_requested = line_.threads;
    CheckpointOrigin origin;
    if (resume_ != nullptr) {
        // The folder was opened and locked and the checkpoint read before
        // the set-up. Everything is checked and opened, tables, run.nc and
        // the record, before the first file changes.
        check_resumable(*resume_, model, *folder_);
        open_resumed_files(*resume_, model, *folder_);
        origin = resume_->origin();
        // run.nc goes on from the rows of the checkpoint; the rows after
        // them are written again with the same values.
        if (origin.netcdf) {
            dataset_ = reopen_run_dataset(
                netcdf_, *folder_,
                dataset_layout(model, origin.snapshot_interval, origin.until_steady > 0.0),
                resume_->record.dataset);
            tables.dataset = dataset_.get();
        }
        origin.resumes.push_back({resume_->state(), utc_now()});
        for (const ResumeEntry& r : origin.resumes) record_.resumes.push_back({r.from_state, r.utc});
        record_.state = resume_->state();
    } else {
        // The tables, the record and, for a new case, its parameter files go
        // into the output folder, opened here once and written by this
        // process alone.
        if (!line_.out_dir.empty()) create_output_folder(line_.out_dir);
        record_.out_dir = absolute_folder(line_.out_dir.empty() ? line_.run_dir : line_.out_dir);
        folder_ = std::make_unique<OutputFolder>(record_.out_dir);
        lock_ = lock_folder(*folder_, false);
    }
    tables.folder = folder_.get();
    tables.stop_requested = [] { return interruption_signal() != 0; };
    update(tables);
    record_file_ = std::make_unique<RunRecordFile>(*folder_);
    if (resume_ != nullptr) {
        record_file_->take_over(record_text());
    } else {
        record_file_->create(record_text());
        if (line_.netcdf) {
            dataset_ = create_run_dataset(netcdf_, *folder_, dataset_attributes(record_, model),
                                          dataset_layout(model, line_.snapshot_interval, line_.until_steady > 0.0));
            tables.dataset = dataset_.get();
        }
        if (record_.out_dir != record_.run_dir) write_parameter_files(model.in, *folder_);
        const bool checkpoints = takes_checkpoints();
        origin = {line_.overrides, line_.auto_dt, line_.integration,
                  checkpoints ? parameter_files_hash(*folder_) : 0, {},
                  line_.netcdf, line_.netcdf ? line_.snapshot_interval : 0.0,
                  line_.series_interval, model.ends, line_.until_steady,
                  initial_ != nullptr ? *initial_ : InitialState{}};
    }
    rewritten_ = std::chrono::steady_clock::now();
    // A resumed run removes its checkpoint at the end even when it takes no new one.
    if (resume_ != nullptr || takes_checkpoints()) {
        checkpointer_ = std::make_unique<Checkpointer>(*folder_, std::move(origin), line_.checkpoint_interval);
        checkpointer_->attach(dataset_.get());
    }
    // A long explicit run says so before its first step, where a stop can
    // no longer come from the set-up.
    if (resume_ == nullptr) {
        const std::string slow =
            slow_step_note(model, bdf_ != nullptr ? Integrator::Bdf : Integrator::Explicit);
        if (!slow.empty()) std::fprintf(stderr, "gradbind: note: %s\n", slow.c_str());
    }
    progress_.start(model.time.nt, model.time.dt);
}

void RunSession::state_done(const RunProgress& progress)
{
    progress.tables.state_done(progress.n);
    record_.state = progress.n;
    series_ = progress.series;
    progress_.state_done(progress.n, progress.t);
    if (std::chrono::steady_clock::now() - rewritten_ >= record_interval) rewrite(progress.tables);
}

std::string RunSession::record_text() const
{
    // The parameter list names the fields of the parameters without changing them.
    return run_record_text(record_, const_cast<Input&>(model_->in), model_->time);
}

void RunSession::update(const TableLog& log)
{
    record_.tables.clear();
    for (const TableLog::Entry& table : log.tables) record_.tables.push_back(table.name);
    record_.asterisk_values = log.asterisk_values();
    record_.asterisk_tables = log.asterisk_tables();
    record_.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    record_.cpu_seconds = cpu_seconds();
    if (series_ != nullptr) record_.equilibrium_faults = series_->accounts.faults;
    record_.energy_balance = series_ != nullptr && is_on(model_->in.energydiss);
    if (record_.energy_balance) {
        const ModelBalanceAccount& balance = series_->accounts.balance;
        record_.balance = {balance.t, balance.released(), balance.dissipated(), balance.residual(),
                           balance.exchanged()};
        record_.balance_by_quadrature = balance.by_stepper();
        record_.sampled_dissipated = balance.sampled_dissipated();
        record_.sampled_exchanged = balance.sampled_exchanged();
        record_.sampled_residual = balance.sampled_residual();
        const BalanceSamples& samples = series_->accounts.balance_samples;
        record_.balance_series.assign(samples.begin(), samples.end());
    }
    if (bdf_ != nullptr && *bdf_) {
        record_.bdf = (*bdf_)->statistics();
        const BdfSettings settings = (*bdf_)->settings();
        record_.atol_scale[0] = settings.atol_scale[0];
        record_.atol_scale[1] = settings.atol_scale[1];
    }
    if (series_ != nullptr) {
        record_.end_exchange = series_->accounts.end_exchange;
        record_.end_exchange_t = model_->time.time_of(record_.state);
    }
    if (steady_ != nullptr) record_.steady = *steady_;
}

void RunSession::describe_set_up(Ends ends, double until_steady, const InitialState& initial)
{
    record_.ends = ends;
    record_.steady.tolerance = until_steady;
    record_.initial_run_dir = initial.run_dir;
    record_.initial_t = initial.t;
    record_.initial_read_from = initial.read_from;
}

void RunSession::refuse_writing_into(const InitialState& initial) const
{
    const std::string out = line_.out_dir.empty() ? (line_.run_dir.empty() ? "." : line_.run_dir) : line_.out_dir;
    std::error_code error;
    if (fs::equivalent(out, initial.run_dir, error)) {
        throw RunError("--initial-state " + quoted_token(initial.run_dir) +
                           ": the run would write into that folder, which holds the run it starts"
                           " from and is only read; write into a new folder with --out NEW_FOLDER",
                       StopKind::Failure, 2);
    }
}

void RunSession::rewrite(const TableLog& tables)
{
    update(tables);
    // run.nc holds at least the states of the record.
    if (dataset_ != nullptr) dataset_->sync();
    record_file_->replace(record_text());
    rewritten_ = std::chrono::steady_clock::now();
}

std::string RunSession::stop_message(TableLog& log, const RunError& stop)
{
    // A failed write leaves the tables at different states, some in the
    // middle of a line: all go back to the last state every one holds.
    std::vector<std::string> missing;
    const int held = log.cut_to_last_whole_state(missing);
    missing.insert(missing.end(), log.skipped.begin(), log.skipped.end());
    record_.missing_tables = missing;
    std::string message = stop.what();
    // A resume that stopped before it took its tables over left them as
    // they were.
    const bool untouched = resume_ != nullptr && log.tables.empty();
    if (!untouched && (stop.kind() == StopKind::WriteFailed || held < record_.state)) {
        record_.state = held;
        message += held == 0 ? "; no table holds a state"
                             : "; the tables hold the states up to n = " + std::to_string(held) +
                                   " of " + std::to_string(model_->time.nt);
    }
    if (!missing.empty()) {
        message += "; the end-of-run tables from " + missing.front() + " on are not written";
    }
    return message;
}

std::optional<RunError> RunSession::close_dataset(ZembOutput& series, const RunError* stop)
{
    if (dataset_ == nullptr) return std::nullopt;
    series.tables.dataset = nullptr;
    std::optional<RunError> failure;
    try {
        const BalanceSamples& samples = series.accounts.balance_samples;
        if (is_on(model_->in.energydiss)) dataset_->balance({samples.begin(), samples.end()});
        std::vector<std::pair<std::string, std::string>> texts = {
            {"status", status_name(run_status(stop))},
            {"message", stop == nullptr ? "" : stop->what()},
            {"end_utc", utc_now()}};
        if (steady_ != nullptr && steady_->tolerance > 0.0) {
            texts.push_back({"until_steady_reached", steady_->reached ? "true" : "false"});
        }
        // A resumed run's file names its last part, and the resumes, as the record does.
        if (resume_ != nullptr) {
            texts.insert(texts.begin(), {{"command_line", command_text(record_)},
                                         {"start_utc", record_.start_utc},
                                         {"resumes", resumes_text(record_)}});
        }
        dataset_->finish(texts);
    } catch (const RunError& error) {
        failure = error;
    }
    dataset_.reset();
    return failure;
}

int RunSession::finish(ZembOutput& series, const RunError* stop)
{
    progress_.clear();
    abandon_open_tables(series);
    // run.nc closes with the status of the run; failing to close it stops a
    // run that was complete.
    std::optional<RunError> dataset_failure = close_dataset(series, stop);
    if (stop == nullptr && dataset_failure) stop = &*dataset_failure;
    if (record_file_ == nullptr || !record_file_->created()) return end_run(series, stop);
    std::optional<RunError> final_stop;
    if (stop != nullptr) {
        final_stop.emplace(stop_message(series.tables, *stop), stop->kind(), stop->exit_status());
    }
    record_.status = run_status(stop);
    record_.message = final_stop ? final_stop->what() : "";
    record_.exit_status = stop == nullptr ? 0 : stop->exit_status();
    record_.end_utc = utc_now();
    if (stop == nullptr && checkpointer_ != nullptr) checkpointer_->remove();
    try {
        rewrite(series.tables);
    } catch (const RunError& error) {
        // One line whatever happens: the failure of the record joins the
        // stop's line, or becomes the line of a run that was complete.
        if (!final_stop) return end_run(series, &error);
        if (stop->kind() != StopKind::RecordFailed) {
            final_stop.emplace(std::string(final_stop->what()) + "; " + error.what(),
                               final_stop->kind(), final_stop->exit_status());
        }
    }
    // A complete run says, in one line before its warnings, when it did not
    // run at the step its files ask for.
    if (!final_stop && model_->time.dt != model_->in.dt_requested) {
        std::fputs(time_step_note(*model_).c_str(), stderr);
    }
    if (!final_stop && record_.energy_balance && record_.bdf.balance_uncontrolled_from >= 0.0) {
        std::fputs(balance_note(record_.bdf.balance_uncontrolled_from).c_str(), stderr);
    }
    // Numbers of the parameter files that were not read, named once the
    // run is complete (a stopped run keeps its one line).
    if (!final_stop) {
        for (const std::string& note : model_->in.unread_numbers) {
            std::fprintf(stderr, "gradbind: note: %s\n", note.c_str());
        }
        if (initial_ != nullptr) std::fputs(initial_state_note(*initial_).c_str(), stderr);
        if (steady_ != nullptr) std::fputs(steady_note(*steady_, *model_).c_str(), stderr);
    }
    lock_.reset();
    return end_run(series, final_stop ? &*final_stop : nullptr);
}

}  // namespace gradbind
