// One label of a resource, announced in the configuration document.
// Plain value record; not thread-safe on its own (the writer's owner serialises all use).
#pragma once

#include <cstdint>
#include <string>

namespace kolvane_mtd {

struct Label {
    uint32_t owner = 0;
    uint32_t id = 0;
    std::string name;  // written unescaped
};

}  // namespace kolvane_mtd
