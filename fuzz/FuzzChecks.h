// Checks shared by the fuzz targets: a failed check aborts, which libFuzzer reports as a crash and
// keeps the input for.
#pragma once

#include <cstdlib>
#include <cstring>

#include "NCKeyFrame.h"

namespace fuzzchecks {

inline void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// True when after equals before in every byte outside the picture size and display aspect: the only
// fields a parameter set or frame header may write.
inline bool OnlySizeAndAspectChanged(const NCFrameInfo& before, const NCFrameInfo& after) {
    NCFrameInfo masked = after;
    masked.width = before.width;
    masked.height = before.height;
    masked.aspectWidth = before.aspectWidth;
    masked.aspectHeight = before.aspectHeight;
    return std::memcmp(&masked, &before, sizeof before) == 0;
}

}  // namespace fuzzchecks
