// Counts the allocations made through operator new on the calling thread,
// for checks that a real-time path allocates nothing. The counting operator
// new is defined once per test executable (allocation_counter.cpp).
#pragma once

#include <cstdint>

namespace vantorel::testing {

std::uint64_t allocationsOnThisThread();

}  // namespace vantorel::testing
