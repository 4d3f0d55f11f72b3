#pragma once
// Support for end-to-end tests: a fresh temporary folder, the parameter
// files of a case (case_files.hpp) written there, a run of the real
// gradbind binary in that folder, and reading back the tables it writes.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_files.hpp"
#include "table_catalogue.hpp"
#include "temp_folder.hpp"

namespace e2e {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

using test_case::Settings;
using test_case::numerical_text;
using test_case::reaction_text;
using test_case::species_text;
using test_case::strong_binding;
using test_case::strong_binding_after_mixing;
using test_case::switches_text;

// The run record, written by every run whose checks have passed.
inline constexpr const char* run_record = "run.json";

inline std::set<std::string> with_run_record(std::set<std::string> names)
{
    names.insert(run_record);
    return names;
}

struct Result {
    int status = -1;     // exit status, or -1 when the program did not exit normally
    std::string error;   // what it wrote on standard error
    std::string output;  // what it wrote on standard output
};

// A fresh temporary folder, removed with everything in it at the end of the test.
class RunFolder {
public:
    RunFolder() : folder_(false, "gradbind-e2e"), dir_(folder_.dir()) {}
    ~RunFolder()
    {
        std::error_code ignored;
        fs::remove(stderr_path(), ignored);
        fs::remove(stdout_path(), ignored);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const fs::path& dir() const { return dir_; }

    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    void write_inputs(const Settings& s) const
    {
        write("input_species.txt", species_text(s));
        write("input_numerical.txt", numerical_text(s));
        write("input_reaction.txt", reaction_text(s));
        write("input_dataTools.txt", switches_text(s));
    }
    void copy_inputs_from(const fs::path& folder) const
    {
        for (const char* name : {"input_species.txt", "input_numerical.txt", "input_reaction.txt",
                                 "input_dataTools.txt"}) {
            fs::copy_file(folder / name, dir_ / name);
        }
    }

    // Runs gradbind in the folder; `prefix` is put before the command in the
    // shell (for instance "ulimit -f 1;").
    Result run(const std::string& prefix = "") const { return run_with({}, prefix); }

    // Runs gradbind in the folder with these arguments.
    Result run_with(const std::vector<std::string>& arguments, const std::string& prefix = "") const
    {
        std::string command = "cd '" + dir_.string() + "' && " + prefix + " '" + GRADBIND_EXE + "'";
        for (const std::string& argument : arguments) command += " '" + argument + "'";
        command += " 2> '" + stderr_path().string() + "' > '" + stdout_path().string() + "'";
        const int raw = std::system(command.c_str());
        Result result;
        if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
        result.error = read_text(stderr_path());
        result.output = read_text(stdout_path());
        return result;
    }

    // Starts gradbind in the folder, with `arguments`, without waiting for
    // it; standard error goes to the file that finish() reads.
    pid_t start(const std::vector<std::string>& arguments = {}) const
    {
        std::vector<char*> argv{const_cast<char*>(GRADBIND_EXE)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int err = ::open(stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || ::dup2(err, 2) < 0 || ::chdir(dir_.c_str()) != 0) ::_exit(127);
            ::execv(GRADBIND_EXE, argv.data());
            ::_exit(127);
        }
        if (pid < 0) throw std::runtime_error("fork failed");
        return pid;
    }
    // Waits for a started run (killing it after `limit`) and collects its result.
    Result finish(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        int raw = 0;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (::waitpid(pid, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &raw, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Result result;
        if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
        result.error = read_text(stderr_path());
        return result;
    }

    bool exists(const std::string& name) const { return fs::exists(dir_ / name); }
    // Waits (at most `limit`) until a started run has created the file `name`.
    void wait_for(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(30)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exists(name) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::string text(const std::string& name) const { return read_text(dir_ / name); }
    std::vector<std::string> lines(const std::string& name) const { return split_lines(text(name)); }

    // Names of the files in the folder other than the four parameter files.
    std::set<std::string> result_files() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("input_", 0) != 0) names.insert(name);
        }
        return names;
    }
    // The result tables: the result files without the run record.
    std::set<std::string> table_files() const
    {
        std::set<std::string> names = result_files();
        names.erase(run_record);
        return names;
    }

private:
    fs::path stderr_path() const { return dir_.string() + ".stderr"; }
    fs::path stdout_path() const { return dir_.string() + ".stdout"; }
    test_support::TempFolder folder_;
    fs::path dir_;
};

// Whether gradbind says that it was built without `library` ("SUNDIALS",
// "netCDF-C") when a short run is given `arguments` that need it: the one
// reason to skip a test of those options. Any other refusal is left to
// fail the test.
inline bool built_without(const std::vector<std::string>& arguments, const std::string& library)
{
    RunFolder run;
    run.write_inputs(Settings{});
    std::vector<std::string> short_run = arguments;
    short_run.insert(short_run.end(), {"--set", "tf=0"});
    return run.run_with(short_run).error.find("built without " + library) != std::string::npos;
}

// The shape of a line of a table, as its line format is described: the
// first column (t or x) and the value, each right-aligned in a field of
// fixed width, and where the comma between them stands.
struct LineShape {
    std::size_t width;  // line feed not counted
    std::size_t comma;  // index of the comma
};

// Trajectory format: 25 characters, a comma, 25. End-of-run format: 20, a
// comma, 25. Free format: a blank, 25, " , ", 25.
inline constexpr LineShape trajectory_line{25 + 1 + 25, 25};
inline constexpr LineShape end_of_run_line{20 + 1 + 25, 20};
inline constexpr LineShape free_line{1 + 25 + 3 + 25, 1 + 25 + 1};

// Whether a started process has ended (without reaping it).
inline bool ended(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// The states whose rows the tables of a run with ts_out = 1 hold on disk:
// the lines of P_mass.txt (with a series interval a line is a later state,
// never an earlier one).
inline long states_on_disk(const RunFolder& run)
{
    std::error_code missing;
    const auto bytes = fs::file_size(run.dir() / "P_mass.txt", missing);
    return missing ? 0 : static_cast<long>(bytes / (free_line.width + 1));
}

// Holds a started run (SIGSTOP) as soon as its tables hold at least
// `states` states on disk, so that it cannot end before what the test does
// next; false when it ended first (or a minute passed). SIGCONT lets it go
// on, SIGKILL ends it held.
inline bool hold_at(const RunFolder& run, pid_t pid, long states)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (states_on_disk(run) < states) {
        if (ended(pid) || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return ::kill(pid, SIGSTOP) == 0 && !ended(pid);
}

// The line shape of each table by its name, kept here apart from the
// program's catalogue so that a table given the wrong format fails: the
// free format is that of the amounts and the shift; the trajectory format
// that of the final concentrations and of the energy, potential and dual
// potential tables (series and last-state profiles); the end-of-run format
// that of the flux, force, gradient, binding-polynomial, mole-fraction and
// binding-ratio profiles. A table in none of the lists has width 0.
inline LineShape line_shape(const std::string& table)
{
    static const std::set<std::string> free = {"P_mass.txt", "L_mass.txt", "Pt_chemoShift.txt"};
    static const std::set<std::string> trajectory = {
        "P.txt", "L.txt", "PL.txt", "Pt.txt", "Lt.txt", "PL2.txt",
        "Dual_D.txt", "Dual_R.txt", "Dual_tot.txt", "dualD_xpos.txt", "dualR_xpos.txt",
        "transPotl_P.txt", "transPotl_L.txt", "transPotl_PL.txt",
        "chemPotl_P.txt", "chemPotl_L.txt", "chemPotl_PL.txt",
        "totalPotl_P.txt", "totalPotl_L.txt", "totalPotl_PL.txt",
        "E_Tr.txt", "E_Ch.txt", "Helmholtz.txt",
        "Diss_D.txt", "Diss_R.txt", "Diss_tot.txt", "deltaE_D.txt", "deltaE_R.txt", "deltaE_tot.txt"};
    static const std::set<std::string> end_of_run = {
        "Pt_dForce.txt", "Lt_dForce.txt", "P_dForce.txt", "L_dForce.txt", "PL_dForce.txt",
        "Pt_grad.txt", "Lt_grad.txt", "P_grad.txt", "L_grad.txt", "PL_grad.txt",
        "Pt_bindforce.txt", "Lt_bindforce.txt", "P_poly.txt", "L_poly.txt",
        "P_polyGrad.txt", "L_polyGrad.txt",
        "Pt_flux.txt", "Lt_flux.txt", "P_flux.txt", "L_flux.txt", "PL_flux.txt",
        "Pt_flux2.txt", "Lt_flux2.txt", "P_flux2.txt", "L_flux2.txt", "PL_flux2.txt",
        "Pt_fluxBind.txt", "Lt_fluxBind.txt", "DPb.txt", "DLb.txt",
        "P_mol.txt", "L_mol.txt", "QK_ratio.txt"};
    if (free.count(table) > 0) return free_line;
    if (trajectory.count(table) > 0) return trajectory_line;
    if (end_of_run.count(table) > 0) return end_of_run_line;
    return {0, 0};
}

// One result table: its name, the length of its lines (line feed not
// counted) and where their comma stands, and whether it is a time series
// (one line per output time) or a profile (one line per grid point).
struct Table {
    std::string name;
    std::size_t width;
    std::size_t comma;
    bool series;
};

// Every result table of the program's catalogue that a run with `nrxn`
// reactions can write, in the order in which a run with every switch on
// creates them: the time series and last-step profiles at time zero, then
// the end-of-run profiles.
inline std::vector<Table> catalogue(int nrxn)
{
    std::vector<Table> tables;
    for (const gradbind::TableEntry& table : gradbind::table_catalogue) {
        if (table.two_reactions && nrxn != 2) continue;
        const LineShape shape = line_shape(table.file);
        tables.push_back({table.file, shape.width, shape.comma, table.kind == gradbind::TableKind::Series});
    }
    return tables;
}

// The tables of the catalogue that a run with `nrxn` reactions and exactly
// the switches `on` writes.
inline std::set<std::string> tables_written(int nrxn, const std::set<gradbind::Switch>& on)
{
    const auto is_on = [&on](gradbind::Switch s) { return s == gradbind::Switch::none || on.count(s) > 0; };
    std::set<std::string> names;
    for (const gradbind::TableEntry& table : gradbind::table_catalogue) {
        if (is_on(table.gate) && is_on(table.also) && (!table.two_reactions || nrxn == 2)) {
            names.insert(table.file);
        }
    }
    return names;
}

inline std::set<std::string> names_of(const std::vector<Table>& tables)
{
    std::set<std::string> names;
    for (const Table& table : tables) names.insert(table.name);
    return names;
}

// Column 0 (x or t) or column 1 (the value) of a table line; not-a-number
// when the field does not hold a number (asterisks, for instance).
inline double column(const std::string& line, int which)
{
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) return std::nan("");
    const std::string field = which == 0 ? line.substr(0, comma) : line.substr(comma + 1);
    const char* begin = field.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin) return std::nan("");
    for (; *end != '\0'; ++end) {
        if (*end != ' ') return std::nan("");
    }
    return value;
}

inline std::vector<double> column_of(const std::vector<std::string>& lines, int which)
{
    std::vector<double> values;
    for (const std::string& line : lines) values.push_back(column(line, which));
    return values;
}

// The numbers of the array `key` of the object `within` in the run record.
inline std::vector<double> record_array(const std::string& record, const std::string& within, const std::string& key)
{
    std::vector<double> values;
    const std::size_t from = record.find("\"" + within + "\": {");
    if (from == std::string::npos) return values;
    std::smatch match;
    const std::string rest = record.substr(from);
    if (!std::regex_search(rest, match, std::regex("\"" + key + "\": \\[([^\\]]*)\\]"))) return values;
    const std::string list = match[1].str();
    const std::regex number("[-+0-9.eE]+");
    for (std::sregex_iterator m(list.begin(), list.end(), number), end; m != end; ++m) {
        values.push_back(std::stod(m->str()));
    }
    return values;
}

// Number of lines of a text (line feeds, plus a last line without one).
inline std::size_t line_count(const std::string& text)
{
    return split_lines(text).size();
}

}  // namespace e2e
