/*
 * Holds one directory descriptor and creates files relative to it, handing each new descriptor to
 * the caller, since nothing here closes them.
 */
#include "output_folder.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "quoted_token.hpp"
#include "run_error.hpp"

namespace gradbind {

static_assert(AT_FDCWD == -100, "the default folder is the working directory");

OutputFolder::OutputFolder(const std::string& path) : path_(path)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        // Saved at once, because building the message may overwrite errno.
        const int error = errno;
        fd_ = AT_FDCWD;
        throw RunError(quoted_token(path) + ": cannot open the output folder: " + std::strerror(error));
    }
}

OutputFolder::~OutputFolder()
{
    // AT_FDCWD is negative, so a default folder closes nothing.
    if (fd_ >= 0) ::close(fd_);
}

int OutputFolder::create_file(const std::string& name) const
{
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // errno values are positive, so a failure stays distinct from a descriptor: an existing name
    // gives -EEXIST, which TableFile::create tests for.
    return fd >= 0 ? fd : -errno;
}

int OutputFolder::replace_file(const std::string& name) const
{
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd >= 0 ? fd : -errno;
}

}  // namespace gradbind
