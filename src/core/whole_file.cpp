/*
 * Writes a text to a descriptor in full, or creates a file for it and removes that file again on
 * failure.
 */
#include "whole_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace gradbind {

int write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        // A signal that interrupts the call before any byte is written is no failure.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written == 0 ? ENOSPC : errno;
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

int write_whole_file(const OutputFolder& folder, const std::string& name, const std::string& text)
{
    const int fd = folder.create_file(name);
    if (fd < 0) return -fd;
    int error = write_all(fd, text);
    // A write error takes precedence over the close error.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) ::unlinkat(folder.fd(), name.c_str(), 0);
    return error;
}

}  // namespace gradbind
