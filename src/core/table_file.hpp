#pragma once
// Result tables: number rendering and file creation, in one place for every
// table of the program.
//
// Line formats (every line ends with one line feed):
//   Trajectory  x or t in 25 characters with 16 decimals, a comma, the value
//               in 25 characters with 20 decimals (51 characters);
//   EndOfRun    x in 20 characters with 16 decimals, a comma, the value in 25
//               characters with 20 decimals (46 characters);
//   Free        a blank, t in a 25-character real field, " , ", the value in
//               a 25-character real field (54 characters).
// Fixed-point values are correctly rounded, carry the sign of their sign bit
// (so -0.0 prints with a minus) and become a row of asterisks when too wide
// for their field; values that are not finite print as NaN, Infinity or
// -Infinity, right-aligned.
//
// Files are created exclusively in the folder of the run's TableLog, never
// through a symbolic link: an existing file, or one that appears while the
// run goes on, is never overwritten. Any failure to create, write or
// close a table throws RunError naming the file. Every table created is
// entered in the run's TableLog, which counts its values printed as
// asterisks.

#include <cstdint>
#include <string>
#include <vector>

#include "table_log.hpp"

struct stat;

namespace gradbind {

enum class LineFormat { Trajectory, EndOfRun, Free };

// Writes `value` right-aligned in `width` characters with `decimals` digits
// after the point into out[0 .. width-1] (no terminating zero). Returns
// false when the value did not fit and the field holds asterisks.
bool render_fixed(char* out, int width, int decimals, double value);

// Writes `value` in a 25-character real field of 17 significant digits into
// out[0 .. 24]: fixed-point, right-aligned in the first 20 characters and
// followed by 5 blanks, when it is zero or 0.1 <= |value| < 1e17; otherwise
// d.ddddddddddddddddE+ddd right-aligned in the 25 characters. Every double
// fits; returns true.
bool render_free(char* out, double value);

// Longest line of any format, line feed included.
inline constexpr int max_line_length = 55;

// Writes one line of a table, line feed included, into out[0 .. length-1]
// and returns its length; adds to `too_wide` the number of its two values
// printed as asterisks.
int render_line(char* out, LineFormat format, double first, double value, int& too_wide);
int render_line(char* out, LineFormat format, double first, double value);

// The first field of a line of `format` with its separator, text[0 ..
// length-1], and whether it was too wide: for the lines of several tables
// that start alike.
struct LineStart {
    char text[max_line_length];
    int length = 0;
    int too_wide = 0;
};
LineStart line_start(LineFormat format, double first);
// render_line for the line that begins with `start`.
int render_line(char* out, const LineStart& start, LineFormat format, double value, int& too_wide);

// The length of every line of `format`, line feed included.
int line_length(LineFormat format);

class TableFile {
public:
    TableFile() = default;
    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;
    TableFile(TableFile&& other) noexcept;
    TableFile& operator=(TableFile&& other) noexcept;
    // A table still open (a run that stops on an error) is flushed and closed
    // as well as possible.
    ~TableFile();

    // Creates the file `name` in the folder of `log`; it must not exist.
    // The table is entered in `log`, which must outlive it.
    void create(const std::string& name, LineFormat format, TableLog& log);
    // Takes the existing table `name`, open for writing as `fd` (of identity
    // `status`), to go on writing after its first `length` bytes, and enters
    // it in `log` with that length and `asterisks` values printed as
    // asterisks: for a resumed run. Nothing is cut yet (see cut_back).
    void adopt(int fd, const struct stat& status, const std::string& name, LineFormat format,
               TableLog& log, std::int64_t length, std::int64_t asterisks);
    // Cuts an adopted table back to its length and goes on writing there.
    void cut_back();
    bool is_open() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }
    LineFormat format() const { return format_; }

    // Writes the whole lines buffered so far into the file.
    void write_buffered() { flush(); }

    void line(double first, double value);
    // The line that begins with `start` (of this table's format).
    void line(const LineStart& start, double value);
    void close();
    // Writes what is buffered (whole lines only) and closes the file, quietly:
    // for a run that stops.
    void abandon() noexcept;

private:
    void flush();
    // Takes the open file `fd` (of identity `status`, `length` bytes long)
    // and enters it in `log`.
    void open_in_log(int fd, TableLog& log, const struct stat& status, std::int64_t length,
                     std::int64_t asterisks);

    std::string name_;
    LineFormat format_ = LineFormat::Trajectory;
    int fd_ = -1;
    std::string buffer_;
    TableLog* log_ = nullptr;
    std::size_t entry_ = 0;  // position of this table in log_
};

}  // namespace gradbind

#include <functional>
#include <vector>

#include "field_array.hpp"

namespace gradbind {

// One profile table: its file name and the value at grid point j.
struct ProfileColumn {
    std::string file;
    std::function<double(int)> value;
};

// Creates the tables in the order given, writes one line per grid point
// j = 1 .. points to each (x(j) and the column's value) and closes them.
// When the log's stop_requested says so, the tables are not created but
// entered in its `skipped` list.
void write_profiles(LineFormat format, const RealArray& x, int points,
                    const std::vector<ProfileColumn>& columns, TableLog& log);

// Column of row `row` of a two-index table.
inline ProfileColumn row_of(const std::string& file, const RealArray& table, int row)
{
    return {file, [&table, row](int j) { return table(row, j); }};
}

}  // namespace gradbind
