// Registration of the device's event topics: the topic set of an event-service answer becomes alarms
// with fixed ids for the events the driver knows by name, auxiliary events for relay outputs, and
// learnt alarms plus topic-map records for everything else (the metadata decoding reads the records).
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "CAxisCamera.h"

// What the registration reads of one message description, in document order; the reader keeps nothing
// else of a text, so a large topic set costs about its values' texts.
struct EventTopicDescription {
    struct Item {  // a simple item: "aev:SimpleItemInstance"
        bool present = false;
        bool hasAttributes = false;
        std::string name;             // "Name"
        std::string niceName;         // "aev:NiceName"
        std::string type;             // "Type"
        std::string isPropertyState;  // "isPropertyState"
    };
    struct Child {  // an "aev:SourceInstance" or "aev:DataInstance" child
        bool source = false;
        bool hasItem = false;             // source: it holds a simple item
        // source: the "aev:Value" texts of that first simple item, each ended by a NUL (which no XML text
        // holds): a hundred thousand values then cost their bytes, not a string object each
        std::string values;
    };
    bool hasAttributes = false;
    const std::string* isProperty = nullptr;  // "aev:isProperty", when present (points into isPropertyText)
    std::string isPropertyText;
    bool sourceSeen = false;
    bool dataSeen = false;
    Item sourceItem;                        // the first simple item of the first source instance
    Item dataItem;                          // the first simple item of the first data instance
    bool sourceItemWithAttributes = false;  // some source instance holds a simple item with attributes
    std::vector<Child> children;
};

namespace {

const char kAlprTopic[] = "tnsaxis:CameraApplicationPlatform/Analysis/ALPR";

// Abandons the rest of the topic text being read.
struct TopicTextError : std::runtime_error {
    explicit TopicTextError(const char* what) : std::runtime_error(what) {}
};

bool IsDecimalInteger(const std::string& text) {
    size_t pos = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    if (pos == text.size()) return false;
    for (; pos < text.size(); ++pos) {
        if (text[pos] < '0' || text[pos] > '9') return false;
    }
    return true;
}

// A source value that the rules compute with: the whole text a decimal integer with an optional sign,
// read as the metadata decoding reads the same value in a message, so that both reach one key.
uint32_t ParseId(const std::string& text) {
    if (!IsDecimalInteger(text)) throw TopicTextError("source value is not an integer");
    return static_cast<uint32_t>(CAxisCamera::SourceNumber(text));
}

// Longest topic path, nice name, source value or item name a registration stores: the metadata decoding
// reads no topic of 255 characters or more, and no device's names come near it. Longer texts register
// nothing, so a bounded number of registrations is also bounded in bytes.
constexpr size_t kMaxTopicText = 254;

bool Fits(const std::string& text) { return text.size() <= kMaxTopicText; }

// What the reader keeps of a name or an attribute value: one character more than fits is enough to
// know that it does not, and a device's megabyte-long name costs no more than that.
std::string Kept(const char* text) { return std::string(text, ::strnlen(text, kMaxTopicText + 1)); }

const char* FindAttribute(const XML_Char** attributes, const char* name) {
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
        if (std::strcmp(a[0], name) == 0) return a[1];
    }
    return nullptr;
}

std::string KeptAttribute(const XML_Char** attributes, const char* name) {
    const char* value = FindAttribute(attributes, name);
    return value != nullptr ? Kept(value) : std::string();
}

bool IsTopic(const XML_Char** attributes) {
    const char* flag = FindAttribute(attributes, "wstop:topic");
    return flag != nullptr && std::strcmp(flag, "true") == 0;
}

// One topic text through expat, which keeps its open elements on the heap: the nesting bound is its
// start handler's count, so no second scanner has to guess where the reader's elements are. The text
// is read inside a wrapper element, which lets groups follow one another and leaves no room for a
// DOCTYPE and the entities it could declare. Nothing thrown in a handler leaves expat: it stops the
// reading there (what was registered before stays).
class TopicTextReader {
public:
    TopicTextReader() = default;
    virtual ~TopicTextReader() = default;
    TopicTextReader(const TopicTextReader&) = delete;
    TopicTextReader& operator=(const TopicTextReader&) = delete;

    // true: the text is well-formed, nests at most kMaxTopicNesting elements, and no handler failed.
    bool Read(const std::string& text) {
        std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
        if (!parser) return false;
        m_parser = parser.get();
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &TopicTextReader::OnStart, &TopicTextReader::OnEnd);
        XML_SetCharacterDataHandler(m_parser, &TopicTextReader::OnText);
        size_t body = 0;
        if (text.compare(0, 5, "<?xml") == 0 && text.size() > 5 &&
            (text[5] == ' ' || text[5] == '\t' || text[5] == '\r' || text[5] == '\n')) {
            // An XML declaration must stay in front of the wrapper.
            const size_t end = text.find("?>");
            body = end == std::string::npos ? text.size() : end + 2;
        }
        const bool read = Feed(text.data(), body) && Feed("<r>", 3) && Feed(text.data() + body, text.size() - body) &&
                          Feed("</r>", 4) && XML_Parse(m_parser, nullptr, 0, XML_TRUE) == XML_STATUS_OK;
        m_parser = nullptr;
        return read && !m_failed;
    }

protected:
    // depth: 1 for a group, the top-level element of the text.
    virtual void Start(const XML_Char* /*name*/, const XML_Char** /*attributes*/, int /*depth*/) {}
    virtual void End(int /*depth*/) {}
    virtual void Text(const XML_Char* /*text*/, int /*length*/) {}

private:
    // expat copies each piece into its own buffer: pieces of 64 KiB keep that buffer small.
    bool Feed(const char* data, size_t size) {
        constexpr size_t kPiece = 64 * 1024;
        for (size_t at = 0; at < size; at += kPiece) {
            const int length = static_cast<int>(std::min(kPiece, size - at));
            if (XML_Parse(m_parser, data + at, length, XML_FALSE) != XML_STATUS_OK) return false;
        }
        return true;
    }
    void Fail() {
        m_failed = true;
        XML_StopParser(m_parser, XML_FALSE);
    }
    template <class Step>
    static void Guarded(void* self, Step step) {
        auto* reader = static_cast<TopicTextReader*>(self);
        if (reader->m_failed) return;
        try {
            step(*reader);
        } catch (...) {
            reader->Fail();  // a topic the rules cannot read, or no memory: the rest of the text is lost
        }
    }
    static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        Guarded(self, [&](TopicTextReader& reader) {
            if (++reader.m_depth > CAxisCamera::kMaxTopicNesting) {
                reader.Fail();
                return;
            }
            if (reader.m_depth > 0) reader.Start(name, attributes, reader.m_depth);
        });
    }
    static void XMLCALL OnEnd(void* self, const XML_Char*) {
        Guarded(self, [&](TopicTextReader& reader) {
            if (reader.m_depth > 0) reader.End(reader.m_depth);
            --reader.m_depth;
        });
    }
    static void XMLCALL OnText(void* self, const XML_Char* text, int length) {
        Guarded(self, [&](TopicTextReader& reader) { reader.Text(text, length); });
    }

    XML_Parser m_parser = nullptr;
    int m_depth = -1;  // the wrapper is depth 0
    bool m_failed = false;
};

// <tns1:Device aev:NiceName="Device"><tnsaxis:Sensor><PIR wstop:topic="true" aev:NiceName="PIR">
//   <aev:MessageInstance aev:isProperty="true"><aev:SourceInstance><aev:SimpleItemInstance
//     aev:NiceName="Sensor" Type="xsd:int" Name="sensor"><aev:Value>0</aev:Value></aev:SimpleItemInstance>
//   </aev:SourceInstance><aev:DataInstance><aev:SimpleItemInstance Type="xsd:boolean" Name="state"
//     isPropertyState="true"/></aev:DataInstance></aev:MessageInstance></PIR></tnsaxis:Sensor></tns1:Device>
// The walk of a topic text as its elements arrive: groups, their second-level children, the third-level
// children, and of each topic element's first child (its message description) what the registration
// reads. Each description is registered as it ends, in document order.
class TopicWalker : public TopicTextReader {
public:
    explicit TopicWalker(CAxisCamera& camera) : m_camera(camera) {}

protected:
    void Start(const XML_Char* name, const XML_Char** attributes, int) override {
        const Role parent = m_stack.empty() ? Role::Text : m_stack.back().role;
        const int index = m_stack.empty() ? 0 : m_stack.back().children++;
        m_stack.push_back(Frame{Enter(parent, index, name, attributes), 0});
    }

    void End(int) override {
        const Frame frame = m_stack.back();
        m_stack.pop_back();
        if (frame.role == Role::Value) {
            std::string& values = m_description.children.back().values;
            values += m_value;
            values += '\0';
            m_value.clear();
        } else if (frame.role == Role::Description) {
            m_camera.RegisterEventTopic(m_description, m_groupNiceName, m_topicNiceName, m_topicPath);
            m_description = EventTopicDescription();
        } else if (frame.children == 0 && frame.role == Role::Second && m_secondIsTopic) {
            // A topic element without children has an empty description (which still names the ALPR alarms
            // by its path).
            m_camera.RegisterEventTopic(EventTopicDescription(), m_groupNiceName, m_secondNiceName,
                                        m_groupName + "/" + m_secondName);
        } else if (frame.children == 0 && frame.role == Role::Third && m_thirdIsTopic) {
            m_camera.RegisterEventTopic(EventTopicDescription(), m_groupNiceName, m_thirdNiceName,
                                        m_groupName + "/" + m_secondName + "/" + m_thirdName);
        }
    }

    // Element text: trimmed, inner runs of white space as one blank, kept up to one character more than
    // a value may have.
    void Text(const XML_Char* text, int length) override {
        if (m_stack.empty() || m_stack.back().role != Role::Value) return;
        for (int i = 0; i < length && m_value.size() <= kMaxTopicText; ++i) {
            const char c = text[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                m_pendingBlank = !m_value.empty();
            } else {
                if (m_pendingBlank) m_value += ' ';
                m_pendingBlank = false;
                m_value += c;
            }
        }
    }

private:
    enum class Role : uint8_t {
        Text, Ignored, Group, Second, Third, Description, Source, Data, SourceItem, Value
    };
    struct Frame {
        Role role;
        int children;  // child elements so far
    };

    Role Enter(Role parent, int index, const XML_Char* name, const XML_Char** attributes) {
        switch (parent) {
            case Role::Text: {
                m_groupName = Kept(name);
                m_groupNiceName.clear();
                if (attributes[0] != nullptr) {
                    const char* nice = FindAttribute(attributes, "aev:NiceName");
                    if (nice == nullptr) throw TopicTextError("group without a nice name");
                    m_groupNiceName = Kept(nice);
                    if (m_groupNiceName == "Recording Config" || m_groupNiceName == "Storage" ||
                        m_groupNiceName == "PTZController") {
                        return Role::Ignored;
                    }
                }
                return Role::Group;
            }
            case Role::Group:
                // A second-level topic's nice name: "aev:NiceName", else its element name.
                m_secondName = Kept(name);
                m_secondIsTopic = IsTopic(attributes);
                m_secondNiceName = FindAttribute(attributes, "aev:NiceName") != nullptr
                                       ? KeptAttribute(attributes, "aev:NiceName")
                                       : m_secondName;
                return Role::Second;
            case Role::Second:
                if (m_secondIsTopic && index == 0) {
                    return EnterDescription(attributes, m_secondNiceName, m_groupName + "/" + m_secondName);
                }
                // A third-level topic's nice name: "Name", else "aev:NiceName", else its element name.
                m_thirdName = Kept(name);
                m_thirdIsTopic = IsTopic(attributes);
                if (FindAttribute(attributes, "Name") != nullptr) {
                    m_thirdNiceName = KeptAttribute(attributes, "Name");
                } else if (FindAttribute(attributes, "aev:NiceName") != nullptr) {
                    m_thirdNiceName = KeptAttribute(attributes, "aev:NiceName");
                } else {
                    m_thirdNiceName = m_thirdName;
                }
                return Role::Third;
            case Role::Third:
                if (!m_thirdIsTopic || index != 0) return Role::Ignored;
                return EnterDescription(attributes, m_thirdNiceName,
                                        m_groupName + "/" + m_secondName + "/" + m_thirdName);
            case Role::Description:
                return EnterDescriptionChild(name);
            case Role::Source:
                if (std::strcmp(name, "aev:SimpleItemInstance") != 0) return Role::Ignored;
                if (attributes[0] != nullptr) m_description.sourceItemWithAttributes = true;
                if (m_description.children.back().hasItem) return Role::Ignored;
                m_description.children.back().hasItem = true;
                if (m_description.children.size() == m_firstSourceIndex + 1) ReadItem(attributes, &m_description.sourceItem);
                return Role::SourceItem;
            case Role::Data:
                if (std::strcmp(name, "aev:SimpleItemInstance") != 0) return Role::Ignored;
                if (m_dataItemTaken || m_description.children.size() != m_firstDataIndex + 1) return Role::Ignored;
                m_dataItemTaken = true;
                ReadItem(attributes, &m_description.dataItem);
                return Role::Ignored;
            case Role::SourceItem:
                if (std::strcmp(name, "aev:Value") != 0) return Role::Ignored;
                m_value.clear();
                m_pendingBlank = false;
                return Role::Value;
            default:
                return Role::Ignored;
        }
    }

    Role EnterDescription(const XML_Char** attributes, const std::string& niceName, std::string path) {
        m_description = EventTopicDescription();
        m_topicNiceName = niceName;
        m_topicPath = std::move(path);
        m_firstSourceIndex = m_firstDataIndex = static_cast<size_t>(-1);
        m_dataItemTaken = false;
        m_description.hasAttributes = attributes[0] != nullptr;
        if (const char* isProperty = FindAttribute(attributes, "aev:isProperty")) {
            m_description.isPropertyText = Kept(isProperty);
            m_description.isProperty = &m_description.isPropertyText;
        }
        return Role::Description;
    }

    Role EnterDescriptionChild(const XML_Char* name) {
        const bool source = std::strcmp(name, "aev:SourceInstance") == 0;
        if (!source && std::strcmp(name, "aev:DataInstance") != 0) return Role::Ignored;
        if (source && !m_description.sourceSeen) {
            m_description.sourceSeen = true;
            m_firstSourceIndex = m_description.children.size();
        }
        if (!source && !m_description.dataSeen) {
            m_description.dataSeen = true;
            m_firstDataIndex = m_description.children.size();
        }
        m_description.children.emplace_back();
        m_description.children.back().source = source;
        return source ? Role::Source : Role::Data;
    }

    static void ReadItem(const XML_Char** attributes, EventTopicDescription::Item* item) {
        item->present = true;
        item->hasAttributes = attributes[0] != nullptr;
        item->name = KeptAttribute(attributes, "Name");
        item->niceName = KeptAttribute(attributes, "aev:NiceName");
        item->type = KeptAttribute(attributes, "Type");
        item->isPropertyState = KeptAttribute(attributes, "isPropertyState");
    }

    CAxisCamera& m_camera;
    std::vector<Frame> m_stack;
    std::string m_groupName, m_groupNiceName;
    std::string m_secondName, m_secondNiceName;
    bool m_secondIsTopic = false;
    std::string m_thirdName, m_thirdNiceName;
    bool m_thirdIsTopic = false;
    std::string m_topicNiceName, m_topicPath;
    EventTopicDescription m_description;
    size_t m_firstSourceIndex = static_cast<size_t>(-1);
    size_t m_firstDataIndex = static_cast<size_t>(-1);
    bool m_dataItemTaken = false;
    std::string m_value;
    bool m_pendingBlank = false;
};

struct DataItem {
    std::string name;
    uint8_t isPropertyState = 0;
    uint8_t isBoolean = 0;
};

// The first simple item of the description's first data instance; its absence throws when required.
DataItem ReadDataItem(const EventTopicDescription& description, bool required) {
    DataItem item;
    const EventTopicDescription::Item& simple = description.dataItem;
    if (!simple.present || !simple.hasAttributes) {
        if (required) throw TopicTextError("topic without a data item");
        return item;
    }
    item.name = simple.name;
    item.isBoolean = simple.type == "xsd:boolean" ? 1 : 0;
    item.isPropertyState = simple.isPropertyState == "true" ? 1 : 0;
    return item;
}

uint32_t RotateLeft(uint32_t value, unsigned bits) { return (value << bits) | (value >> (32u - bits)); }

}  // namespace

void CAxisCamera::ParseEventInstances(const std::vector<std::string>& topicTexts) {
    for (const std::string& text : topicTexts) {
        // Read twice: a text that is not well-formed or nests too deep registers nothing, as a text that
        // had to be read whole first, while the walk itself keeps no more than one description. A bad
        // text loses only its own remaining topics; what it registered so far stays.
        TopicTextReader check;
        if (!check.Read(text)) continue;
        TopicWalker walker(*this);
        walker.Read(text);
    }
}

bool CAxisCamera::RegisterEventTopic(const EventTopicDescription& description, const std::string& groupNiceName,
                                     const std::string& topicNiceName, const std::string& topicPath) {
    static const char kFunction[] = "RegisterEventTopic";
    const std::string& n = topicNiceName;
    const std::string& p = topicPath;
    if (!Fits(p) || !Fits(n) || !Fits(groupNiceName)) return false;
    if (p == kAlprTopic) {
        if (AdmitTopicAlarm(508)) RegisterDeviceAlarm(508, "Plate", 4, kFunction);
        if (AdmitTopicAlarm(509)) RegisterDeviceAlarm(509, "Black List Plate", 4, kFunction);
        if (AdmitTopicAlarm(510)) RegisterDeviceAlarm(510, "White List Plate", 4, kFunction);
    }
    bool property = false;
    if (description.hasAttributes) {
        if (description.isProperty == nullptr) return false;
        property = *description.isProperty == "true";
    }

    for (const EventTopicDescription::Child& child : description.children) {
        if (child.source) {
            if (!child.hasItem) throw TopicTextError("source instance without a simple item");
            const std::string& sourceName = description.sourceItem.name;
            const std::string& sourceNiceName = description.sourceItem.niceName;
            if (!Fits(sourceName) || !Fits(sourceNiceName)) continue;
            for (size_t at = 0, end = 0; at < child.values.size(); at = end + 1) {
                end = child.values.find('\0', at);
                const std::string v = child.values.substr(at, end - at);
                if (!Fits(v)) continue;
                if (property) {
                    const std::string t = n + " " + v;
                    if (n == "Digital input port") {
                        const uint32_t key = ParseId(v) + 9u;
                        if (AdmitTopicAlarm(key)) {
                            RegisterDeviceAlarm(key,
                                                v == "-1" ? std::string("Physical connector  ANY")
                                                          : "Physical connector " + v,
                                                ENC_ALARM_DIGITAL_INPUT, kFunction);
                        }
                    } else if (n == "Virtual input") {
                        const uint32_t key = AlarmKey(201, ENC_ALARM_VIRTUAL_INPUT);
                        if (v == "1" && AdmitTopicAlarm(key)) {
                            RegisterDeviceAlarm(key, t, ENC_ALARM_VIRTUAL_INPUT, kFunction);
                        }
                    } else if (n == "Motion detection") {
                        const uint32_t key = AlarmKey(static_cast<int32_t>(ParseId(v)), ENC_ALARM_MOTION);
                        if (AdmitTopicAlarm(key)) RegisterDeviceAlarm(key, t + " " + sourceNiceName, ENC_ALARM_MOTION, kFunction);
                    } else if (n == "VMD 3" && m_vmd4LevelAvailable.load() == 0) {
                        const uint32_t key = AlarmKey(static_cast<int32_t>(ParseId(v) + 30u), ENC_ALARM_MOTION);
                        if (AdmitTopicAlarm(key)) RegisterDeviceAlarm(key, "VMD 3", ENC_ALARM_MOTION, kFunction);
                    } else {
                        LearnTopicValue(description, p, v, t, sourceName, true);
                    }
                } else if (n == "Camera tampering") {
                    if (AdmitTopicAlarm(88)) RegisterDeviceAlarm(88, "Tampering ", ENC_ALARM_TAMPERING, kFunction);
                } else {
                    LearnTopicValue(description, p, v, groupNiceName + " " + n + " " + v, std::string(), false);
                }
            }
        } else if (!property) {
            if (m_vmd4LevelAvailable.load() != 0 && n == "Camera1MotionLevel" && AdmitTopicAlarm(2040)) {
                RegisterDeviceAlarm(2040, "VMD 4 Motion Level", ENC_ALARM_MOTION, kFunction);
            }
        } else if (!description.sourceItemWithAttributes) {
            if (!AdmitLearnt(n, p, std::string(), nullptr)) continue;
            uint32_t id = 0;
            GetEventId(n, &id);
            // Held by an alarm of another kind: no record either, whose messages would switch that alarm.
            if (!RegisterDeviceAlarm(AlarmKey(static_cast<int32_t>(id), ENC_ALARM_EVENT_TOPIC), n,
                                     ENC_ALARM_EVENT_TOPIC, kFunction)) {
                continue;
            }
            bool isNew = false;
            {
                boost::mutex::scoped_lock lock(m_topicMapMutex);
                isNew = m_topicMap.find(p) == m_topicMap.end();
            }
            if (isNew) {
                const DataItem data = ReadDataItem(description, true);
                if (Fits(data.name)) {
                    StoreTopicRecord(p, std::string(), std::string(), id, data.name, data.isPropertyState,
                                     data.isBoolean);
                }
            }
        }
    }
    return true;
}

void CAxisCamera::LearnTopicValue(const EventTopicDescription& description, const std::string& topicPath,
                                  const std::string& value, const std::string& alarmText,
                                  const std::string& sourceName, bool property) {
    const std::string idKey = topicPath + value;
    const bool relay = property && sourceName == "RelayToken";
    // A relay value that is no integer ends the text below, after its alarm, and adds no output.
    uint32_t output = 0;
    const bool outputCounts = relay && IsDecimalInteger(value);
    if (outputCounts) output = ParseId(value) + 1u;
    if (!AdmitLearnt(idKey, topicPath, value, outputCounts ? &output : nullptr)) return;
    uint32_t id = 0;
    GetEventId(idKey, &id);
    // Held by an alarm of another kind: the relay output still counts, but no record is made, whose
    // messages would switch that alarm.
    const bool registered = RegisterDeviceAlarm(AlarmKey(static_cast<int32_t>(id), ENC_ALARM_EVENT_TOPIC), alarmText,
                                                ENC_ALARM_EVENT_TOPIC, "RegisterEventTopic");
    bool isNew = false;
    {
        boost::mutex::scoped_lock lock(m_topicMapMutex);
        const auto it = m_topicMap.find(topicPath);
        isNew = it == m_topicMap.end() || it->second.valueIds.find(value) == it->second.valueIds.end();
    }
    if (relay) {
        output = ParseId(value) + 1u;
        m_outputsKnownFromEvents = 1;
        m_topicOutputs.insert(output);
        UpdateAuxEvent(output, "RelayToken", 0);
    }
    if (!isNew || !registered) return;
    const DataItem data = ReadDataItem(description, property);
    if (!Fits(data.name)) return;
    StoreTopicRecord(topicPath, sourceName, value, id, data.name, data.isPropertyState, data.isBoolean);
}

bool CAxisCamera::RegisterDeviceAlarm(uint32_t key, const std::string& text, uint32_t type, const char* function) {
    if (UpdateAlarmOfType(key, text, type, 0)) return true;
    if (m_keyClashLogged.exchange(1) == 0) {
        NCWriteErrorLog(ErrorLogSink(), std::string("TolvarinD - ") + function + " registers nothing under alarm key " +
                                            std::to_string(key) + " for " + IPTextCopy() +
                                            ": an alarm of another kind holds it (said once per device)");
    }
    return false;
}

void CAxisCamera::StoreTopicRecord(const std::string& topicPath, const std::string& sourceName,
                                   const std::string& value, uint32_t id, const std::string& dataName,
                                   uint8_t isPropertyState, uint8_t isBoolean) {
    boost::mutex::scoped_lock lock(m_topicMapMutex);
    EventTopicInfo& record = m_topicMap[topicPath];
    record.sourceItemName = sourceName;
    record.dataItemName = dataName;
    record.isPropertyState = isPropertyState;
    record.dataIsBoolean = isBoolean;
    if (record.valueIds.insert_or_assign(value, id).second) ++m_topicValueEntries;
}

size_t CAxisCamera::TopicRegistrations() const {
    return m_eventIds.size() + m_topicAlarmKeys.size() + m_topicOutputs.size() + m_topicValueEntries.load();
}

bool CAxisCamera::TopicRoomFor(size_t count) {
    if (count == 0) return true;
    if (!m_topicBoundReached && TopicRegistrations() + count <= kMaxTopicRegistrations) return true;
    if (!m_topicBoundReached) {
        m_topicBoundReached = true;
        NCWriteErrorLog(ErrorLogSink(), "TolvarinD - ParseEventInstances registers no more than " +
                                            std::to_string(kMaxTopicRegistrations) + " event topics and values for " +
                                            IPTextCopy());
    }
    return false;
}

bool CAxisCamera::AdmitTopicAlarm(uint32_t key) {
    if (m_topicAlarmKeys.count(key) != 0) return true;
    if (!TopicRoomFor(1)) return false;
    m_topicAlarmKeys.insert(key);
    return true;
}

bool CAxisCamera::AdmitLearnt(const std::string& idKey, const std::string& topicPath, const std::string& value,
                              const uint32_t* output) {
    size_t needed = m_eventIds.count(idKey) == 0 ? 1 : 0;
    {
        boost::mutex::scoped_lock lock(m_topicMapMutex);
        const auto it = m_topicMap.find(topicPath);
        if (it == m_topicMap.end() || it->second.valueIds.count(value) == 0) ++needed;
    }
    if (output != nullptr && m_topicOutputs.count(*output) == 0) ++needed;
    return TopicRoomFor(needed);
}

uint32_t CAxisCamera::EventKeyHash(const std::string& key) {
    // The 32-bit range hash of the device's original build: MurmurHash3 block mixing per signed byte,
    // no final mix. Learnt ids depend on it, so it must not change.
    uint32_t h = 0;
    for (const char byte : key) {
        uint32_t k = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte)));
        k *= 0xcc9e2d51u;
        k = RotateLeft(k, 15);
        k *= 0x1b873593u;
        h ^= k;
        h = RotateLeft(h, 13);
        h = h * 5u + 0xe6546b64u;
    }
    return h;
}

bool CAxisCamera::GetEventId(const std::string& key, uint32_t* id) {
    const auto it = m_eventIds.find(key);
    uint32_t candidate = 0;
    if (it != m_eventIds.end()) {
        candidate = it->second;
    } else {
        candidate = EventKeyHash(key) + 1000u;
        while (m_usedEventIds.count(candidate) != 0) ++candidate;
        m_eventIds.emplace(key, candidate);
        m_usedEventIds.insert(candidate);
    }
    if (id != nullptr) *id = candidate;
    return true;
}

bool CAxisCamera::TopicInfo(const std::string& topicPath, EventTopicInfo* out) const {
    boost::mutex::scoped_lock lock(m_topicMapMutex);
    const auto it = m_topicMap.find(topicPath);
    if (it == m_topicMap.end()) return false;
    if (out != nullptr) *out = it->second;
    return true;
}

size_t CAxisCamera::TopicCount() const {
    boost::mutex::scoped_lock lock(m_topicMapMutex);
    return m_topicMap.size();
}
