#pragma once
// Count of the heap allocations made by the whole process (malloc, calloc,
// realloc, and so every operator new), for the benchmarks that check that a
// time step allocates nothing.

#include <cstdint>

namespace bench_alloc {

// Allocations since the start of the process.
std::int64_t allocations();

// True when an allocation made now is seen by the count.
bool counting();

}  // namespace bench_alloc
