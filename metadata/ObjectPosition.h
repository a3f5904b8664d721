// One position of a tracked object, reported on every values document. Plain value record.
#pragma once

#include <cstdint>

namespace kolvane_mtd {

struct ObjectPosition {
    int16_t x1 = 0;
    int16_t y1 = 0;
    int16_t x2 = 0;
    int16_t y2 = 0;
    uint64_t time = 0;  // FILETIME
    bool sent = false;  // set once a values document has carried it
};

}  // namespace kolvane_mtd
