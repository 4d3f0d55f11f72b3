/*
 * Adds up the asterisks of the tables and keeps a queue of table lengths, one entry per state that
 * gave new rows. state_done appends to the queue and drops old entries from its front as the
 * tables reach the disk. After a failed write, cut_to_last_whole_state searches the queue from its
 * newest entry and truncates the files to the lengths found there.
 */
#include "table_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gradbind {

std::int64_t TableLog::asterisk_values() const
{
    std::int64_t total = 0;
    for (const Entry& entry : tables) total += entry.asterisk_values;
    return total;
}

std::vector<std::string> TableLog::asterisk_tables() const
{
    std::vector<std::string> names;
    for (const Entry& entry : tables) {
        if (entry.asterisk_values > 0) names.push_back(entry.name);
    }
    return names;
}

// Compares only the tables that existed at the boundary: a table entered later has no length in
// it. Position t must mean the same table in both lists, so entries may be appended to `tables`
// but not reordered.
bool TableLog::on_disk(const Boundary& boundary) const
{
    for (std::size_t t = 0; t < boundary.bytes.size(); ++t) {
        if (tables[t].on_disk < boundary.bytes[t]) return false;
    }
    return true;
}

void TableLog::state_done(int n)
{
    // An empty queue makes this true at once, which keeps the loop below from calling back() on
    // it.
    bool changed = boundaries_.empty() || boundaries_.back().bytes.size() != tables.size();
    for (std::size_t t = 0; !changed && t < tables.size(); ++t) {
        changed = boundaries_.back().bytes[t] != tables[t].bytes;
    }
    if (!changed) {
        // No table grew, so the last boundary also serves state n: if states 5 and 6 end at the
        // same lengths, one entry remains, with state 6.
        boundaries_.back().state = n;
        return;
    }
    Boundary boundary;
    boundary.state = n;
    boundary.bytes.reserve(tables.size());
    for (const Entry& entry : tables) boundary.bytes.push_back(entry.bytes);
    boundaries_.push_back(std::move(boundary));
    while (boundaries_.size() >= 2 && on_disk(boundaries_[1])) boundaries_.pop_front();
}

void TableLog::resume_at(int n)
{
    boundaries_.clear();
    state_done(n);
}

void TableLog::cut(std::size_t t, std::int64_t length) const noexcept
{
    const Entry& entry = tables[t];
    const int folder_fd = folder != nullptr ? folder->fd() : AT_FDCWD;
    const int fd = ::openat(folder_fd, entry.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    // The name may now lead to another file, so device and inode must match the entry. The size
    // test keeps ftruncate from lengthening a shorter file with zeros.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_dev == entry.device &&
        status.st_ino == entry.inode && status.st_size > length) {
        static_cast<void>(::ftruncate(fd, length));
    }
    ::close(fd);
}

int TableLog::cut_to_last_whole_state(std::vector<std::string>& emptied) noexcept
{
    // The newest boundary that every table holds; none when even the first
    // state's rows did not reach the disk.
    const Boundary* held = nullptr;
    for (auto b = boundaries_.rbegin(); b != boundaries_.rend() && held == nullptr; ++b) {
        if (on_disk(*b)) held = &*b;
    }
    for (std::size_t t = 0; t < tables.size(); ++t) {
        // A position past the boundary's lengths is a table begun after that state.
        if (held != nullptr && t < held->bytes.size()) {
            cut(t, held->bytes[t]);
        } else if (!tables[t].complete || held == nullptr) {
            cut(t, 0);
            if (tables[t].bytes > 0) emptied.push_back(tables[t].name);
        }
    }
    return held != nullptr ? held->state : 0;
}

}  // namespace gradbind
