// The "at least major.minor" firmware test on any firmware text, against the two versions the driver
// asks about and the edges of int. The answers must be consistent with each other: a lower wanted
// version never fails where a higher one passes, and nothing after the second piece matters.
#include <climits>
#include <cstdint>
#include <string>

#include "CAxisCamera.h"
#include "FuzzChecks.h"
#include "FuzzStack.h"

namespace {

struct Wanted {
    int major;
    int minor;
};
constexpr Wanted kWanted[] = {{5, 50}, {9, 50}, {0, 0}, {-1, -1}, {10, 0}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string firmware(reinterpret_cast<const char*>(data), size);
    fuzzstack::RunOnWorkerStack([&] {
        const size_t firstDot = firmware.find('.');
        const size_t secondDot = firstDot == std::string::npos ? firstDot : firmware.find('.', firstDot + 1);
        for (const Wanted& w : kWanted) {
            const bool atLeast = CAxisCamera::FirmwareAtLeast(firmware, w.major, w.minor);
            if (firstDot == std::string::npos) fuzzchecks::Check(!atLeast);
            if (secondDot != std::string::npos) {
                fuzzchecks::Check(atLeast == CAxisCamera::FirmwareAtLeast(firmware.substr(0, secondDot), w.major,
                                                                          w.minor));
            }
            if (!atLeast) continue;
            if (w.minor > INT_MIN) fuzzchecks::Check(CAxisCamera::FirmwareAtLeast(firmware, w.major, w.minor - 1));
            if (w.major > INT_MIN) {
                fuzzchecks::Check(CAxisCamera::FirmwareAtLeast(firmware, w.major - 1, INT_MAX));
            }
        }
    });
    return 0;
}
