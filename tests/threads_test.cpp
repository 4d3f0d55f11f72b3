// Whole runs in a child process through the Run object, with one and with
// several threads: a run that stops in mid-run (an unstable step, a table
// that can no longer be written, an existing table, an interruption) leaves
// the same files and rows with 1 and with 4 threads. (The golden cases run
// with --threads 1 and --threads 4 as tests of their own.)

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <chrono>
#include <map>
#include <regex>
#include <thread>
#include <memory>
#include <optional>

#include "e2e_support.hpp"
#include "gradbind.hpp"
#include "interruption.hpp"
#include "state_pipeline.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::RunFolder;
using e2e::Settings;

// The outcome of a run: exit status, standard error and every file.
struct Outcome {
    int status = -1;
    std::string error;
    std::map<std::string, std::string> files;
};

// Starts gradbind with `threads` threads in `folder` in a child process (so
// that its working directory, signal handlers and file-size limit stay its
// own); a file-size limit of `file_limit` bytes when it is not 0.
pid_t start_with_threads(const fs::path& folder, int threads, rlim_t file_limit = 0)
{
    const fs::path error_path = folder.string() + ".threads-stderr";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        std::FILE* error = std::fopen(error_path.c_str(), "w");
        int status = 1;
        if (error != nullptr && ::chdir(folder.c_str()) == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            gradbind::install_interruption_handlers();
            if (file_limit != 0) {
                const rlimit limit{file_limit, file_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            // The program's own ending: the stop message or the warnings go to
            // standard error, which the child points at `error`.
            std::fflush(stderr);
            ::dup2(::fileno(error), 2);
            auto run = std::make_unique<gradbind::Run>();
            run->options.threads = threads;
            run->options.exact_threads = true;  // however small the run
            std::optional<gradbind::RunError> stop;
            struct : gradbind::RunObserver {
                void checks_passed(const gradbind::Model&, int, gradbind::TableLog&) override {}
                void state_done(const gradbind::RunProgress&) override {}
            } quiet;
            try {
                gradbind::run_gradbind(*run, ".", {}, quiet);
            } catch (const gradbind::RunError& failure) {
                stop = failure;
            }
            status = gradbind::end_run(run->zo, stop ? &*stop : nullptr);
            std::fflush(stderr);
            std::fclose(error);
        }
        ::_exit(status);
    }
    return child;
}

// Waits for the child and collects its outcome.
Outcome finish(pid_t child, const fs::path& folder)
{
    const fs::path error_path = folder.string() + ".threads-stderr";
    Outcome outcome;
    int raw = 0;
    if (child > 0 && ::waitpid(child, &raw, 0) == child && WIFEXITED(raw)) {
        outcome.status = WEXITSTATUS(raw);
    }
    outcome.error = e2e::read_text(error_path);
    fs::remove(error_path);
    for (const auto& entry : fs::directory_iterator(folder)) {
        outcome.files[entry.path().filename().string()] = e2e::read_text(entry.path());
    }
    return outcome;
}

Outcome run_with_threads(const fs::path& folder, int threads, rlim_t file_limit = 0)
{
    return finish(start_with_threads(folder, threads, file_limit), folder);
}

void expect_same(const Outcome& one, const Outcome& many, const std::string& what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.error, one.error);
    ASSERT_EQ(many.files.size(), one.files.size());
    for (const auto& [name, text] : one.files) {
        const auto other = many.files.find(name);
        ASSERT_NE(other, many.files.end()) << name;
        EXPECT_TRUE(other->second == text) << name << " differs";
    }
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

struct Stop {
    const char* name;
    Settings settings;
    rlim_t file_limit;
    const char* existing;  // a table in the folder before the run, or null
};

void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }

Settings long_small_run(int nrxn)
{
    Settings s = nrxn == 1 ? Settings() : Settings::two_reactions();
    s.l = "10";
    s.tf = "6.0";  // 3600 states
    s.ts_out = "1";
    return s;
}

Settings unstable_after_mixing(int nrxn)
{
    Settings s = nrxn == 1 ? Settings() : Settings::two_reactions();
    s.constants = nrxn == 1 ? "1.0 0.5 0.01" : "1.0 1.0 0.5 0.5 0.01 0.02";
    s.dt = "1.0";
    s.channel = nrxn == 1 ? "1 4 5" : "1 4 5 5";
    s.midpoint_x = nrxn == 1 ? "0.3 0.5 0.5 0.5 0.7 0.5" : "0.3 0.5 0.5 0.5 0.5 0.7 0.5 0.5";
    s.sigma = nrxn == 1 ? "0.05 0.05 0.05 0.05 0.05 0.05" : "0.05 0.05 0.05 0.05 0.05 0.05 0.05 0.05";
    s.tf = "0.05";
    s.ts_out = "7";
    return s;
}

class StopInMidRun : public ::testing::TestWithParam<Stop> {};

TEST_P(StopInMidRun, LeavesTheSameFilesAndRowsWithOneAndFourThreads)
{
    const Stop& stop = GetParam();
    Outcome outcomes[2];
    int threads[2] = {1, 4};
    for (int c = 0; c < 2; ++c) {
        RunFolder run;
        run.write_inputs(stop.settings);
        if (stop.existing != nullptr) run.write(stop.existing, "earlier\n");
        outcomes[c] = run_with_threads(run.dir(), threads[c], stop.file_limit);
    }
    EXPECT_EQ(outcomes[0].status, 1) << outcomes[0].error;
    EXPECT_EQ(e2e::line_count(outcomes[0].error), 1u) << outcomes[0].error;
    expect_same(outcomes[0], outcomes[1], "4 threads against 1");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopInMidRun,
    ::testing::Values(Stop{"UnstableOneReaction", unstable_after_mixing(1), 0, nullptr},
                      Stop{"UnstableTwoReactions", unstable_after_mixing(2), 0, nullptr},
                      Stop{"FileLimitOneReaction", long_small_run(1), 100 * 1024, nullptr},
                      Stop{"FileLimitTwoReactions", long_small_run(2), 130 * 1024, nullptr},
                      Stop{"ExistingTable", long_small_run(1), 0, "Dual_tot.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// SIGINT while four threads run: the run stops between steps naming the last
// state n, and every series holds exactly the rows of the states up to n
// (ts_out 1), whatever states the workers had in hand.

TEST(InterruptionWithThreads, EverySeriesHoldsTheStatesUpToTheOneNamed)
{
    Settings s;
    s.l = "200";
    s.tf = "100.0";  // millions of steps: far longer than the test waits
    s.ts_out = "1";
    RunFolder run;
    run.write_inputs(s);
    const pid_t child = start_with_threads(run.dir(), 4);
    run.wait_for("Diss_tot.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(child, SIGINT);
    const Outcome outcome = finish(child, run.dir());
    EXPECT_EQ(outcome.status, 128 + SIGINT) << outcome.error;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(outcome.error, match, std::regex(R"(states up to n = ([0-9]+))")))
        << outcome.error;
    const std::size_t states = std::stoul(match[1].str());
    EXPECT_GT(states, 1u);
    for (const e2e::Table& table : e2e::catalogue(1)) {
        if (table.name == "P.txt") break;  // the end-of-run tables are never reached
        SCOPED_TRACE(table.name);
        const auto file = outcome.files.find(table.name);
        ASSERT_NE(file, outcome.files.end());
        // The profiles are those of the state the run stopped at.
        EXPECT_EQ(e2e::line_count(file->second), table.series ? states : 201u);
        EXPECT_TRUE(file->second.empty() || file->second.back() == '\n');
    }
}

// ---------------------------------------------------------------------------
// Many short runs on eight threads, each ending in a part-filled batch after
// full ones: every one ends and writes the tables of one thread. (A worker
// late for an earlier round once kept the driver waiting for ever; the race
// is rare, so this guards against a hang rather than reproducing it.)

TEST(ShortRunsWithThreads, EndAndMatchOneThread)
{
    for (int run_index = 0; run_index < 12; ++run_index) {
        Settings s;
        s.l = "40";
        // 400 to 1700 states: several full batches of 192, then a part-filled one.
        s.tf = std::to_string(0.042 + 0.0113 * run_index);
        s.ts_out = "7";
        Outcome outcomes[2];
        const int threads[2] = {1, 8};
        for (int c = 0; c < 2; ++c) {
            RunFolder run;
            run.write_inputs(s);
            outcomes[c] = run_with_threads(run.dir(), threads[c]);
        }
        EXPECT_EQ(outcomes[0].status, 0) << outcomes[0].error;
        expect_same(outcomes[0], outcomes[1], "tf = " + s.tf);
    }
}

// ---------------------------------------------------------------------------

// The width of the pipeline follows the work of a state: no more threads
// than it keeps busy, whatever --threads asks (exactly that many with
// exact_threads), one when a state, a batch or the whole run has too little
// work, never more than memory leaves room for.
TEST(ChooseThreads, AsAskedUpToWhatHelps)
{
    gradbind::Input in;
    in.ncq = 2, in.ns = 3, in.nrxn = 1, in.nt = 80000;
    int points = 201;
    in.dualpotl = in.chemenergy = in.energydiss = 1;
    gradbind::RunOptions options;
    const int useful = gradbind::useful_threads(in, points, in.nt);
    EXPECT_EQ(useful, 7);  // every analysis on: about 3.4 times the stepping thread's work
    cpu_set_t cores;
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    const struct {
        int asked;
        bool exact;
        int expected;
    } widths[] = {{1, false, 1}, {2, false, 2}, {8, false, useful}, {12, true, 12},
                  {12, false, useful}, {0, false, std::min(useful, std::clamp(CPU_COUNT(&cores), 1, 8))}};
    for (const auto& width : widths) {
        options.threads = width.asked, options.exact_threads = width.exact;
        EXPECT_EQ(gradbind::choose_threads(options, in, points, in.nt), width.expected) << width.asked;
    }
    // The free energies alone: fewer.
    in.dualpotl = in.energydiss = 0;
    EXPECT_EQ(gradbind::useful_threads(in, points, in.nt), 5);
    in.dualpotl = in.energydiss = 1;

    options.threads = 8, options.exact_threads = false;
    // The dual potentials alone take less than the stepping thread spends on a state.
    in.chemenergy = in.energydiss = 0;
    EXPECT_EQ(gradbind::choose_threads(options, in, points, in.nt), 1);
    // Nothing evaluated at every state, a short run, a small grid: one thread.
    in.dualpotl = 0, in.masscons = in.chemshift = 1;
    EXPECT_EQ(gradbind::choose_threads(options, in, points, in.nt), 1);
    in.dualpotl = in.chemenergy = in.energydiss = 1;
    EXPECT_EQ(gradbind::choose_threads(options, in, points, 100), 1);
    points = 11;
    EXPECT_EQ(gradbind::choose_threads(options, in, points, in.nt), 1);
    // A grid whose copies in flight would not fit in memory gets fewer threads.
    points = 2000000001;
    options.threads = 64, options.exact_threads = true;
    EXPECT_EQ(gradbind::choose_threads(options, in, points, in.nt), 1);
}

}  // namespace
