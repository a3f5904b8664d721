// One occurrence of an event, reported in the values document until it has fallen.
// Plain value record; not thread-safe on its own (the writer's owner serialises all use).
#pragma once

#include <cstdint>

namespace kolvane_mtd {

struct EventState {
    uint32_t id = 0;        // occurrence id
    bool risen = false;     // a rise not yet reported
    bool remove = false;    // fallen: dropped once the fall is reported
    bool changed = false;   // touched since last reported
    int32_t objectId = -1;  // tracked object concerned, -1 for none
    uint32_t mode = 0;      // 1: closes by itself once reported and left untouched
};

}  // namespace kolvane_mtd
