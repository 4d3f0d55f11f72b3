#pragma once
// The folder a run writes into: its tables, its run record and, for a new
// case, its parameter files. The folder is opened once; every file is then
// created relative to that handle, so the results go where the run began
// writing them whatever happens to the working directory or to the path.
// A default folder is the working directory (for tests and benchmarks that
// write tables on their own).

#include <string>

namespace gradbind {

class OutputFolder {
public:
    OutputFolder() = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // Opens the existing folder `path` (not a symbolic link itself); throws
    // RunError naming it when that fails.
    explicit OutputFolder(const std::string& path);

    // The handle for the *at calls, and the path for messages.
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Creates the file `name` of the folder for writing; it must not exist
    // and is never followed through a symbolic link. Returns its descriptor,
    // or -errno.
    int create_file(const std::string& name) const;
    // The same, except that an existing regular file is emptied and written
    // again (a resumed run's end-of-run tables).
    int replace_file(const std::string& name) const;

private:
    int fd_ = -100;  // AT_FDCWD
    std::string path_ = ".";
};

}  // namespace gradbind
