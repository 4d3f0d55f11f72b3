/*
 * Takes the end of a finished run as the start of a new one. read_initial_state first checks the
 * run record and takes the grid from it, because the l + 1 points found there are what the
 * profiles are then measured against. The two profiles of totals come from run.nc when that is a
 * regular file and netCDF is available, otherwise from the text tables. check_initial_grid belongs
 * before set_initial_totals, which copies by the length of the profiles read and does not look at
 * the size of the state.
 */
#include "initial_state.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "json_reader.hpp"
#include "quoted_token.hpp"
#include "run_error.hpp"
#include "run_netcdf.hpp"

namespace gradbind {

namespace {

namespace fs = std::filesystem;

constexpr const char* printed_tables = "Pt.txt and Lt.txt";

std::string shortest(double value)
{
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

[[noreturn]] void refuse(const std::string& folder, const std::string& reason)
{
    throw RunError("--initial-state " + quoted_token(folder) + ": " + reason);
}

// The whole of the regular file `path`; ENOENT when it is missing, EINVAL
// when it is not a regular file (a FIFO is never waited on).
int read_regular(const std::string& path, std::string& text)
{
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the file type
    // check below can turn it down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    text.clear();
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Saved before the close below, which may overwrite errno.
        if (got < 0) error = errno;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return error;
}

bool is_regular(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

const JsonValue* number_at(const JsonValue* object, const char* key)
{
    const JsonValue* value = object != nullptr ? object->find(key) : nullptr;
    return value != nullptr && value->is(JsonValue::Kind::number) ? value : nullptr;
}

// The facts of the earlier run from its record: complete, its grid and the
// time of its last state.
void read_record(const std::string& folder, InitialState& initial)
{
    std::string text;
    const int error = read_regular(folder + "/run.json", text);
    if (error == ENOENT) refuse(folder, "holds no run (no run.json)");
    if (error != 0) refuse(folder, std::string("its run.json cannot be read: ") + std::strerror(error));
    JsonValue record;
    const JsonValue* status = nullptr;
    const JsonValue* parameters = nullptr;
    if (parse_json(text, record) && record.is(JsonValue::Kind::object)) {
        status = record.find("status");
        parameters = record.find("parameters");
    }
    const JsonValue* l = number_at(parameters, "l");
    const JsonValue* width = number_at(parameters, "width");
    const JsonValue* dt = number_at(&record, "dt");
    const JsonValue* state = number_at(&record, "state");
    // Text that does not parse leaves status null and ends here too. The bound on l keeps l + 1
    // within an int, and the floor test refuses an l such as 100.5, which the cast below would
    // silently cut to 100.
    if (status == nullptr || !status->is(JsonValue::Kind::string) || l == nullptr || width == nullptr ||
        dt == nullptr || !(l->number >= 2.0 && l->number < 2147483647.0 && l->number == std::floor(l->number))) {
        refuse(folder, "its run.json is not the record of a gradbind run");
    }
    if (status->text != "complete") {
        refuse(folder, "its run did not complete (status " + status->text +
                           "); resume it first (--resume), or start from a complete run");
    }
    if (state == nullptr || !(state->number >= 1.0)) {
        refuse(folder, "its run.json names no last state");
    }
    initial.l = static_cast<int>(l->number);
    initial.width = width->number;
    // State 1 is time zero, so state n lies at (n - 1) dt: dt = 0.5 and last state 5 give t = 2.
    initial.t = dt->number * (state->number - 1.0);
}

// The values of a final profile table of `points` lines, as printed.
std::vector<double> read_printed(const std::string& folder, const char* table, int points)
{
    std::string text;
    const int error = read_regular(folder + "/" + table, text);
    if (error == ENOENT) {
        refuse(folder, std::string("its run left neither run.nc nor ") + table +
                           " (the final totals need the switch finalconc)");
    }
    if (error != 0) refuse(folder, std::string(table) + " cannot be read: " + std::strerror(error));
    std::vector<double> values;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // The value is what follows the first comma, and the column before it is dropped unread:
        // "0.1,2.5" gives 2.5. A line without a comma, an empty one included, yields an empty
        // field and is refused.
        const std::size_t comma = line.find(',');
        const std::string field = comma == std::string::npos ? "" : line.substr(comma + 1);
        char* stop = nullptr;
        const double value = std::strtod(field.c_str(), &stop);
        // strtod must use up the whole field: asterisks stop it at the first character, a second
        // comma or trailing blank before the end. It accepts "inf" and "nan", hence the separate
        // test for finite values.
        if (field.empty() || stop == field.c_str() || *stop != '\0' || !std::isfinite(value)) {
            refuse(folder, std::string(table) + " line " + std::to_string(values.size() + 1) +
                               ": not a finite value (a value printed as asterisks cannot be read back)");
        }
        values.push_back(value);
    }
    if (values.size() != static_cast<std::size_t>(points)) {
        refuse(folder, std::string(table) + " has " + std::to_string(values.size()) + " lines, its grid " +
                           std::to_string(points) + " points");
    }
    return values;
}

}  // namespace

InitialState read_initial_state(const std::string& folder)
{
    std::error_code failure;
    if (!fs::is_directory(folder, failure)) {
        refuse(folder, fs::exists(folder, failure) ? "is not a folder" : "no such folder");
    }
    InitialState initial;
    const fs::path absolute = fs::weakly_canonical(fs::absolute(folder), failure);
    initial.run_dir = failure ? fs::absolute(folder).lexically_normal().string() : absolute.string();
    read_record(folder, initial);
    const int points = initial.l + 1;
    const std::string dataset = folder + "/run.nc";
    // Only a missing run.nc or a build without netCDF leads to the printed tables. A run.nc that
    // is there but cannot be read stops the run, so that precision is not lost unnoticed.
    if (is_regular(dataset) && netcdf_available()) {
        try {
            const auto profiles = read_dataset_profiles(load_netcdf(), dataset, {"Pt", "Lt"}, points);
            initial.total_p = profiles[0];
            initial.total_l = profiles[1];
        } catch (const RunError& error) {
            refuse(folder, std::string("cannot read its final state: ") + error.what());
        }
        initial.read_from = "run.nc";
        return initial;
    }
    initial.total_p = read_printed(folder, "Pt.txt", points);
    initial.total_l = read_printed(folder, "Lt.txt", points);
    initial.read_from = printed_tables;
    return initial;
}

void check_initial_grid(const InitialState& initial, const Input& in)
{
    // The widths are compared exactly, without a tolerance, since the profiles are copied point by
    // point and not interpolated.
    if (initial.l == in.l && initial.width == in.width) return;
    throw RunError("--initial-state " + quoted_token(initial.run_dir) + ": its run has the grid l = " +
                       std::to_string(initial.l) + ", width = " + shortest(initial.width) +
                       ", this run has l = " + std::to_string(in.l) + ", width = " + shortest(in.width) +
                       "; a run starts only from a run of the same grid",
                   StopKind::Failure, 2);
}

void set_initial_totals(const InitialState& initial, State& state)
{
    // The state counts its points from 1 and the vectors from 0; row 1 of the totals is P and row
    // 2 is L. The species are left untouched here.
    for (std::size_t j = 1; j <= initial.total_p.size(); ++j) {
        state.totals(1, static_cast<std::int64_t>(j)) = initial.total_p[j - 1];
        state.totals(2, static_cast<std::int64_t>(j)) = initial.total_l[j - 1];
    }
}

std::string initial_state_note(const InitialState& initial)
{
    if (!initial.given() || initial.read_from == "run.nc") return "";
    return "gradbind: note: the initial state is read from " + std::string(printed_tables) + " of " +
           quoted_token(initial.run_dir) +
           " as printed, to 16 decimals; from a run.nc it is read at full precision\n";
}

}  // namespace gradbind
