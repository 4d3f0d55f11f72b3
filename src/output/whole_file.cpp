/*
 * Writes a string to a file through plain system calls and hands back an errno instead of
 * throwing.
 */
#include "whole_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace gradbind {

int write_whole_file(const std::string& path, const std::string& text, bool exclusive)
{
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return errno;
    int error = 0;
    std::size_t done = 0;
    while (done < text.size() && error == 0) {
        // A write may take fewer bytes than asked, so done advances by what was accepted and the
        // loop sends the rest.
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = written == 0 ? ENOSPC : errno;
        } else {
            done += static_cast<std::size_t>(written);
        }
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace gradbind
