// Something with a name, a number and attributes: the base of an event, and an analytics engine itself.
// Plain value record, copyable; not thread-safe on its own (the writer's owner serialises all use).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Attribute.h"

namespace kolvane_mtd {

class Owner {
public:
    Owner() = default;
    Owner(const Owner&) = default;
    Owner(Owner&&) = default;
    Owner& operator=(const Owner&) = default;
    Owner& operator=(Owner&&) = default;
    virtual ~Owner();

    std::string name;                    // display name, written unescaped
    uint32_t id = 0;                     // event id or engine id
    std::vector<Attribute> attributes;   // in insertion order
};

}  // namespace kolvane_mtd
