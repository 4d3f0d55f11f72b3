#pragma once
// The tables of a run in their order of creation: how many values of each
// printed as asterisks, how far each is written, and the state boundaries
// of the rows, so that a run whose writing fails can bring every table back
// to the last state they all hold whole.

#include <cstdint>
#include <deque>
#include <string>
#include <sys/types.h>
#include <vector>

#include "output_folder.hpp"

namespace gradbind {

class DatasetSink;

struct TableLog {
    struct Entry {
        std::string name;
        std::int64_t asterisk_values = 0;
        std::int64_t bytes = 0;    // of the lines given to the table
        std::int64_t on_disk = 0;  // of those, written to the file
        bool complete = false;     // closed with every line written
        dev_t device = 0;          // identity of the file created
        ino_t inode = 0;
    };
    std::vector<Entry> tables;
    // Where the tables are created; null for the working directory.
    const OutputFolder* folder = nullptr;
    // Where every value of the tables goes as well (run.nc), or null.
    DatasetSink* dataset = nullptr;
    // Asked before each group of end-of-run tables: true when the run is to
    // stop, and the group is then not written.
    bool (*stop_requested)() = nullptr;
    // A resumed run writes its end-of-run tables over those an earlier,
    // interrupted part of the run may have left.
    bool replace_existing = false;
    // End-of-run tables left unwritten because the run was stopping.
    std::vector<std::string> skipped;

    std::int64_t asterisk_values() const;
    // Names of the tables holding asterisks, in their order of creation.
    std::vector<std::string> asterisk_tables() const;

    // The rows of state n are given to every table that has one.
    void state_done(int n);

    // The tables reopened by a resumed run hold every state up to n.
    void resume_at(int n);

    // After a failed write, with every table closed: cuts each table that
    // holds rows of the states back to the end of the last state that all of
    // them hold on disk, and empties the tables begun after the last state
    // that were not finished. Returns that state (0 when none) and adds the
    // names of the emptied tables to `emptied`.
    int cut_to_last_whole_state(std::vector<std::string>& emptied) noexcept;

private:
    // The bytes of every table after the rows of the states up to `state`
    // (the last state of a run of states that gave no new rows).
    struct Boundary {
        int state = 0;
        std::vector<std::int64_t> bytes;
    };
    bool on_disk(const Boundary& boundary) const;
    // Cuts table `t` to `length` bytes, if it is still the file created.
    void cut(std::size_t t, std::int64_t length) const noexcept;

    // From the last boundary that every table holds on disk onwards.
    std::deque<Boundary> boundaries_;
};

}  // namespace gradbind
