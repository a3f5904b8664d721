// A value channel of the analytics metadata (motion level, motion boxes, tracked objects, counting).
// A default resource has an empty name and 0 in every number. Plain value record; not thread-safe on its
// own (the writer's owner serialises all use).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Label.h"

namespace kolvane_mtd {

struct Resource {
    std::string name;           // written unescaped
    uint32_t mod = 0;           // 0 is written "replace", anything else "add"
    uint32_t id = 0;            // owner * 1000 + kind
    uint32_t owner = 0;         // id of the engine or event that owns it
    std::vector<Label> labels;  // in insertion order
};

}  // namespace kolvane_mtd
