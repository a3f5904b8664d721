/*
 * Collects what a device offers and what it currently reports, and renders each as a text
 * document. Registration fills containers that are tied together by numeric ids: resources and
 * statistics name their owner by id, and the values document refers to resources and events by the
 * ids the configuration document announces. The motion setters store a value only after its
 * registration. Writing a configuration document changes nothing but two flags, whereas writing a
 * values document also consumes state: positions become sent and fallen occurrences are erased.
 * Both documents are built by the Put helpers, which append to the caller's string.
 */
#include "MetadataWriterImpl.h"

#include <charconv>
#include <string_view>
#include <type_traits>

namespace kolvane_mtd {

namespace {

// The type number is part of each event id, (type + 300) * 100 + n, so the first people counting
// event gets 30501. SetEventSourceId holds the resulting bases as literals; a type changed here
// has to be changed there as well.
constexpr int32_t kMotionType = 0;
constexpr int32_t kDwellTimeType = 3;
constexpr int32_t kQueueType = 4;
constexpr int32_t kPeopleCountingType = 5;

constexpr int32_t kMotionEngineKey = 0;
constexpr uint32_t kEngineIdBase = 20000;

// A kind is both the key in the resources map and the tail of the resource id: kind 1 under owner
// 20000 gives 20000001. Being map keys, the kinds also fix the order in which the configuration
// document lists resources.
constexpr int32_t kLevelKind = 0;
constexpr int32_t kBoxesKind = 1;
constexpr int32_t kObjectsKind = 2;
constexpr int32_t kCountingKind = 3;

// Attributes are looked up by name, so registration and SetEventSourceId must use this same text;
// with a different one, the source id would be appended as a second attribute instead of replacing
// the initial 1.
constexpr char kSourceIdAttribute[] = "Glintway Event Id";

// Numbers go through to_chars rather than a stream: a stream would take the process's global locale,
// and a host that installs one with digit grouping would break every id the host parses back.
template <typename Int>
void PutInt(std::string& out, Int value) {
    // A 64-bit integer takes at most 20 characters including a sign, so the conversion fits and
    // its error code needs no check. to_chars writes no terminating zero, which is why the text is
    // appended up to res.ptr.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

// Six significant digits, trailing zeros dropped, exponent form outside [1e-4, 1e6): printf's %g.
void PutReal(std::string& out, double value) {
    // With six digits the longest results, such as -1.23457e-308, stay far below 40 characters.
    // For example 42.0 becomes 42, 0.5 stays 0.5, and 1234567.0 is rounded to 1.23457e+06.
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    out.append(buf, res.ptr);
}

void PutLine(std::string& out, int tabs, std::string_view text) {
    out.append(static_cast<size_t>(tabs), '\t');
    out.append(text);
    out.push_back('\n');
}

// One line of the form <tag>value</tag>, indented.
template <typename Int>
void PutNumberLine(std::string& out, int tabs, std::string_view tag, Int value) {
    out.append(static_cast<size_t>(tabs), '\t');
    out.push_back('<');
    out.append(tag);
    out.push_back('>');
    PutInt(out, value);
    out.append("</");
    out.append(tag);
    out.append(">\n");
}

// One line of the form <tag name="NAME">, indented; the name is written as stored.
void PutNamedOpen(std::string& out, int tabs, std::string_view tag, const std::string& name) {
    out.append(static_cast<size_t>(tabs), '\t');
    out.push_back('<');
    out.append(tag);
    out.append(" name=\"");
    out.append(name);
    out.append("\">\n");
}

// <metadata type="T" time="MILLIS" system_time="FILETIME", left open for what the document adds.
void PutDocumentStart(std::string& out, char type, uint64_t unixMillis, uint64_t time) {
    out.append("<metadata type=\"");
    out.push_back(type);
    out.append("\" time=\"");
    PutInt(out, unixMillis);
    out.append("\" system_time=\"");
    PutInt(out, time);
    out.push_back('"');
}

// Serves events and engines alike through their common base. The fixed depth of three tabs matches
// the children of an element at depth two, and an owner without attributes gets no empty wrapper
// element.
void PutAttributes(std::string& out, const Owner& owner) {
    if (owner.attributes.empty()) return;
    PutLine(out, 3, "<attributes>");
    for (const Attribute& att : owner.attributes) {
        PutLine(out, 4, "<att>");
        out.append(5, '\t');
        out.append("<name>").append(att.name).append("</name>\n");
        out.append(5, '\t');
        out.append("<value>").append(att.value).append("</value>\n");
        PutLine(out, 4, "</att>");
    }
    PutLine(out, 3, "</attributes>");
}

void PutBox(std::string& out, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    PutInt(out, x1);
    out.push_back(',');
    PutInt(out, y1);
    out.push_back(',');
    PutInt(out, x2);
    out.push_back(',');
    PutInt(out, y2);
}

void PutResourceRef(std::string& out, uint32_t id) {
    out.append("<resource ref=\"");
    PutInt(out, id);
    out.append("\">");
}

template <typename Value>
void PutLabelRef(std::string& out, uint32_t ref, Value value) {
    out.append("<label ref=\"");
    PutInt(out, ref);
    out.append("\">");
    // The choice has to be made at compile time: to_chars is deleted for bool, so a plain if would
    // still instantiate PutInt with bool and fail to compile. Floating values are split off to
    // keep the six-digit form.
    if constexpr (std::is_same_v<Value, bool>) {
        out.append(value ? "true" : "false");
    } else if constexpr (std::is_floating_point_v<Value>) {
        PutReal(out, value);
    } else {
        PutInt(out, value);
    }
    out.append("</label>");
}

// Takes the object by non-const reference because writing it has a side effect: each position
// written for the first time is marked as sent. The flag does not filter, so positions sent
// earlier appear again for as long as they stay in the list.
void PutTrackedObject(std::string& out, uint32_t objectId, TrackedObject& object) {
    out.append("<object id=\"");
    PutInt(out, objectId);
    out.append("\"><properties><positions>");
    for (ObjectPosition& pos : object.positions) {
        out.append("<position><pos>");
        PutBox(out, pos.x1, pos.y1, pos.x2, pos.y2);
        out.append("</pos><time>");
        PutInt(out, pos.time);
        out.append("</time></position>");
        if (!pos.sent) {
            pos.sent = true;
            // A hand-filled object may undercount; never wrap below zero.
            if (object.unsentPositions > 0) --object.unsentPositions;
        }
    }
    out.append("</positions>");
    // A confidence of zero or below counts as not available and leaves the element out.
    if (object.confidence > 0) {
        out.append("<confidence>");
        PutReal(out, object.confidence);
        out.append("</confidence>");
    }
    out.append("</properties>");
    // The wrapper appears only if at least one of the four containers has an entry. They are
    // written one after another, so a ref present in two of them yields two label elements.
    if (!object.labelValues.empty() || !object.labelValues2.empty() || !object.labelScores.empty() ||
        !object.labelFlags.empty()) {
        out.append("<labels>");
        for (const auto& [ref, value] : object.labelValues) PutLabelRef(out, ref, value);
        for (const auto& [ref, value] : object.labelValues2) PutLabelRef(out, ref, value);
        for (const auto& [ref, score] : object.labelScores) PutLabelRef(out, ref, static_cast<double>(score));
        for (const auto& [ref, flag] : object.labelFlags) PutLabelRef(out, ref, flag);
        out.append("</labels>");
    }
    out.append("</object>");
}

}  // namespace

MetadataWriterImpl::MetadataWriterImpl(uint32_t width_, uint32_t height_) : width(width_), height(height_) {}

// Converts by shifting to the 1970 epoch and dividing by the ticks per millisecond:
// 116444736000019999 leaves 19999 ticks, which gives 1. The integer division drops the remainder.
uint64_t MetadataWriterImpl::UnixMillis(uint64_t time) const {
    // timeUnit is a plain field; a zero unit must not divide.
    return timeUnit == 0 ? 0 : (time - epoch) / timeUnit;
}

Event& MetadataWriterImpl::AddEvent(int32_t type, const std::string& typeName) {
    // Indexes are counted per type, so n restarts at 1 for each type regardless of how many other
    // events exist. The reference into the map stays usable while the counter is incremented.
    uint32_t& count = typeCounts[type];  // a new type starts from 0 here
    const uint32_t n = ++count;
    Event& event = events.emplace_back();
    event.type = type;
    event.typeName = typeName;
    event.index = n;
    // Unsigned on purpose: a type's 101st event takes the next type's first id, as the host expects.
    event.id = (static_cast<uint32_t>(type) + 300u) * 100u + n;
    event.name = MakeEventDisplayName(typeName, n);
    configChanged = true;
    return event;
}

std::string MetadataWriterImpl::MakeEventDisplayName(const std::string& typeName, uint32_t n) {
    std::string name = typeName;
    name.append(" #");
    PutInt(name, n);
    return name;
}

Resource& MetadataWriterImpl::AddResource(int32_t kind, uint32_t owner, const std::string& name, uint32_t mod) {
    Resource resource;
    resource.name = name;
    resource.mod = mod;
    resource.owner = owner;
    // Builds the id from the owner so that it can be derived again: the motion engine 20000 gives
    // 20000000 for the level and 20000001 for the boxes.
    resource.id = owner * 1000u + static_cast<uint32_t>(kind);
    // emplace does nothing when the kind is already present, so repeated registration leaves the
    // stored resource and its labels alone; the iterator in the result points to the stored entry
    // in both cases.
    return resources.emplace(kind, std::move(resource)).first->second;
}

void MetadataWriterImpl::AddStatistic(const std::string& name, uint32_t owner) {
    Statistic stat;
    // One counter serves all statistics of the writer, whatever their owner: a people counting
    // event followed by a queue event receives ids 1 and 2, then 3 and 4. The owner field is what
    // links a statistic to its event.
    stat.id = ++statisticCounter;
    stat.name = name;
    stat.owner = owner;
    statistics.push_back(std::move(stat));
}

namespace {

// The value replaces that of the first attribute with the name; a new name is appended.
template <typename Int>
void StoreAttribute(Owner& owner, const std::string& name, Int value) {
    std::string text;
    PutInt(text, value);
    for (Attribute& att : owner.attributes) {
        if (att.name == name) {
            // Moving the text out is fine here because the function returns at once; the append
            // after the loop is reached only when no attribute took it.
            att.value = std::move(text);
            return;
        }
    }
    owner.attributes.push_back(Attribute{name, std::move(text)});
}

}  // namespace

void MetadataWriterImpl::SetEventAttribute(Owner& owner, const std::string& name, int32_t value) {
    StoreAttribute(owner, name, value);
}

// The unsigned overload keeps large source ids positive: 4294967295 is written as such, where the
// signed one would print -1.
void MetadataWriterImpl::SetEventAttribute(Owner& owner, const std::string& name, uint32_t value) {
    StoreAttribute(owner, name, value);
}

void MetadataWriterImpl::AddMotionEvent() {
    AddEvent(kMotionType, "Motion Event");
    // operator[] creates the engine on first use and finds it again afterwards, so the name and id
    // are set on the single entry under this key.
    Owner& engine = engines[kMotionEngineKey];
    engine.name = "Motion Engine";
    engine.id = static_cast<uint32_t>(kMotionEngineKey) + kEngineIdBase;
    configChanged = true;
}

void MetadataWriterImpl::AddMotionResource(int32_t kind, const char* name, bool& registered) {
    uint32_t owner = kEngineIdBase;
    // Both flags are tested before either is set, so only the first motion registration creates
    // the event and engine. A later one falls back to kEngineIdBase, which equals the engine's id
    // because the motion key is 0.
    if (!levelRegistered && !boxesRegistered) {
        AddMotionEvent();
        owner = engines[kMotionEngineKey].id;
    }
    AddResource(kind, owner, name, 0);
    // The reference is bound to one of the two flags tested above, so it must be set last; set
    // earlier, it would suppress the motion event and engine.
    registered = true;
}

void MetadataWriterImpl::AddMotionLevelEvent() { AddMotionResource(kLevelKind, "MotionLevel", levelRegistered); }

void MetadataWriterImpl::AddMotionBoxesEvent() { AddMotionResource(kBoxesKind, "MotionBoxes", boxesRegistered); }

uint32_t MetadataWriterImpl::AddSourceEvent(int32_t type, const char* typeName, const char* firstStatistic,
                                            const char* secondStatistic) {
    // The reference remains valid during the calls below, since they touch only the event's own
    // attributes and the separate statistics list. Both statistics take the event id as owner,
    // which AddEvent has already assigned.
    Event& event = AddEvent(type, typeName);
    SetEventAttribute(event, kSourceIdAttribute, int32_t{1});
    AddStatistic(firstStatistic, event.id);
    AddStatistic(secondStatistic, event.id);
    return event.index;
}

uint32_t MetadataWriterImpl::AddPeopleCountingEvent() {
    return AddSourceEvent(kPeopleCountingType, "People Counting Event", "Entries", "Exits");
}

uint32_t MetadataWriterImpl::AddQueueEvent() {
    return AddSourceEvent(kQueueType, "Queue Event", "Queue Length", "Wait Time");
}

uint32_t MetadataWriterImpl::AddDwellTimeEvent() {
    return AddSourceEvent(kDwellTimeType, "Dwell Time Event", "Visitors", "Dwelling Time");
}

bool MetadataWriterImpl::SetEventSourceId(EventSourceType type, uint32_t n, uint32_t sourceId) {
    // Each base is (type + 300) * 100 without the index: dwell time is type 3 and gives 30300, so
    // its second event is found as 30302.
    uint32_t base = 0;
    switch (type) {
        case EventSourceType::PeopleCounting: base = 30500; break;
        case EventSourceType::Queue: base = 30400; break;
        case EventSourceType::DwellTime: base = 30300; break;
        default: return false;
    }
    const uint32_t target = n + base;
    // The search goes by id alone and stops at the first match, so among events that share an id
    // the earliest registered one is changed.
    for (Event& event : events) {
        if (event.id == target) {
            SetEventAttribute(event, kSourceIdAttribute, sourceId);
            configChanged = true;
            return true;
        }
    }
    return false;
}

bool MetadataWriterImpl::RenameEvent(const std::string& name, uint32_t eventId) {
    Event* target = nullptr;
    // The loop runs through the whole list even after a match, because a later event may hold the
    // name already. Nothing is modified until it ends. The target's own name is not compared, so
    // renaming an event to its current name succeeds.
    for (Event& event : events) {
        if (event.id == eventId) {
            target = &event;  // the last one with the id wins
        } else if (event.name == name) {
            return false;
        }
    }
    if (target == nullptr) return false;
    target->name = name;
    configChanged = true;
    return true;
}

void MetadataWriterImpl::SetMotionLevel(int32_t value) {
    if (!levelRegistered) return;
    level = static_cast<double>(value);
    dataChanged = true;
}

void MetadataWriterImpl::SetMotionBoxes(const std::vector<MotionBox>& newBoxes) {
    if (!boxesRegistered) return;
    // Replaces the whole set instead of adding to it. An empty vector therefore clears the boxes,
    // and the next values document still writes the boxes resource, with no object inside.
    boxes.assign(newBoxes.begin(), newBoxes.end());
    dataChanged = true;
}

// Sample (motion level alone, 100 x 100 grid, at the FILETIME of 1970-01-01):
// <metadata type="c" time="0" system_time="116444736000000000">
// 	<size>100,100</size>
// 	<system_time_unit>10000</system_time_unit>
// 	<system_time_epoch>116444736000000000</system_time_epoch>
// 	<events>
// 		<event name="Motion Event #1"> ... </event>
// 	</events>
// 	...
// </metadata>
void MetadataWriterImpl::WriteConfigDocument(std::string& out, uint64_t time) {
    out.clear();
    PutDocumentStart(out, 'c', UnixMillis(time), time);
    out.append(">\n\t<size>");
    PutInt(out, width);
    out.push_back(',');
    PutInt(out, height);
    out.append("</size>\n");
    PutNumberLine(out, 1, "system_time_unit", timeUnit);
    PutNumberLine(out, 1, "system_time_epoch", static_cast<int64_t>(epoch));

    if (!availableEvents.empty()) {
        PutLine(out, 1, "<available_events>");
        for (const auto& [name, kind] : availableEvents) {
            const char* detector = nullptr;
            switch (kind) {
                case 0: detector = "Field Detector"; break;
                case 1: detector = "Line Detector"; break;
                case 2: detector = "Loitering"; break;
                default: break;
            }
            // Kinds other than 0, 1 and 2 have no detector text and are skipped. The enclosing
            // element depends only on the map being non-empty, so it can end up without entries.
            if (detector == nullptr) continue;
            out.append("\t\t<event>").append(name).push_back(',');
            out.append(detector).append("</event>\n");
        }
        PutLine(out, 1, "</available_events>");
    }

    if (!events.empty()) {
        PutLine(out, 1, "<events>");
        for (const Event& event : events) {
            PutNamedOpen(out, 2, "event", event.name);
            out.append("\t\t\t<type>").append(event.typeName).append("</type>\n");
            PutNumberLine(out, 3, "id", event.id);
            PutLine(out, 3, "<zone>0</zone>");
            PutAttributes(out, event);
            PutLine(out, 2, "</event>");
        }
        PutLine(out, 1, "</events>");
    }

    if (!engines.empty()) {
        PutLine(out, 1, "<engines>");
        for (const auto& entry : engines) {
            const Owner& engine = entry.second;
            PutNamedOpen(out, 2, "engine", engine.name);
            PutNumberLine(out, 3, "id", engine.id);
            PutAttributes(out, engine);
            PutLine(out, 2, "</engine>");
        }
        PutLine(out, 1, "</engines>");
    }

    // Unlike the event, engine and statistic sections, this one is written even when it has no
    // entries.
    PutLine(out, 1, "<resources>");
    for (const auto& entry : resources) {
        const Resource& resource = entry.second;
        PutNamedOpen(out, 2, "resource", resource.name);
        PutNumberLine(out, 3, "id", resource.id);
        PutNumberLine(out, 3, "owner", resource.owner);
        // Zero means replace and any other value means add; the motion resources are registered
        // with 0.
        PutLine(out, 3, resource.mod == 0 ? "<mod>replace</mod>" : "<mod>add</mod>");
        if (!resource.labels.empty()) {
            PutLine(out, 3, "<labels>");
            for (const Label& label : resource.labels) {
                PutNamedOpen(out, 4, "label", label.name);
                PutNumberLine(out, 5, "id", label.id);
                PutNumberLine(out, 5, "owner", label.owner);
                PutLine(out, 4, "</label>");
            }
            PutLine(out, 3, "</labels>");
        }
        PutLine(out, 2, "</resource>");
    }
    PutLine(out, 1, "</resources>");

    if (!statistics.empty()) {
        PutLine(out, 1, "<statistics>");
        for (const Statistic& stat : statistics) {
            PutNamedOpen(out, 2, "stat", stat.name);
            PutLine(out, 3, "<type>sample</type>");
            PutNumberLine(out, 3, "id", stat.id);
            PutNumberLine(out, 3, "owner", stat.owner);
            PutLine(out, 2, "</stat>");
        }
        PutLine(out, 1, "</statistics>");
    }

    PutLine(out, 0, "</metadata>");
    // The flags change only once the text is complete: the records now match what was announced,
    // and configWritten stays set until the next values document clears it.
    configChanged = false;
    configWritten = true;
}

// Sample (motion level 42 and one box, at the FILETIME of 1970-01-01), one line:
// <metadata type="k" time="0" system_time="116444736000000000"><resources><resource ref="20000000">
// <value>42</value></resource><resource ref="20000001"><object>100,200,300,400</object></resource>
// </resources></metadata>
void MetadataWriterImpl::WriteDataDocument(std::string& out, uint64_t time) {
    out.clear();
    PutDocumentStart(out, 'k', UnixMillis(time), time);
    out.append("><resources>");

    // operator[] on purpose: a kind written without a resource gets a default one (id 0), which the
    // next configuration document then announces too.
    if (levelRegistered) {
        PutResourceRef(out, resources[kLevelKind].id);
        out.append("<value>");
        PutReal(out, level);
        out.append("</value></resource>");
    }
    if (boxesRegistered) {
        PutResourceRef(out, resources[kBoxesKind].id);
        for (const MotionBox& box : boxes) {
            out.append("<object>");
            PutBox(out, box.x1, box.y1, box.x2, box.y2);
            out.append("</object>");
        }
        out.append("</resource>");
    }
    // The counter decides whether the section appears, but the loop then writes each entry of the
    // map, not just objectCount of them.
    if (objectCount > 0) {
        PutResourceRef(out, resources[kObjectsKind].id);
        for (auto& [objectId, object] : objects) PutTrackedObject(out, objectId, object);
        out.append("</resource>");
    }
    if (countingRegistered) {
        PutResourceRef(out, resources[kCountingKind].id);
        out.append("<value><properties>");
        PutInt(out, countValue);
        out.append("</properties><labels>");
        // The count appears twice, as the plain property above and as a label value here; the
        // second value has only a label and is left out while it is 0.
        PutLabelRef(out, countLabelRef, countValue);
        if (countSecondValue != 0) PutLabelRef(out, countSecondLabelRef, static_cast<double>(countSecondValue));
        out.append("</labels></value></resource>");
    }
    out.append("</resources>");

    // This pass has to run before the events are written, since writing clears risen and changed.
    // A mode 1 state that has just risen is skipped here and reported as risen below; if nothing
    // touches it until the next document, it is marked here and reported as fallen there.
    for (Event& event : events) {
        for (EventState& state : event.states) {
            if (state.mode == 1 && !state.risen && !state.changed) {
                state.remove = true;
                ++autoClosedStates;
            }
        }
    }
    // The second counter makes sure that states closed in the pass above are reported even if
    // openStates is 0.
    if (openStates > 0 || autoClosedStates > 0) {
        out.append("<events>");
        for (Event& event : events) {
            // The loop header has no increment because the body may erase the current state: erase
            // returns the next element, and otherwise the iterator is advanced by hand.
            for (auto it = event.states.begin(); it != event.states.end();) {
                EventState& state = *it;
                out.append("<event ref=\"");
                PutInt(out, event.id);
                out.append("\" id=\"");
                PutInt(out, state.id);
                out.append("\">");
                if (state.risen || state.remove) {
                    out.append(state.risen ? "<status>risen</status>" : "<status>fallen</status>");
                    state.risen = false;
                }
                if (state.objectId != -1) {
                    out.append("<object id=\"");
                    // Printed as unsigned to match the object ids, which PutTrackedObject also
                    // writes as uint32_t; -1 has been excluded above.
                    PutInt(out, static_cast<uint32_t>(state.objectId));
                    out.append("\"/>");
                }
                out.append("</event>");
                // Must come before the erase below, after which the reference to the state is no
                // longer valid. For a state that stays, clearing the flag starts a new untouched
                // period, which the mode 1 check relies on.
                state.changed = false;
                if (state.remove) {
                    it = event.states.erase(it);
                    // A hand-filled state list may undercount; never wrap below zero.
                    if (openStates > 0) --openStates;
                } else {
                    ++it;
                }
            }
        }
        out.append("</events>");
        // The count covers a single document; left standing, it would force an events element into
        // later documents that have no states to report.
        autoClosedStates = 0;
    }

    out.append("</metadata>\n");
    dataChanged = false;
    configWritten = false;
}

}  // namespace kolvane_mtd
