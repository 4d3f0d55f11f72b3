#pragma once
// Reader of the parameter files. A file is read as a fixed sequence of read
// operations; each operation has a list of items (scalars or whole arrays) and
// follows the rules the parameter files are written to:
//   - an operation starts on the next line not yet consumed, takes values
//     separated by blanks, commas or line ends, runs on over as many lines as
//     it needs, and discards the rest of the line on which it got its last
//     value; blank lines are skipped everywhere;
//   - arrays take their elements in storage order (first index fastest);
//   - integers are digits with an optional sign and must fit in 32 bits;
//     reals may use e, E, d or D exponents;
//   - r*v stands for r copies of v and r* for r null values, a slash ends the
//     operation, and a comma with no value before it is a null value; a null
//     value leaves its item unchanged;
//   - a label is an operation whose only item is one character: it consumes
//     the next non-blank line, or, when that line begins with a quote or an
//     apostrophe, the quoted text up to its closing quote, however many lines
//     it spans.
// Every failure throws RunError with the file name, the line number and the
// item being read; an offending token is quoted with non-printable bytes
// escaped and a long one shortened. A value that is not of its kind also
// says how many label lines its line of values follows, since a label line
// added or left out shifts every value after it. Numbers that the end of an
// operation discards from its last line (more values than the operation
// reads, not after a slash) are kept as notes, one per line: the rest of a
// line may be a comment, so they are not refused. The reader keeps the text of the file
// and a few words per item of the operation in progress, whatever the number
// of lines, the length of the arrays or the repeat counts.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "field_array.hpp"

namespace gradbind {

class ListReader {
public:
    // `name` is used in messages; `text` is the whole content of the file.
    ListReader(std::string name, std::string text);

    // Reads the file `name` from the working directory (or from `directory`).
    // Anything but a regular file (a directory, a FIFO, a device) is refused,
    // and so is one larger than max_file_bytes.
    static ListReader from_file(const std::string& directory, const std::string& name);
    static constexpr std::size_t max_file_bytes = std::size_t{64} << 20;

    // One read operation with the single character item `junk`.
    void label(char& junk);

    // One read operation; items are added in order and read by run().
    class Operation {
    public:
        Operation& add(const std::string& name, int& target);
        Operation& add(const std::string& name, double& target);
        Operation& add(const std::string& name, IntArray& target);
        Operation& add(const std::string& name, RealArray& target);
        void run();

    private:
        friend class ListReader;
        explicit Operation(ListReader& reader) : reader_(reader) {}

        // A scalar, or a whole array whose elements are filled in storage order.
        struct Item {
            std::string name;
            int* integer = nullptr;   // the scalar or the first element
            double* real = nullptr;
            std::size_t count = 1;    // elements
            bool array = false;
            std::size_t extent1 = 0;  // shape of the array, for naming an element
            std::size_t extent2 = 0;
        };
        // Name of element `element` (0-based) of item `item`.
        std::string element_name(std::size_t item, std::size_t element) const;
        template <class T>
        void add_array(const std::string& name, Array<T>& target);

        ListReader& reader_;
        std::vector<Item> items_;
    };
    Operation operation() { return Operation(*this); }

    const std::string& name() const { return name_; }
    // "FILE: line N: ..." for each line whose trailing numbers were not read.
    const std::vector<std::string>& notes() const { return notes_; }

private:
    struct Token {
        enum Kind { Value, Comma, Slash } kind;
        std::string_view text;
    };
    // Next token of the operation in progress, moving on over line ends and
    // blank lines; false at the end of the file.
    bool next_token(Token& token);
    // Starts an operation on the next line not yet consumed.
    void begin_operation();
    // Ends the operation: the rest of the current line is discarded; with
    // `last_read` (the item read last) a note names the numbers it holds.
    void end_operation(const std::string* last_read = nullptr);
    // Notes the numbers at the start of the rest of the current line.
    void note_discarded_numbers(const std::string& last_read);
    // How many label lines the operation in progress follows, for a message
    // (empty when it follows none).
    std::string label_layout() const;
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void fail_at_end(const std::string& item) const;
    std::size_t current_line_number() const { return line_number_ + 1; }

    // The line that starts at `start`; false at the end of the text.
    bool has_line(std::size_t start) const { return start < text_.size(); }
    std::string_view line_at(std::size_t start) const;
    // Moves the current line to the one after it.
    void advance_line();

    std::string name_;
    std::string text_;
    std::size_t next_line_start_ = 0;   // first line not yet consumed: its offset
    std::size_t next_line_number_ = 0;  //   and its number (0-based)
    std::size_t line_start_ = 0;        // line of the operation in progress
    std::size_t line_number_ = 0;
    std::size_t pos_ = 0;               // position in that line
    bool in_line_ = false;              // a line of the operation is being scanned
    int labels_before_ = 0;             // label lines since the last operation
    std::vector<std::string> notes_;
};

// Parsing of single values, as the reader applies them; false when `text` is
// not a value of that kind. parse_int also fails outside the 32-bit range and
// parse_real for magnitudes beyond the range of a double.
bool parse_int(std::string_view text, int& value);
enum class IntParse { Ok, NotInteger, OutOfRange };
IntParse parse_int_checked(std::string_view text, int& value);
bool parse_real(std::string_view text, double& value);

}  // namespace gradbind
