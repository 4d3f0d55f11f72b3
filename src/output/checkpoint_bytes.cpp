/*
 * Serializes values to raw bytes and reads them back under bounds checks, hashes bytes, and moves
 * whole buffers to and from files through POSIX calls. The reader keeps a sticky failure flag, so
 * a caller can decode a run of values and test failed() once at the end. The file functions take
 * names relative to the folder's descriptor and report failures as errno values rather than
 * exceptions.
 */
#include "checkpoint_bytes.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gradbind {

std::uint64_t fnv1a64(const unsigned char* bytes, std::size_t size, std::uint64_t hash)
{
    // The state carries over between calls, so hashing a file in pieces gives the same result as
    // hashing it in one go; hash_folder_file relies on this.
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

void ByteWriter::bytes(const void* data, std::size_t size)
{
    if (buffer_ != nullptr) {
        // The buffer was sized by a counting pass over the same values.
        if (size_ + size > buffer_->size()) buffer_->resize(size_ + size);
        if (size > 0) std::memcpy(buffer_->data() + size_, data, size);
    }
    // Advances with or without a buffer, so a counting pass and a writing pass over the same
    // values end at the same size.
    size_ += size;
}

bool ByteReader::bytes(void* out, std::size_t size)
{
    // position_ never exceeds size_, so the subtraction cannot wrap, whereas position_ + size
    // could. With 3 bytes left, a request for 8 zeroes all 8 and leaves the position where it was.
    if (failed_ || size > size_ - position_) {
        failed_ = true;
        std::memset(out, 0, size);
        return false;
    }
    if (size > 0) std::memcpy(out, data_ + position_, size);
    position_ += size;
    return true;
}

std::string ByteReader::text(std::size_t longest)
{
    const auto length = value<std::uint64_t>();
    // The length is checked against the bytes left before the string is built, so a corrupt length
    // cannot cause a huge allocation.
    if (failed_ || length > longest || length > size_ - position_) {
        failed_ = true;
        return "";
    }
    std::string s(reinterpret_cast<const char*>(data_ + position_), length);
    position_ += length;
    return s;
}

std::uint64_t ByteReader::count(std::size_t each)
{
    const auto n = value<std::uint64_t>();
    // Dividing avoids the overflow that n * each could meet. With 20 bytes left and each = 8, a
    // count of 2 passes and 3 fails.
    if (failed_ || (each > 0 && n > (size_ - position_) / each)) {
        failed_ = true;
        return 0;
    }
    return n;
}

int replace_file_durably(const OutputFolder& folder, const std::string& temporary, const char* name,
                         const unsigned char* data, std::size_t size)
{
    const int dir = folder.fd();
    ::unlinkat(dir, temporary.c_str(), 0);  // left by a run killed while writing
    const int fd = folder.create_file(temporary);
    if (fd < 0) return -fd;
    int error = 0;
    std::size_t done = 0;
    // write may accept only part of the data, so each turn continues from done.
    while (error == 0 && done < size) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) error = written == 0 ? ENOSPC : errno;
        else done += static_cast<std::size_t>(written);
    }
    // The data must be on disk before the rename, or a crash could leave the final name pointing
    // at incomplete contents.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // Closes on the error path too, but keeps the first error.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::renameat(dir, temporary.c_str(), dir, name) != 0) error = errno;
    if (error != 0) {
        ::unlinkat(dir, temporary.c_str(), 0);
        return error;
    }
    // The rename itself reaches the disk with the folder.
    if (dir >= 0 && ::fsync(dir) != 0) return errno;
    return 0;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0) ::close(fd_);
}

int open_regular_file(const OutputFolder& folder, const char* name)
{
    const int fd = ::openat(folder.fd(), name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -errno;
    struct stat status {};
    // Checks the descriptor rather than the name, so the answer concerns the very file that was
    // opened.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    return fd;
}

int read_at(int fd, std::uint64_t offset, void* out, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < size) {
        // pread leaves the descriptor's own file offset untouched.
        const ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return EIO;
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

int hash_folder_file(const OutputFolder& folder, const char* name, std::uint64_t& hash)
{
    const int fd = open_regular_file(folder, name);
    if (fd < 0) return -fd;
    const FileDescriptor file(fd);
    unsigned char buffer[4096];  // parameter files are small
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        // Updated block by block, so after a read error the caller's hash already includes the
        // blocks read before it.
        hash = fnv1a64(buffer, static_cast<std::size_t>(got), hash);
    }
}

}  // namespace gradbind
