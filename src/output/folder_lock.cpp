#include "folder_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gradbind {

namespace {

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock file of the folder is still the one open as `fd`.
bool still_named(int folder, int fd)
{
    struct stat open_file {}, named {};
    return ::fstat(fd, &open_file) == 0 &&
           ::fstatat(folder, folder_lock_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(open_file, named);
}

}  // namespace

FolderLock::FolderLock(const OutputFolder& folder) : folder_(folder)
{
    // A holder removes the file as it lets go: a lock taken on a file that
    // was removed meanwhile is taken again on the new one.
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int fd = ::openat(folder.fd(), folder_lock_name,
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
        if (fd < 0) {
            error_ = errno == ELOOP || errno == EISDIR || errno == ENXIO ? EINVAL : errno;
            return;
        }
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            error_ = EINVAL;
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK || error == EINTR) {
                ::close(fd);
                error_ = EWOULDBLOCK;
                return;
            }
            // A file system without locks (ENOLCK, EOPNOTSUPP): nothing to hold.
            fd_ = fd;
            return;
        }
        if (still_named(folder.fd(), fd)) {
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
    error_ = EWOULDBLOCK;
}

FolderLock::~FolderLock()
{
    if (fd_ < 0) return;
    if (still_named(folder_.fd(), fd_)) ::unlinkat(folder_.fd(), folder_lock_name, 0);
    ::close(fd_);
}

}  // namespace gradbind
