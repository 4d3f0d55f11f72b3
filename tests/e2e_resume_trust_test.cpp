// A resume takes nothing in its folder on trust. End-to-end, with the real
// program: checkpoints crafted from a real one (one field changed, the
// checksums made right again), a second process on the folder, tables that
// cannot be opened, FIFOs, a damaged run.nc, a read-only folder, and the
// implicit integrator's clock after a resume. Every refusal is exit status
// 1 and one line, and leaves the folder, and the files beside it, as they
// were.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "checkpoint_format.hpp"
#include "e2e_support.hpp"
#include "folder_lock.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::Result;
using e2e::RunFolder;
using gradbind::CheckpointContents;

constexpr const char* out = "R";  // the output folder, inside the test's folder

// Some 24000 states, a row at each: long enough to be stopped.
e2e::Settings long_run()
{
    e2e::Settings s;
    s.l = "200";
    s.tf = "0.1";
    s.ts_out = "1";
    return s;
}

fs::path out_dir(const RunFolder& run) { return run.dir() / out; }

// Starts a run into R with `options` and stops it by SIGTERM once it has
// written for a while: R then holds the checkpoint of the state it stopped at.
void stop_with_checkpoint(const RunFolder& run, std::vector<std::string> options = {})
{
    options.insert(options.end(), {"--out", out, "--threads", "1", "--no-progress"});
    const pid_t pid = run.start(options);
    run.wait_for(std::string(out) + "/P_mass.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ::kill(pid, SIGTERM);
    ASSERT_EQ(run.finish(pid).status, 128 + SIGTERM);
    ASSERT_TRUE(fs::exists(out_dir(run) / "checkpoint.bin"));
}

// A test on a run of long_run stopped with a checkpoint in R.
class StoppedRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        run.write_inputs(long_run());
        ASSERT_NO_FATAL_FAILURE(stop_with_checkpoint(run));
    }
    RunFolder run;
};

// Every entry under `dir`: a file by its bytes (a huge one by its size and
// time of change), anything else by its kind.
std::map<std::string, std::string> folder_state(const fs::path& dir)
{
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        const fs::file_status status = fs::symlink_status(entry.path());
        if (fs::is_regular_file(status) && fs::file_size(entry.path()) > (64u << 20)) {
            state[name] = std::to_string(fs::file_size(entry.path())) + " bytes changed at " +
                          std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count());
        } else if (fs::is_regular_file(status)) {
            state[name] = e2e::read_text(entry.path());
        } else {
            state[name] = "<kind " + std::to_string(static_cast<int>(status.type())) + ">";
        }
    }
    return state;
}

// The tables (and everything else but the record) of a run of long_run
// never stopped.
std::map<std::string, std::string> uninterrupted_results()
{
    RunFolder reference;
    reference.write_inputs(long_run());
    EXPECT_EQ(reference.run_with({"--out", out, "--threads", "1"}).status, 0);
    std::map<std::string, std::string> files = folder_state(out_dir(reference));
    files.erase("run.json");
    return files;
}

void expect_uninterrupted(const RunFolder& run)
{
    std::map<std::string, std::string> files = folder_state(out_dir(run));
    files.erase("run.json");
    const std::map<std::string, std::string> expected = uninterrupted_results();
    EXPECT_EQ(files.size(), expected.size());
    for (const auto& [name, text] : expected) {
        EXPECT_TRUE(files[name] == text) << name << " differs";
    }
}

// A refusal: status 1, one line naming `reason`, and `dir` as it was.
void expect_refused(const Result& result, const std::string& reason, const fs::path& dir,
                    const std::map<std::string, std::string>& before)
{
    EXPECT_EQ(result.status, 1) << result.error;
    EXPECT_EQ(e2e::line_count(result.error), 1u) << result.error;
    EXPECT_NE(result.error.find(reason), std::string::npos) << result.error;
    EXPECT_TRUE(folder_state(dir) == before) << "the folder changed";
}

std::vector<unsigned char> file_bytes(const fs::path& path)
{
    const std::string text = e2e::read_text(path);
    return {text.begin(), text.end()};
}

void write_bytes(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

CheckpointContents decoded(const fs::path& path)
{
    CheckpointContents contents;
    const std::string reason = gradbind::decode_checkpoint(file_bytes(path), gradbind::checkpoint_program(), contents);
    EXPECT_EQ(reason, "");
    return contents;
}

std::vector<unsigned char> encoded(const CheckpointContents& c)
{
    std::vector<unsigned char> bytes;
    gradbind::encode_checkpoint(gradbind::checkpoint_program(), c.record, c.totals.data(), c.totals.size(),
                                c.species.data(), c.species.size(), bytes);
    return bytes;
}

// The checksums of both parts made right again after bytes were patched.
void reseal(std::vector<unsigned char>& bytes, const gradbind::CheckpointHeader& header)
{
    const std::uint64_t record = header.size, state = header.size + header.record_length;
    const std::uint64_t record_sum = gradbind::fnv1a64(bytes.data() + record, header.record_length);
    const std::uint64_t state_sum =
        gradbind::fnv1a64(bytes.data() + state, std::min<std::uint64_t>(header.state_length, bytes.size() - state));
    std::memcpy(bytes.data() + header.size - 24, &record_sum, 8);
    std::memcpy(bytes.data() + header.size - 8, &state_sum, 8);
}

// ---------------------------------------------------------------------------
// Crafted checkpoints: one field of a real one changed, the checksums right.

struct Craft {
    const char* name;
    // Changes the decoded checkpoint; `beside` is the folder that holds R.
    std::function<void(CheckpointContents&, const fs::path& beside)> change;
    // Then changes bytes of the file encoded from it (null: none).
    std::function<void(std::vector<unsigned char>&, const CheckpointContents&)> patch;
    const char* reason;  // in the one line of the refusal
};

void PrintTo(const Craft& c, std::ostream* os) { *os << c.name; }

class CraftedCheckpoint : public StoppedRun, public ::testing::WithParamInterface<Craft> {};

TEST_P(CraftedCheckpoint, IsRefusedInOneLineAndChangesNothing)
{
    const Craft& c = GetParam();
    run.write("victim.txt", "a file beside the output folder\n");
    const fs::path checkpoint = out_dir(run) / "checkpoint.bin";
    CheckpointContents contents = decoded(checkpoint);
    // The encoding is the one the program wrote.
    ASSERT_TRUE(encoded(contents) == file_bytes(checkpoint));
    c.change(contents, run.dir());
    std::vector<unsigned char> bytes = encoded(contents);
    if (c.patch) c.patch(bytes, contents);
    write_bytes(checkpoint, bytes);
    const std::map<std::string, std::string> before = folder_state(run.dir());

    const Result refused = run.run_with({"--resume", out});
    expect_refused(refused, c.reason, run.dir(), before);
}

std::vector<gradbind::CheckpointTable>& masses(CheckpointContents& c) { return c.record.groups[0]; }

// The count of the totals in the state part, after the record.
void patch_totals_count(std::vector<unsigned char>& bytes, const CheckpointContents& c, std::uint64_t count)
{
    gradbind::CheckpointHeader header;
    gradbind::decode_header(bytes.data(), bytes.size(), bytes.size(), gradbind::checkpoint_program(), header);
    std::memcpy(bytes.data() + header.size + header.record_length, &count, sizeof count);
    reseal(bytes, header);
    static_cast<void>(c);
}

// The state part announced as `length` bytes, the file made that long
// (sparse): a file far larger than the run's state.
void patch_state_length(std::vector<unsigned char>& bytes, std::uint64_t length)
{
    gradbind::CheckpointHeader header;
    gradbind::decode_header(bytes.data(), bytes.size(), bytes.size(), gradbind::checkpoint_program(), header);
    std::memcpy(bytes.data() + header.size - 16, &length, sizeof length);
    bytes.resize(header.size + header.record_length);  // the rest is a hole, see below
}

// Sets the byte of the --auto-dt flag (after the hash and the overrides).
void patch_auto_dt(std::vector<unsigned char>& bytes, const CheckpointContents& c, unsigned char value)
{
    std::size_t offset = c.header.size + 16;
    for (const std::string& o : c.record.origin.overrides) offset += 8 + o.size();
    bytes[offset] = value;
    reseal(bytes, c.header);
}

const std::vector<Craft>& crafts()
{
    using C = CheckpointContents;
    using P = fs::path;
    static const std::string one_row_of_masses =
        "of P_mass.txt, not the " + std::to_string(e2e::free_line.width + 1) +
        " of its 1 rows at state n = 1";
    static const std::vector<Craft> cases = {
        // Table names are the catalogue's, never the checkpoint's.
        {"TableOutsideTheFolder", [](C& c, const P&) { masses(c)[0].name = "../victim.txt"; }, nullptr,
         "lists the table \"../victim.txt\" where the run writes P_mass.txt"},
        {"TableByAbsolutePath", [](C& c, const P& beside) { masses(c)[0].name = (beside / "victim.txt").string(); },
         nullptr, "where the run writes P_mass.txt"},
        {"TableIsAParameterFile", [](C& c, const P&) { masses(c)[1].name = "input_species.txt"; }, nullptr,
         "lists the table \"input_species.txt\" where the run writes L_mass.txt"},
        {"TableNameWithControlBytes", [](C& c, const P&) { masses(c)[0].name = "P\x1b[2J\nmass"; }, nullptr,
         "\"P\\x1b[2J\\nmass\""},
        {"TableOfAnotherFormat", [](C& c, const P&) { masses(c)[0].format = gradbind::LineFormat::Trajectory; },
         nullptr, "the checkpoint gives P_mass.txt a line format not its own"},
        {"GroupWithATableLess", [](C& c, const P&) { c.record.groups[3].pop_back(); }, nullptr,
         "lists 11 tables in series group 4, where the switches of the run write 12"},
        // The accounts are those of the checkpoint's state.
        {"BalanceSamples300", [](C& c, const P&) { c.record.accounts.balance_samples.count = 300; }, nullptr,
         "(the sample of the energy balance)"},
        {"BalanceSamples2To28", [](C& c, const P&) { c.record.accounts.balance_samples.count = 1 << 28; }, nullptr,
         "(the sample of the energy balance)"},
        {"BalanceSamplesNegative", [](C& c, const P&) { c.record.accounts.balance_samples.count = -1000; }, nullptr,
         "(the sample of the energy balance)"},
        {"AccountsAllNaN",
         [](C& c, const P&) {
             const std::uint64_t nan = 0x7ff8000000000000ULL;
             auto* words = reinterpret_cast<unsigned char*>(&c.record.accounts);
             for (std::size_t b = 0; b + 8 <= sizeof c.record.accounts; b += 8) std::memcpy(words + b, &nan, 8);
         },
         nullptr, "its accounts do not fit state n ="},
        {"FaultsBeyondTheStates", [](C& c, const P&) { c.record.accounts.faults.states = c.record.state + 1; },
         nullptr, "(the count of failed equilibria)"},
        {"StateNotFinite", [](C& c, const P&) { c.totals[5] = std::nan(""); }, nullptr,
         "the checkpoint is damaged: its state is not finite"},
        // The stepper's time integrals of the state (the implicit
        // integrator's dissipated and exchanged energy) are finite, no more
        // than a stepper carries, and those of the run's stepper.
        {"StateIntegralNotFinite",
         [](C& c, const P&) {
             c.record.integrals.count = 1;
             c.record.integrals.value[0] = INFINITY;
         },
         nullptr, "the checkpoint is damaged: its time integrals of the state cannot be"},
        {"ThreeStateIntegrals", [](C& c, const P&) { c.record.integrals.count = 3; }, nullptr,
         "its count of the time integrals of the state (3)"},
        {"IntegralOfNoStepper",
         [](C& c, const P&) {
             c.record.integrals.count = 1;
             c.record.integrals.value[0] = 0.25;
         },
         nullptr, "its state carries 1 time integrals, where the run carries 0 at state n ="},
        // Counts and sizes are bounded by the model before anything is allocated.
        {"StateCount2To40", [](C&, const P&) {},
         [](std::vector<unsigned char>& b, const C& c) { patch_totals_count(b, c, 1ULL << 40); },
         "the checkpoint's state does not fit the run set up from the parameter files"},
        // Table lengths are those the checkpoint's state implies.
        {"NegativeTableLength", [](C& c, const P&) { masses(c)[0].bytes = -54; }, nullptr,
         "its length of the table \"P_mass.txt\""},
        {"LengthsOfALaterState", [](C& c, const P&) { c.record.state = 1; }, nullptr,
         one_row_of_masses.c_str()},
        {"EmptyTableWithRows", [](C& c, const P&) { c.record.groups[4][0].bytes = 0; }, nullptr,
         "logs 0 bytes of Diss_D.txt"},
        {"LengthInMidLine", [](C& c, const P&) { masses(c)[1].bytes -= 1; }, nullptr, "bytes of L_mass.txt, not the"},
        {"NegativeAsterisks", [](C& c, const P&) { masses(c)[0].asterisks = -1; }, nullptr,
         "asterisk count of the table \"P_mass.txt\""},
        {"AsterisksInARealField", [](C& c, const P&) { masses(c)[0].asterisks = 1; }, nullptr,
         "counts 1 value of P_mass.txt printed as asterisks, more than"},
        {"UnknownIntegrator",
         [](C& c, const P&) { c.record.origin.integration.integrator = static_cast<gradbind::Integrator>(7); },
         nullptr, "its integrator (7)"},
        {"AutoDtOfTwo", [](C&, const P&) {},
         [](std::vector<unsigned char>& b, const C& c) { patch_auto_dt(b, c, 2); }, "its --auto-dt flag (2)"},
        // The ends, the series interval, the steady state and the initial
        // state are those a run can have.
        {"UnknownEnds", [](C& c, const P&) { c.record.origin.ends = static_cast<gradbind::Ends>(2); }, nullptr,
         "its ends (2)"},
        {"SeriesIntervalNotFinite", [](C& c, const P&) { c.record.origin.series_interval = std::nan(""); },
         nullptr, "its series interval"},
        {"NegativeSteadyTolerance", [](C& c, const P&) { c.record.origin.until_steady = -1e-6; }, nullptr,
         "its tolerance of the steady state"},
        {"InitialStateOfAnotherGrid",
         [](C& c, const P&) {
             c.record.origin.initial = {"/elsewhere", 0.5, "run.nc", 4, 1.0, {1, 1, 1}, {1, 1, 1, 1, 1}};
         },
         nullptr, "its initial state"},
        // Overrides of a checkpoint that do not apply are a damaged checkpoint,
        // not a usage error.
        {"OverrideOfNoParameter", [](C& c, const P&) { c.record.origin.overrides = {"nosuch=1"}; }, nullptr,
         "cannot resume the run: the checkpoint is damaged: --set \"nosuch=1\""},
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, CraftedCheckpoint, ::testing::ValuesIn(crafts()),
                         [](const auto& info) { return std::string(info.param.name); });

// The checkpoint of a file announced larger than the run's state is
// refused from its header, without reading or allocating it: under an
// address-space limit far below its size.
TEST_F(StoppedRun, CheckpointOfTwoGigabytesIsNeitherReadNorAllocated)
{
#ifdef GRADBIND_SANITIZED
    GTEST_SKIP() << "address-space limits cannot hold the sanitizers' shadow memory";
#endif
    const fs::path checkpoint = out_dir(run) / "checkpoint.bin";
    std::vector<unsigned char> bytes = file_bytes(checkpoint);
    const CheckpointContents contents = decoded(checkpoint);
    const std::uint64_t length = 2ULL << 30;
    patch_state_length(bytes, length);
    write_bytes(checkpoint, bytes);
    fs::resize_file(checkpoint, contents.header.size + contents.header.record_length + length);
    const std::map<std::string, std::string> before = folder_state(out_dir(run));
    const Result refused = run.run_with({"--resume", out, "--threads", "1"}, "ulimit -v 400000;");
    expect_refused(refused, "the checkpoint's state does not fit", out_dir(run), before);
}

// ---------------------------------------------------------------------------
// One process at a time in a folder.

// Starts a run of long_run into R with checkpoints every 0.05 s and waits
// for the first.
pid_t start_checkpointing(const RunFolder& run)
{
    run.write_inputs(long_run());
    const pid_t pid = run.start({"--out", out, "--threads", "1", "--checkpoint-interval", "0.05", "--no-progress"});
    run.wait_for(std::string(out) + "/checkpoint.bin");
    return pid;
}

TEST(FolderLock, RefusesASecondProcessWhileTheRunGoesOnWhichEndsAsNeverStopped)
{
    RunFolder run;
    const pid_t pid = start_checkpointing(run);
    // Held still (its lock too) while the others try.
    ::kill(pid, SIGSTOP);
    ASSERT_TRUE(fs::exists(out_dir(run) / gradbind::folder_lock_name));
    for (const std::vector<std::string>& second :
         {std::vector<std::string>{"--resume", out}, std::vector<std::string>{"--out", out}}) {
        const Result refused = run.run_with(second);
        EXPECT_EQ(refused.status, 1) << refused.error;
        EXPECT_EQ(e2e::line_count(refused.error), 1u) << refused.error;
        EXPECT_NE(refused.error.find("another gradbind is writing into this output folder"), std::string::npos)
            << refused.error;
        EXPECT_NE(refused.error.find(fs::canonical(out_dir(run)).string()), std::string::npos) << refused.error;
    }
    ::kill(pid, SIGCONT);
    const Result first = run.finish(pid);
    ASSERT_EQ(first.status, 0) << first.error;
    EXPECT_FALSE(fs::exists(out_dir(run) / "checkpoint.bin"));
    expect_uninterrupted(run);  // and no run.lock left behind
}

TEST(FolderLock, OfAKilledProcessDoesNotBlockTheResume)
{
    RunFolder run;
    const pid_t pid = start_checkpointing(run);
    ::kill(pid, SIGKILL);
    run.finish(pid);
    ASSERT_TRUE(fs::exists(out_dir(run) / gradbind::folder_lock_name));  // left by the killed run
    const Result resumed = run.run_with({"--resume", out});
    ASSERT_EQ(resumed.status, 0) << resumed.error;
    expect_uninterrupted(run);
}

// ---------------------------------------------------------------------------
// Files the resume cannot open or must not trust: refused before any changes.

TEST_F(StoppedRun, UnderADescriptorLimitLeaveEveryFileAsItWasAndALaterResumeCompletes)
{
#ifdef GRADBIND_SANITIZED
    GTEST_SKIP() << "the sanitizers' own checks need descriptors (a pipe), which the limit leaves none of";
#endif
    const std::map<std::string, std::string> before = folder_state(run.dir());
    const Result refused = run.run_with({"--resume", out}, "ulimit -n 20;");
    expect_refused(refused, "cannot be opened for writing: Too many open files", run.dir(), before);
    EXPECT_NE(refused.error.find("ulimit -n"), std::string::npos) << refused.error;
    const Result resumed = run.run_with({"--resume", out});
    ASSERT_EQ(resumed.status, 0) << resumed.error;
    expect_uninterrupted(run);
}

struct Replacement {
    const char* name;
    const char* file;    // of R, replaced
    const char* by;      // "fifo", "link" or "folder"
    const char* reason;  // in the one line of the refusal
};

void PrintTo(const Replacement& r, std::ostream* os) { *os << r.name; }

class ReplacedFile : public StoppedRun, public ::testing::WithParamInterface<Replacement> {};

// A FIFO is refused, never waited on (a time limit kills a resume that
// waits); a link or a folder in place of the record is named as what it is.
TEST_P(ReplacedFile, IsRefusedWithoutWaitingAndChangesNothing)
{
    const Replacement& r = GetParam();
    const fs::path file = out_dir(run) / r.file;
    fs::remove(file);
    const std::string by = r.by;
    if (by == "fifo") {
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    }
    if (by == "link") fs::create_symlink("elsewhere.json", file);
    if (by == "folder") fs::create_directory(file);
    const std::map<std::string, std::string> before = folder_state(run.dir());
    const Result refused = run.finish(run.start({"--resume", out}), std::chrono::seconds(20));
    expect_refused(refused, r.reason, run.dir(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacedFile,
    ::testing::Values(
        Replacement{"CheckpointByAFifo", "checkpoint.bin", "fifo", "cannot resume the run: it is not a regular file"},
        Replacement{"ParameterFileByAFifo", "input_reaction.txt", "fifo", "cannot read the parameter file: not a regular file"},
        Replacement{"TableByAFifo", "E_Tr.txt", "fifo", "the table E_Tr.txt is a FIFO, not the table the run wrote"},
        Replacement{"RecordByAFifo", "run.json", "fifo", "the run record is a FIFO"},
        Replacement{"RecordByALink", "run.json", "link",
                    "run.json\": cannot resume the run: the run record is a symbolic link, not the file the run wrote;"
                    " remove it (the resume writes it anew) and resume again"},
        Replacement{"RecordByAFolder", "run.json", "folder", "the run record is a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoppedRun, WithoutItsRecordWritesItAnew)
{
    fs::remove(out_dir(run) / "run.json");
    const Result resumed = run.run_with({"--resume", out});
    ASSERT_EQ(resumed.status, 0) << resumed.error;
    EXPECT_NE(e2e::read_text(out_dir(run) / "run.json").find("\"status\": \"complete\""), std::string::npos);
    expect_uninterrupted(run);
}

// Whether the program writes run.nc and ncdump reads it here.
bool datasets_readable()
{
    return RunFolder().run_with({"--netcdf"}).status != 2 &&
           std::system("command -v ncdump > /dev/null 2>&1") == 0;
}

TEST(ResumeFiles, TruncatedRunNcIsRefusedAndLeftAsItWas)
{
    if (!datasets_readable()) GTEST_SKIP() << "no netCDF-C or no ncdump";
    RunFolder run;
    run.write_inputs(long_run());
    ASSERT_NO_FATAL_FAILURE(stop_with_checkpoint(run, {"--netcdf"}));
    fs::resize_file(out_dir(run) / "run.nc", 100);
    const std::map<std::string, std::string> before = folder_state(run.dir());
    expect_refused(run.run_with({"--resume", out}), "run.nc: cannot resume the run: ", run.dir(), before);
}

// The global attributes of run.nc name the last part of the run, and its resumes.
TEST(ResumeFiles, RunNcNamesTheLastPartAndTheResumes)
{
    if (!datasets_readable()) GTEST_SKIP() << "no netCDF-C or no ncdump";
    RunFolder run;
    run.write_inputs(long_run());
    ASSERT_NO_FATAL_FAILURE(stop_with_checkpoint(run, {"--netcdf"}));
    const int from = decoded(out_dir(run) / "checkpoint.bin").record.state;
    ASSERT_EQ(run.run_with({"--resume", out, "--threads", "2"}).status, 0);
    const std::string command = "ncdump -h '" + (out_dir(run) / "run.nc").string() + "'";
    std::string header;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) header.append(buffer, got);
        ::pclose(pipe);
    }
    const std::string record = e2e::read_text(out_dir(run) / "run.json");
    const std::size_t start = record.find("\"start_utc\": \"") + 14;
    const std::string start_utc = record.substr(start, record.find('"', start) - start);
    EXPECT_NE(header.find(":command_line = \"" GRADBIND_EXE " --resume R --threads 2\""), std::string::npos) << header;
    EXPECT_NE(header.find(":start_utc = \"" + start_utc + "\""), std::string::npos) << header;
    EXPECT_NE(header.find(":resumes = \"from state " + std::to_string(from) + " at "), std::string::npos) << header;
}

// ---------------------------------------------------------------------------
// A folder or a table this process may not write into.

// Runs gradbind in the test's folder as the user nobody when this test runs
// as root (whose writes no mode bit stops); as itself otherwise.
Result run_unprivileged(const RunFolder& run, const std::vector<std::string>& arguments)
{
    if (::geteuid() != 0) return run.run_with(arguments);
    fs::permissions(run.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    const fs::path error = run.dir().string() + ".unprivileged";
    std::vector<char*> argv{const_cast<char*>(GRADBIND_EXE)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, 2) < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0 || ::chdir(run.dir().c_str()) != 0) {
            ::_exit(126);
        }
        ::execv(GRADBIND_EXE, argv.data());
        ::_exit(127);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    Result result;
    if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    result.error = e2e::read_text(error);
    fs::remove(error);
    return result;
}

TEST_F(StoppedRun, InAReadOnlyFolderSaysSoAndALaterResumeCompletes)
{
    // As root the folder, owned by root, is read-only to nobody.
    if (::geteuid() != 0) fs::permissions(out_dir(run), fs::perms::owner_write, fs::perm_options::remove);
    const std::map<std::string, std::string> before = folder_state(run.dir());
    const Result refused = run_unprivileged(run, {"--resume", out});
    ASSERT_NE(refused.status, 126) << "cannot run as another user here";
    expect_refused(refused, "cannot resume the run: the folder is not writable (Permission denied); make it writable and resume again",
                   run.dir(), before);
    fs::permissions(out_dir(run), fs::perms::owner_write, fs::perm_options::add);
    const Result resumed = run.run_with({"--resume", out});
    ASSERT_EQ(resumed.status, 0) << resumed.error;
    expect_uninterrupted(run);
}

TEST_F(StoppedRun, WithATableItCannotWriteChangesNothing)
{
    const fs::path table = out_dir(run) / "Helmholtz.txt";
    if (::geteuid() == 0) {
        // Everything nobody's but the one table.
        ASSERT_EQ(::chown(out_dir(run).c_str(), 65534, 65534), 0);
        for (const auto& entry : fs::directory_iterator(out_dir(run))) {
            if (entry.path() != table) {
                ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
            }
        }
    } else {
        fs::permissions(table, fs::perms::owner_write, fs::perm_options::remove);
    }
    const std::map<std::string, std::string> before = folder_state(run.dir());
    const Result refused = run_unprivileged(run, {"--resume", out});
    ASSERT_NE(refused.status, 126) << "cannot run as another user here";
    expect_refused(refused, "the table Helmholtz.txt cannot be opened for writing: Permission denied", run.dir(),
                   before);
    fs::permissions(table, fs::perms::owner_write, fs::perm_options::add);
    const Result resumed = run.run_with({"--resume", out});
    ASSERT_EQ(resumed.status, 0) << resumed.error;
    expect_uninterrupted(run);
}

// ---------------------------------------------------------------------------
// The implicit integrator goes on at the time of the checkpoint's state.

// Writes into `run` a long_run for the implicit integrator, which takes a
// state in far less time (many more states), and stops a bdf run of it
// with `options` with a checkpoint in R; false, with nothing run, when the
// program has no implicit integrator.
bool stopped_bdf_run(const RunFolder& run, std::vector<std::string> options)
{
    e2e::Settings settings = long_run();
    settings.tf = "20";
    settings.ts_out = "100";
    run.write_inputs(settings);
    if (run.run_with({"--integrator", "bdf", "--check"}).status == 2) return false;
    options.insert(options.begin(), {"--integrator", "bdf"});
    stop_with_checkpoint(run, options);
    return true;
}

TEST(ResumeClock, ImplicitIntegratorStopsAtTheTrueTimeAfterAResume)
{
    RunFolder run;
    bool bdf = false;
    ASSERT_NO_FATAL_FAILURE(bdf = stopped_bdf_run(run, {}));
    if (!bdf) GTEST_SKIP() << "built without SUNDIALS";
    // One internal step per interval: the first interval after the resume fails.
    const fs::path checkpoint = out_dir(run) / "checkpoint.bin";
    CheckpointContents contents = decoded(checkpoint);
    contents.record.origin.integration.max_steps = 1;
    write_bytes(checkpoint, encoded(contents));
    const Result stopped = run.run_with({"--resume", out});
    ASSERT_EQ(stopped.status, 1) << stopped.error;
    const std::string marker = "the implicit integrator stopped at t = ";
    const std::size_t at = stopped.error.find(marker);
    ASSERT_NE(at, std::string::npos) << stopped.error;
    const double t = std::strtod(stopped.error.c_str() + at + marker.size(), nullptr);
    const double from = contents.record.time.time_of(contents.record.state);
    EXPECT_GE(t, from) << stopped.error;
    EXPECT_LE(t, from + contents.record.time.dt) << stopped.error;
    const std::string record = e2e::read_text(out_dir(run) / "run.json");
    EXPECT_NE(record.find(stopped.error.substr(at, stopped.error.find(':', at + marker.size()) - at)),
              std::string::npos);
}

// The implicit integrator's dissipated and exchanged energy of the
// checkpoint's state, from which its quadratures go on, must be those the
// energy balance of the checkpoint entered last, bit for bit, and as many
// as the run's ends give.
TEST(ResumeIntegrals, AreThoseOfTheEnergyBalance)
{
    RunFolder run;
    bool bdf = false;
    ASSERT_NO_FATAL_FAILURE(bdf = stopped_bdf_run(run, {"--ends", "reservoir"}));
    if (!bdf) GTEST_SKIP() << "built without SUNDIALS";
    const fs::path checkpoint = out_dir(run) / "checkpoint.bin";
    const CheckpointContents contents = decoded(checkpoint);
    ASSERT_EQ(contents.record.integrals.count, 2);
    EXPECT_GT(contents.record.integrals.value[0], 0.0);
    EXPECT_NE(contents.record.integrals.value[1], 0.0);
    const struct {
        const char* name;
        std::function<void(gradbind::StepperIntegrals&)> change;
        const char* reason;
    } cases[] = {
        {"dissipated", [](gradbind::StepperIntegrals& i) { i.value[0] = std::nextafter(i.value[0], 1.0); },
         "the time integrals of its state are not those its energy balance entered at state n ="},
        {"exchanged", [](gradbind::StepperIntegrals& i) { i.value[1] = 0.0; },
         "the time integrals of its state are not those its energy balance entered"},
        {"closed ends' count", [](gradbind::StepperIntegrals& i) { i = {1, {i.value[0], 0.0}}; },
         "its state carries 1 time integrals, where the run carries 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckpointContents crafted = contents;
        c.change(crafted.record.integrals);
        write_bytes(checkpoint, encoded(crafted));
        const std::map<std::string, std::string> before = folder_state(run.dir());
        expect_refused(run.run_with({"--resume", out}), c.reason, run.dir(), before);
    }
}

// ---------------------------------------------------------------------------
// Every option value a message shows is quoted, its control bytes escaped.

TEST(OptionValues, AreQuotedInEveryMessage)
{
    RunFolder run;
    const std::string value = "a\x1b[2J\nb", shown = "\"a\\x1b[2J\\nb\"";
    for (const char* option : {"--threads", "--checkpoint-interval", "--snapshot-interval", "--integrator", "--rtol",
                               "--atol", "--max-steps", "--set"}) {
        const Result refused = run.run_with({option, value});
        EXPECT_EQ(refused.status, 2) << option;
        const std::vector<std::string> lines = e2e::split_lines(refused.error);
        ASSERT_EQ(lines.size(), 3u) << refused.error;  // the message, then the synopsis and the hint
        EXPECT_EQ(lines[0].rfind(std::string("gradbind: ") + option + " " + shown + ": ", 0), 0u) << lines[0];
    }
}

}  // namespace
