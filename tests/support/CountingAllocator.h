// Heap-allocation counting for test programs that must prove a path allocates nothing. A program gets
// it by compiling tests/support/CountingAllocator.cpp into itself (nc_add_gtest SOURCES): that file
// replaces the global allocation functions, so it must be in exactly one program at a time, and a
// library loaded with dlopen binds its allocations to it too when the program exports its symbols
// (ENABLE_EXPORTS). operator new is always counted; malloc, calloc and realloc only in builds without
// a sanitizer, which owns the C allocator there.
#pragma once

#include <cstdint>

namespace nctest {

// Sets the count to zero and counts from now on.
void StartCounting();
// Stops counting and answers the allocations counted since StartCounting.
uint64_t StopCounting();
// The count so far, while counting goes on.
uint64_t AllocationsSoFar();

// From now on operator new throws std::bad_alloc for every request of at least bytes (0 turns it off),
// as a heap under an address-space limit does for a large answer. The C allocator is left alone.
void FailAllocationsFrom(uint64_t bytes);

// Large allocations fail for its lifetime.
class FailingAllocations {
public:
    explicit FailingAllocations(uint64_t bytes) { FailAllocationsFrom(bytes); }
    ~FailingAllocations() { FailAllocationsFrom(0); }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// Counts for its lifetime; Stop answers the count.
class CountingScope {
public:
    CountingScope() { StartCounting(); }
    ~CountingScope() { (void)StopCounting(); }
    CountingScope(const CountingScope&) = delete;
    CountingScope& operator=(const CountingScope&) = delete;
    uint64_t Stop() { return StopCounting(); }
};

}  // namespace nctest
