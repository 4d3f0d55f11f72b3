// Replaces malloc, calloc and realloc of the C library for this executable,
// counting each call and handing it on to the library's own allocator (free
// needs no counting and stays the library's). operator new of the C++
// library allocates through malloc, so it is counted too.

#include "allocation_count.hpp"

#include <atomic>
#include <cstddef>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace {

std::atomic<std::int64_t> allocation_calls{0};

}  // namespace

extern "C" void* malloc(std::size_t size)
{
    allocation_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    allocation_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, std::size_t size)
{
    allocation_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

namespace bench_alloc {

std::int64_t allocations() { return allocation_calls.load(std::memory_order_relaxed); }

bool counting()
{
    const std::int64_t before = allocations();
    // A direct call of operator new, which (unlike a new-expression) the
    // compiler may not leave out.
    void* probe = ::operator new(16);
    ::operator delete(probe);
    return allocations() > before;
}

}  // namespace bench_alloc
