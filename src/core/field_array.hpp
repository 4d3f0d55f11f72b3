#pragma once
// The one array type of the program: up to three indices, each running from 1,
// the first index varying fastest in memory, so that code reads like the
// formulas (conccq(1, j), chi(c, s, j)) and a whole array read from a file
// fills in the same order as the values are listed.
//
// Storage comes zero-filled from calloc, which leaves untouched pages to the
// kernel; a size that overflows the index arithmetic or exceeds the memory
// the run may use stops the run with a message naming the array instead of
// crashing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "run_error.hpp"

namespace gradbind {

// Physical memory of the machine in bytes (0 when unknown).
inline std::uint64_t physical_memory_bytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// Memory a run may use: the physical memory, or the address-space limit of
// the process (RLIMIT_AS) when that is smaller; 0 bytes when neither is known.
struct MemoryLimit {
    std::uint64_t bytes = 0;
    bool address_space = false;  // the limit is RLIMIT_AS
};
inline MemoryLimit memory_limit()
{
    MemoryLimit limit{physical_memory_bytes(), false};
    struct rlimit address_space {};
    if (::getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
        const auto cap = static_cast<std::uint64_t>(address_space.rlim_cur);
        if (limit.bytes == 0 || cap < limit.bytes) limit = {cap, true};
    }
    return limit;
}

// Element count of an array with the given extents; negative extents count as
// empty, as an allocation with an upper bound below its lower bound is empty.
// Returns false when the count or its size in bytes does not fit in 64 bits.
inline bool element_count(std::int64_t n1, std::int64_t n2, std::int64_t n3,
                          std::size_t element_size, std::uint64_t& count)
{
    const std::uint64_t a = n1 > 0 ? static_cast<std::uint64_t>(n1) : 0;
    const std::uint64_t b = n2 > 0 ? static_cast<std::uint64_t>(n2) : 0;
    const std::uint64_t c = n3 > 0 ? static_cast<std::uint64_t>(n3) : 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    if (a != 0 && b > max / a) return false;
    const std::uint64_t ab = a * b;
    if (ab != 0 && c > max / ab) return false;
    count = ab * c;
    if (count != 0 && element_size > max / count) return false;
    return true;
}

// True when `bytes` exceed the memory a run may use. Below 1 MiB never: a
// process of this program maps more than that (its code and libraries)
// under any limit it runs with, so the many small arrays of a run are spared
// asking the system for the limit.
inline bool exceeds_memory_limit(std::uint64_t bytes)
{
    constexpr std::uint64_t always_fits = std::uint64_t{1} << 20;
    if (bytes < always_fits) return false;
    const std::uint64_t memory = memory_limit().bytes;
    return memory != 0 && bytes > memory;
}

template <class T>
class Array {
public:
    Array() = default;

    // One-, two- or three-index array named `name` (for messages), zero-filled.
    explicit Array(const std::string& name, std::int64_t n1, std::int64_t n2 = 1,
                   std::int64_t n3 = 1)
    {
        create(name, n1, n2, n3);
    }

    void create(const std::string& name, std::int64_t n1, std::int64_t n2 = 1,
                std::int64_t n3 = 1)
    {
        std::uint64_t count = 0;
        if (!element_count(n1, n2, n3, sizeof(T), count) || exceeds_memory_limit(count * sizeof(T))) {
            throw RunError("cannot create array " + name + " of " + describe(n1, n2, n3) +
                           " elements: it does not fit in the memory this run may use");
        }
        void* storage = count == 0 ? nullptr : std::calloc(count, sizeof(T));
        if (count != 0 && storage == nullptr) {
            throw RunError("cannot create array " + name + " of " + describe(n1, n2, n3) +
                           " elements: out of memory");
        }
        data_.reset(static_cast<T*>(storage));
        n1_ = n1 > 0 ? static_cast<std::size_t>(n1) : 0;
        n2_ = n2 > 0 ? static_cast<std::size_t>(n2) : 0;
        n3_ = n3 > 0 ? static_cast<std::size_t>(n3) : 0;
        size_ = static_cast<std::size_t>(count);
        created_ = true;
    }

    bool exists() const { return created_; }
    std::size_t size() const { return size_; }
    std::size_t extent1() const { return n1_; }
    std::size_t extent2() const { return n2_; }
    std::size_t extent3() const { return n3_; }

    T& operator()(std::int64_t i) { return data_.get()[i - 1]; }
    const T& operator()(std::int64_t i) const { return data_.get()[i - 1]; }

    T& operator()(std::int64_t i, std::int64_t j) { return data_.get()[offset(i, j)]; }
    const T& operator()(std::int64_t i, std::int64_t j) const { return data_.get()[offset(i, j)]; }

    T& operator()(std::int64_t i, std::int64_t j, std::int64_t k)
    {
        return data_.get()[offset(i, j, k)];
    }
    const T& operator()(std::int64_t i, std::int64_t j, std::int64_t k) const
    {
        return data_.get()[offset(i, j, k)];
    }

    // Elements in storage order (first index fastest), counted from 1.
    T& flat(std::size_t p) { return data_.get()[p - 1]; }
    const T& flat(std::size_t p) const { return data_.get()[p - 1]; }

    void fill(const T& value)
    {
        for (std::size_t p = 0; p < size_; ++p) data_.get()[p] = value;
    }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };

    std::size_t offset(std::int64_t i, std::int64_t j) const
    {
        return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * n1_;
    }
    std::size_t offset(std::int64_t i, std::int64_t j, std::int64_t k) const
    {
        return static_cast<std::size_t>(i - 1) +
               n1_ * (static_cast<std::size_t>(j - 1) + n2_ * static_cast<std::size_t>(k - 1));
    }
    static std::string describe(std::int64_t n1, std::int64_t n2, std::int64_t n3)
    {
        std::string text = std::to_string(n1);
        if (n2 != 1 || n3 != 1) text += " x " + std::to_string(n2);
        if (n3 != 1) text += " x " + std::to_string(n3);
        return text;
    }

    std::unique_ptr<T[], Free> data_;
    std::size_t n1_ = 0, n2_ = 0, n3_ = 0, size_ = 0;
    bool created_ = false;
};

using RealArray = Array<double>;
using IntArray = Array<int>;

}  // namespace gradbind
