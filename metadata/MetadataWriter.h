// The analytics metadata writer of one device: which analytics events, engines, resources and
// statistics the device offers, the motion level and motion boxes it reports, and the configuration and
// values documents that the device hands to the host's metadata callback.
//
// A handle that owns exactly one MetadataWriterImpl, created with it from the grid size and destroyed
// with it; every operation forwards to it. Not copyable.
// Thread-safety: none. The device holds the writer through a Boost shared pointer and uses it only
// under its metadata mutex; a new writer replaces the old one at each start of metadata output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EventSourceType.h"
#include "MotionBox.h"

namespace kolvane_mtd {

class MetadataWriterImpl;

class MetadataWriter {
public:
    MetadataWriter(uint32_t width, uint32_t height);
    ~MetadataWriter();
    MetadataWriter(const MetadataWriter&) = delete;
    MetadataWriter& operator=(const MetadataWriter&) = delete;

    void AddMotionLevelEvent();
    void AddMotionBoxesEvent();
    // Each registers one event of its type and answers the event's per-type index n (1, 2, ...).
    uint32_t AddPeopleCountingEvent();
    uint32_t AddQueueEvent();
    uint32_t AddDwellTimeEvent();
    // Source id of the type's event n; false when the writer has no such event.
    bool SetEventSourceId(EventSourceType type, uint32_t n, uint32_t sourceId);
    // New display name of the event with eventId; false when no event has the id or another event
    // carries the name already.
    bool RenameEvent(const std::string& name, uint32_t eventId);
    // Ignored unless the motion level (boxes) were registered.
    void SetMotionLevel(int32_t level);
    void SetMotionBoxes(const std::vector<MotionBox>& boxes);

    // Replace out with the document for time (FILETIME); it ends with one line feed.
    void WriteConfigDocument(std::string& out, uint64_t time);
    void WriteDataDocument(std::string& out, uint64_t time);

private:
    std::unique_ptr<MetadataWriterImpl> m_impl;  // never empty
};

}  // namespace kolvane_mtd
