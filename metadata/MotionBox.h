// One motion rectangle on the writer's coordinate grid; y grows downwards. Stored and written unchanged,
// so a box the device reports inverted stays inverted. Plain value record.
#pragma once

#include <cstdint>

namespace kolvane_mtd {

struct MotionBox {
    int16_t x1 = 0;
    int16_t y1 = 0;
    int16_t x2 = 0;
    int16_t y2 = 0;
};

}  // namespace kolvane_mtd
