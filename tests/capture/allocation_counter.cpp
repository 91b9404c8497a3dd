/*
 * Replaces the global operator new and delete with versions on top of malloc and free, and counts
 * the calls to new per thread. A test reads the count before and after a stretch of code; direct
 * calls to malloc are not counted.
 */
#include "tests/capture/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::uint64_t allocations = 0;
}

namespace vantorel::testing {
std::uint64_t allocationsOnThisThread() { return allocations; }
}  // namespace vantorel::testing

void* operator new(std::size_t size) {
    ++allocations;
    // malloc may answer a size of zero with null, which would look like a failure here, so one
    // byte is asked for instead.
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
