// One statistic of an event, announced in the configuration document.
// Plain value record; not thread-safe on its own (the writer's owner serialises all use).
#pragma once

#include <cstdint>
#include <string>

namespace kolvane_mtd {

struct Statistic {
    uint32_t id = 0;     // 1, 2, 3, ... across one writer
    std::string name;    // written unescaped
    uint32_t owner = 0;  // id of the event it belongs to
};

}  // namespace kolvane_mtd
