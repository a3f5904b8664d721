// One registered analytics event: the inherited name is its display name, the inherited id its event id
// ((type + 300) * 100 + index). Plain value record, copyable; not thread-safe on its own (the writer's
// owner serialises all use).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EventState.h"
#include "Owner.h"

namespace kolvane_mtd {

class Event : public Owner {
public:
    Event() = default;
    Event(const Event&) = default;
    Event(Event&&) = default;
    Event& operator=(const Event&) = default;
    Event& operator=(Event&&) = default;
    ~Event() override;

    int32_t type = 0;                 // 0 motion, 3 dwell time, 4 queue, 5 people counting
    std::string typeName;             // e.g. "Motion Event"
    uint32_t index = 0;               // per-type index n, from 1
    std::vector<EventState> states;   // occurrences in the order they arose
};

}  // namespace kolvane_mtd
