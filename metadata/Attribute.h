// One named attribute of an event or an engine, announced in the configuration document.
// Plain value record; not thread-safe on its own (the writer's owner serialises all use).
#pragma once

#include <string>

namespace kolvane_mtd {

struct Attribute {
    std::string name;
    std::string value;  // decimal text of a number, written as stored
};

}  // namespace kolvane_mtd
