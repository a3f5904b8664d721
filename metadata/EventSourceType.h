// Which kind of source event SetEventSourceId addresses; each kind has its own event-id base.
#pragma once

namespace kolvane_mtd {

enum class EventSourceType {
    PeopleCounting,  // ids 30500 + n
    Queue,           // ids 30400 + n
    DwellTime,       // ids 30300 + n
};

}  // namespace kolvane_mtd
