#pragma once
// The bytes of a checkpoint: values laid out one after the other in the
// byte order of the machine (a checkpoint is read back by the build that
// wrote it), the FNV-1a hash that guards them, and the file written so that
// a crash at any moment leaves either the previous file or the new one.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "output_folder.hpp"

namespace gradbind {

// FNV-1a, 64 bits, of `size` bytes, continuing from `hash`.
std::uint64_t fnv1a64(const unsigned char* bytes, std::size_t size,
                      std::uint64_t hash = 0xcbf29ce484222325ULL);

// Appends values to a buffer sized beforehand; with no buffer it only
// counts the bytes, which is how the buffer's size is found.
class ByteWriter {
public:
    ByteWriter() = default;  // counting
    explicit ByteWriter(std::vector<unsigned char>& buffer) : buffer_(&buffer) {}

    void bytes(const void* data, std::size_t size);
    template <class T>
    void value(const T& v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&v, sizeof v);
    }
    void text(const std::string& s)
    {
        value(static_cast<std::uint64_t>(s.size()));
        bytes(s.data(), s.size());
    }
    std::size_t size() const { return size_; }

private:
    std::vector<unsigned char>* buffer_ = nullptr;
    std::size_t size_ = 0;
};

// Reads the values back; a read past the end sets failed() and yields zeros.
class ByteReader {
public:
    ByteReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    bool bytes(void* out, std::size_t size);
    template <class T>
    T value()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T v{};
        bytes(&v, sizeof v);
        return v;
    }
    // A text of at most `longest` bytes (a longer one fails).
    std::string text(std::size_t longest);
    // A count of values of `each` bytes that the bytes left can hold (a
    // larger one fails and yields 0).
    std::uint64_t count(std::size_t each);
    bool failed() const { return failed_; }
    bool at_end() const { return position_ == size_; }
    std::size_t left() const { return size_ - position_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// Writes `size` bytes to the new file `temporary` of `folder` (a stale file
// of that name is removed first; a symbolic link is never followed), syncs
// it, renames it to `name` and syncs the folder. Returns 0 or the errno of
// the failure, leaving no temporary behind.
int replace_file_durably(const OutputFolder& folder, const std::string& temporary, const char* name,
                         const unsigned char* data, std::size_t size);

// An open file, closed with its holder.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();
    int get() const { return fd_; }
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// Opens the regular file `name` of `folder` for reading without waiting
// (a FIFO or a device in its place is refused, not waited on) and without
// following a symbolic link. Returns the descriptor, or -errno: -ENOENT
// when it does not exist, -EINVAL when it is not a regular file.
int open_regular_file(const OutputFolder& folder, const char* name);

// Reads `size` bytes at `offset` of the open file `fd`. Returns 0, the
// errno of the failure, or EIO when the file ends before.
int read_at(int fd, std::uint64_t offset, void* out, std::size_t size);

// The FNV-1a hash of the regular file `name` of `folder`, continuing from
// `hash`, read through a buffer of fixed size. Returns 0 or the errno of
// the failure (EINVAL when it is not a regular file).
int hash_folder_file(const OutputFolder& folder, const char* name, std::uint64_t& hash);

}  // namespace gradbind
