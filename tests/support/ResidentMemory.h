// The resident memory of the test process, for tests that prove a hostile peer cannot grow it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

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

// Peak resident bytes of this process since its start or the last ResetPeakResident (VmHWM); 0 when
// unreadable.
inline uint64_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// Lowers the peak resident size to the present one; false where the kernel does not allow it.
inline bool ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

}  // namespace nctest
