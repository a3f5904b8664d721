// The resident memory of the test process, for tests that prove a hostile peer cannot grow it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace nctest {

// Resident bytes of this process now (Linux: /proc/self/statm); 0 when unreadable.
inline uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// How far the resident memory grew since before (0 when it shrank).
inline uint64_t ResidentGrowthSince(uint64_t before) {
    const uint64_t now = ResidentBytes();
    return now > before ? now - before : 0;
}

}  // namespace nctest
