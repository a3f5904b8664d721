// The state and the operations behind a MetadataWriter: the analytics events, engines, resources and
// statistics a device offers, the motion values it reports, and the two documents built from them.
//
// The configuration document announces the records (one element per line, tab-indented); the values
// document carries the current values on one line. Both are composed as text: no XML declaration, no
// namespace, and names are written exactly as stored, so a name with markup characters makes the
// document ill-formed on purpose. Times come in as FILETIME arguments; the writer reads no clock.
//
// Thread-safety: none. The device serialises every use under its metadata mutex.
// Owner: exactly one MetadataWriter, which creates it and destroys it. The fields are public because
// this class is the writer's record; nothing but the handle (and tests) reaches it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "Event.h"
#include "EventSourceType.h"
#include "MotionBox.h"
#include "Owner.h"
#include "Resource.h"
#include "Statistic.h"
#include "TrackedObject.h"

namespace kolvane_mtd {

class MetadataWriterImpl {
public:
    MetadataWriterImpl(uint32_t width, uint32_t height);
    MetadataWriterImpl(const MetadataWriterImpl&) = delete;
    MetadataWriterImpl& operator=(const MetadataWriterImpl&) = delete;

    // Registration of motion level or motion boxes; the first of the two creates the motion event and
    // the motion engine, the second only adds its resource. Repeating one adds nothing.
    void AddMotionLevelEvent();
    void AddMotionBoxesEvent();
    // One event of the type with the attribute "Glintway Event Id" = 1 and its two statistics; the
    // result is the event's per-type index n.
    uint32_t AddPeopleCountingEvent();
    uint32_t AddQueueEvent();
    uint32_t AddDwellTimeEvent();
    // Writes sourceId into the "Glintway Event Id" attribute of the first event with id base + n;
    // false, changing nothing, when there is none.
    bool SetEventSourceId(EventSourceType type, uint32_t n, uint32_t sourceId);
    // New display name for the (last) event with eventId; false, changing nothing, when no event has the
    // id or another event already carries the name.
    bool RenameEvent(const std::string& name, uint32_t eventId);
    // Store the values, only while they are registered.
    void SetMotionLevel(int32_t level);
    void SetMotionBoxes(const std::vector<MotionBox>& boxes);

    // Replace out with the configuration document for time (FILETIME); clears configChanged, sets
    // configWritten.
    void WriteConfigDocument(std::string& out, uint64_t time);
    // Replace out with the values document for time (FILETIME); marks positions sent, reports and drops
    // event states, clears dataChanged and configWritten. May add a default resource for a value kind
    // that is written without one.
    void WriteDataDocument(std::string& out, uint64_t time);

    // Building blocks of the operations above.
    // The returned event stays valid for the writer's life: events are never removed.
    Event& AddEvent(int32_t type, const std::string& typeName);
    static std::string MakeEventDisplayName(const std::string& typeName, uint32_t n);
    // Keeps an existing resource of the kind and drops the new one; returns the one stored.
    Resource& AddResource(int32_t kind, uint32_t owner, const std::string& name, uint32_t mod);
    void AddStatistic(const std::string& name, uint32_t owner);
    static void SetEventAttribute(Owner& owner, const std::string& name, int32_t value);
    static void SetEventAttribute(Owner& owner, const std::string& name, uint32_t value);

    uint32_t width;                     // coordinate grid of the boxes
    uint32_t height;
    uint32_t timeUnit = 10000;          // FILETIME ticks per millisecond
    uint64_t epoch = 116444736000000000ull;  // FILETIME of 1970-01-01 00:00:00 UTC
    bool configChanged = false;         // records changed since the last configuration document
    bool dataChanged = false;           // a value was stored since the last values document
    bool configWritten = false;         // a configuration document since the last values document
    std::map<std::string, uint32_t> availableEvents;  // name -> 0 field, 1 line detector, 2 loitering
    std::list<Event> events;            // insertion order; a list so that AddEvent's reference holds
    std::map<int32_t, uint32_t> typeCounts;  // event type -> last index handed out
    std::map<int32_t, Owner> engines;   // key -> engine (id = key + 20000)
    std::map<int32_t, Resource> resources;  // 0 motion level, 1 motion boxes, 2 objects, 3 counting
    std::vector<Statistic> statistics;  // insertion order
    uint32_t statisticCounter = 0;      // last statistic id handed out
    uint32_t openStates = 0;            // states waiting in the events' state lists
    uint32_t autoClosedStates = 0;      // states closed by themselves in the values document under way
    bool levelRegistered = false;
    bool boxesRegistered = false;
    bool countingRegistered = false;
    uint32_t objectCount = 0;           // tracked objects are written while above 0
    double level = 0.0;
    std::vector<MotionBox> boxes;
    std::map<uint32_t, TrackedObject> objects;  // object id -> object
    uint32_t countValue = 0;
    float countSecondValue = 0.0f;      // written only when not 0
    uint32_t countLabelRef = 0;
    uint32_t countSecondLabelRef = 0;

private:
    void AddMotionEvent();
    // The resource of motion level or motion boxes, with the motion event and engine before the first.
    void AddMotionResource(int32_t kind, const char* name, bool& registered);
    // One event of a source type with its source-id attribute and its two statistics; its index n.
    uint32_t AddSourceEvent(int32_t type, const char* typeName, const char* firstStatistic,
                            const char* secondStatistic);
    // Milliseconds since 1970 for a FILETIME, truncated.
    uint64_t UnixMillis(uint64_t time) const;
};

}  // namespace kolvane_mtd
