#pragma once
// The lock of an output folder: one process at a time writes into it, a
// run or a resume, for as long as it runs. It is an flock on the file
// "run.lock" of the folder, which the kernel releases when the process
// ends however it ends, so a process that died never blocks a later one.
// The holder removes the file when it lets go; one that was killed leaves
// it, and the next holder takes it over.

#include "output_folder.hpp"

namespace gradbind {

inline constexpr const char* folder_lock_name = "run.lock";

class FolderLock {
public:
    // Tries to take the lock of `folder` without waiting. On a file system
    // without locks the folder is taken as it is.
    explicit FolderLock(const OutputFolder& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // 0 when taken; EWOULDBLOCK when another process holds it; otherwise the
    // errno of the failure to create or open the lock file (EACCES or EROFS
    // in a folder this process may not write into, EINVAL when something
    // else than a regular file has its name).
    int error() const { return error_; }

private:
    const OutputFolder& folder_;
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace gradbind
