// Registration of the device's event topics: the topic set of an event-service answer becomes alarms
// with fixed ids for the events the driver knows by name, auxiliary events for relay outputs, and
// learnt alarms plus topic-map records for everything else (the metadata decoding reads the records).
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cstring>
#include <istream>
#include <set>
#include <stdexcept>
#include <streambuf>

#include "CAxisCamera.h"

namespace {

namespace pt = boost::property_tree;

const char kAttributes[] = "<xmlattr>";
const char kAlprTopic[] = "tnsaxis:CameraApplicationPlatform/Analysis/ALPR";

// Reads a text in place: the reader copies its input once more by itself, and the texts are large
// (the biggest topic group is about 10 KB).
class TextReader : public std::streambuf {
public:
    explicit TextReader(const std::string& text) {
        char* begin = const_cast<char*>(text.data());  // read only: nothing is put back
        setg(begin, begin, begin + text.size());
    }
};

// Abandons the rest of the topic text being read.
struct TopicTextError : std::runtime_error {
    explicit TopicTextError(const char* what) : std::runtime_error(what) {}
};

bool IsElement(const pt::ptree::value_type& child) {
    return child.first != kAttributes && child.first != "<xmlcomment>";
}

// Attribute lookups by name as written (no path splitting: names may hold dots).
const pt::ptree* Attributes(const pt::ptree& element) {
    const auto it = element.find(kAttributes);
    return it == element.not_found() ? nullptr : &it->second;
}

bool HasAttributes(const pt::ptree& element) {
    const pt::ptree* attributes = Attributes(element);
    return attributes != nullptr && !attributes->empty();
}

const std::string* Attribute(const pt::ptree& element, const char* name) {
    const pt::ptree* attributes = Attributes(element);
    if (attributes == nullptr) return nullptr;
    const auto it = attributes->find(name);
    return it == attributes->not_found() ? nullptr : &it->second.data();
}

std::string AttributeOr(const pt::ptree& element, const char* name, const std::string& fallback) {
    const std::string* value = Attribute(element, name);
    return value != nullptr ? *value : fallback;
}

const pt::ptree* FirstChild(const pt::ptree& element, const char* name) {
    const auto it = element.find(name);
    return it == element.not_found() ? nullptr : &it->second;
}

const pt::ptree::value_type* FirstElement(const pt::ptree& element) {
    for (const auto& child : element) {
        if (IsElement(child)) return &child;
    }
    return nullptr;
}

// A topic element's first child element, or an empty tree. A reference either way: a conditional
// between the child and a temporary would copy the whole subtree for every topic.
const pt::ptree& MessageDescription(const pt::ptree& topic) {
    static const pt::ptree kNone;
    const pt::ptree::value_type* first = FirstElement(topic);
    return first != nullptr ? first->second : kNone;
}

bool IsTopic(const pt::ptree& element) {
    const std::string* flag = Attribute(element, "wstop:topic");
    return flag != nullptr && *flag == "true";
}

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

// The first simple item of the message description's first source instance, when it has attributes.
const pt::ptree* SourceItem(const pt::ptree& description) {
    const pt::ptree* source = FirstChild(description, "aev:SourceInstance");
    return source != nullptr ? FirstChild(*source, "aev:SimpleItemInstance") : nullptr;
}

bool HasSourceItemWithAttributes(const pt::ptree& description) {
    for (const auto& child : description) {
        if (child.first != "aev:SourceInstance") continue;
        for (const auto& item : child.second) {
            if (item.first == "aev:SimpleItemInstance" && HasAttributes(item.second)) return true;
        }
    }
    return false;
}

struct DataItem {
    std::string name;
    uint8_t isPropertyState = 0;
    uint8_t isBoolean = 0;
};

// The first simple item of the description's first data instance; its absence throws when required.
DataItem ReadDataItem(const pt::ptree& description, bool required) {
    DataItem item;
    const pt::ptree* data = FirstChild(description, "aev:DataInstance");
    const pt::ptree* simple = data != nullptr ? FirstChild(*data, "aev:SimpleItemInstance") : nullptr;
    if (simple == nullptr || !HasAttributes(*simple)) {
        if (required) throw TopicTextError("topic without a data item");
        return item;
    }
    item.name = AttributeOr(*simple, "Name", std::string());
    item.isBoolean = AttributeOr(*simple, "Type", std::string()) == "xsd:boolean" ? 1 : 0;
    item.isPropertyState = AttributeOr(*simple, "isPropertyState", std::string()) == "true" ? 1 : 0;
    return item;
}

// The XML reader descends recursively, one level per element, so a deeply nested text would exhaust
// the stack of the thread that queries (the monitor thread has 256 KiB); topic texts nest a handful of
// levels. The count below follows the reader's own tokens: comments, CDATA sections, processing
// instructions and declarations (a DOCTYPE with its bracketed subset) hold no elements, and quoted
// attribute values may hold any character. It may count more levels than the reader, never fewer.
constexpr int kMaxNesting = 64;

// Position after the first occurrence of terminator at or after pos; npos when there is none.
size_t After(const std::string& text, size_t pos, const char* terminator) {
    const size_t at = text.find(terminator, pos);
    return at == std::string::npos ? std::string::npos : at + std::strlen(terminator);
}

bool NestingWithinLimit(const std::string& text) {
    int depth = 0;
    size_t pos = 0;
    while ((pos = text.find('<', pos)) != std::string::npos) {
        if (text.compare(pos, 4, "<!--") == 0) {
            pos = After(text, pos + 4, "-->");
        } else if (text.compare(pos, 9, "<![CDATA[") == 0) {
            pos = After(text, pos + 9, "]]>");
        } else if (text.compare(pos, 2, "<?") == 0) {
            pos = After(text, pos + 2, "?>");
        } else if (text.compare(pos, 2, "<!") == 0) {
            // A declaration ends at the first ">" outside its brackets.
            int brackets = 0;
            size_t end = pos + 2;
            for (; end < text.size(); ++end) {
                const char c = text[end];
                if (c == '[') {
                    ++brackets;
                } else if (c == ']') {
                    if (brackets > 0) --brackets;
                } else if (c == '>' && brackets == 0) {
                    break;
                }
            }
            pos = end < text.size() ? end + 1 : std::string::npos;
        } else {
            // A quote opens a value only after "=": elsewhere (an element name may hold quotes) the reader
            // takes it as a plain character.
            const bool closing = text.compare(pos, 2, "</") == 0;
            char quote = 0;
            char previous = 0;  // last character outside values other than white space
            size_t end = pos + 1;
            for (; end < text.size(); ++end) {
                const char c = text[end];
                if (quote != 0) {
                    if (c == quote) {
                        quote = 0;
                        previous = c;
                    }
                    continue;
                }
                if (c == '>') break;
                if (!closing && previous == '=' && (c == '"' || c == '\'')) {
                    quote = c;
                } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                    previous = c;
                }
            }
            if (end >= text.size()) return true;  // an unfinished tag ends the reading there
            if (closing) {
                if (depth > 0) --depth;  // a stray closing tag is an error to the reader, not a credit
            } else if (text[end - 1] != '/' && ++depth > kMaxNesting) {
                return false;
            }
            pos = end + 1;
        }
        if (pos == std::string::npos) return true;
    }
    return true;
}

uint32_t RotateLeft(uint32_t value, unsigned bits) { return (value << bits) | (value >> (32u - bits)); }

}  // namespace

void CAxisCamera::ParseEventInstances(const std::vector<std::string>& topicTexts) {
    for (const std::string& text : topicTexts) {
        // A bad text loses only its own remaining topics; what it registered so far stays.
        try {
            if (!NestingWithinLimit(text)) continue;
            pt::ptree document;
            TextReader reader(text);
            std::istream input(&reader);
            pt::read_xml(input, document, pt::xml_parser::trim_whitespace | pt::xml_parser::no_comments);
            for (const auto& group : document) {
                if (!IsElement(group)) continue;
                const pt::ptree& g = group.second;
                std::string groupNiceName;
                if (HasAttributes(g)) {
                    const std::string* nice = Attribute(g, "aev:NiceName");
                    if (nice == nullptr) throw TopicTextError("group without a nice name");
                    groupNiceName = *nice;
                    if (groupNiceName == "Recording Config" || groupNiceName == "Storage" ||
                        groupNiceName == "PTZController") {
                        continue;
                    }
                }
                for (const auto& second : g) {
                    if (!IsElement(second)) continue;
                    const pt::ptree& t = second.second;
                    const std::string secondPath = group.first + "/" + second.first;
                    bool skipFirst = false;
                    if (IsTopic(t)) {
                        RegisterEventTopic(MessageDescription(t), groupNiceName,
                                           AttributeOr(t, "aev:NiceName", second.first), secondPath);
                        skipFirst = true;
                    }
                    for (const auto& third : t) {
                        if (!IsElement(third)) continue;
                        if (skipFirst) {
                            skipFirst = false;
                            continue;
                        }
                        const pt::ptree& m = third.second;
                        if (!IsTopic(m)) continue;
                        const std::string nice =
                            AttributeOr(m, "Name", AttributeOr(m, "aev:NiceName", third.first));
                        RegisterEventTopic(MessageDescription(m), groupNiceName, nice,
                                           secondPath + "/" + third.first);
                    }
                }
            }
        } catch (const std::exception&) {
            // Malformed XML or a topic the rules cannot read: go on with the next text.
        }
    }
}

bool CAxisCamera::RegisterEventTopic(const pt::ptree& description, const std::string& groupNiceName,
                                     const std::string& topicNiceName, const std::string& topicPath) {
    const std::string& n = topicNiceName;
    const std::string& p = topicPath;
    if (!Fits(p) || !Fits(n) || !Fits(groupNiceName)) return false;
    if (p == kAlprTopic) {
        if (AdmitTopicAlarm(508)) UpdateAlarm(508, "Plate", 4, 0);
        if (AdmitTopicAlarm(509)) UpdateAlarm(509, "Black List Plate", 4, 0);
        if (AdmitTopicAlarm(510)) UpdateAlarm(510, "White List Plate", 4, 0);
    }
    bool property = false;
    if (HasAttributes(description)) {
        const std::string* isProperty = Attribute(description, "aev:isProperty");
        if (isProperty == nullptr) return false;
        property = *isProperty == "true";
    }

    for (const auto& child : description) {
        if (child.first == "aev:SourceInstance") {
            const pt::ptree* simple = FirstChild(child.second, "aev:SimpleItemInstance");
            if (simple == nullptr) throw TopicTextError("source instance without a simple item");
            std::string sourceName, sourceNiceName;
            if (const pt::ptree* first = SourceItem(description)) {
                sourceName = AttributeOr(*first, "Name", std::string());
                sourceNiceName = AttributeOr(*first, "aev:NiceName", std::string());
            }
            if (!Fits(sourceName) || !Fits(sourceNiceName)) continue;
            for (const auto& valueElement : *simple) {
                if (valueElement.first != "aev:Value") continue;
                const std::string& v = valueElement.second.data();
                if (!Fits(v)) continue;
                if (property) {
                    const std::string t = n + " " + v;
                    if (n == "Digital input port") {
                        const uint32_t key = ParseId(v) + 9u;
                        if (AdmitTopicAlarm(key)) {
                            UpdateAlarm(key, v == "-1" ? std::string("Physical connector  ANY") : "Physical connector " + v,
                                        2, 0);
                        }
                    } else if (n == "Virtual input") {
                        if (v == "1" && AdmitTopicAlarm(AlarmKey(201, 7))) AddAlarm(201, t, 7);
                    } else if (n == "Motion detection") {
                        const auto id = static_cast<int32_t>(ParseId(v));
                        if (AdmitTopicAlarm(AlarmKey(id, 0))) AddAlarm(id, t + " " + sourceNiceName, 0);
                    } else if (n == "VMD 3" && m_vmd4LevelAvailable.load() == 0) {
                        const auto id = static_cast<int32_t>(ParseId(v) + 30u);
                        if (AdmitTopicAlarm(AlarmKey(id, 0))) AddAlarm(id, "VMD 3", 0);
                    } else {
                        LearnTopicValue(description, p, v, t, sourceName, true);
                    }
                } else if (n == "Camera tampering") {
                    if (AdmitTopicAlarm(88)) UpdateAlarm(88, "Tampering ", 3, 0);
                } else {
                    LearnTopicValue(description, p, v, groupNiceName + " " + n + " " + v, std::string(), false);
                }
            }
        } else if (child.first == "aev:DataInstance") {
            if (!property) {
                if (m_vmd4LevelAvailable.load() != 0 && n == "Camera1MotionLevel" && AdmitTopicAlarm(2040)) {
                    UpdateAlarm(2040, "VMD 4 Motion Level", 0, 0);
                }
            } else if (!HasSourceItemWithAttributes(description)) {
                if (!AdmitLearnt(n, p, std::string(), nullptr)) continue;
                uint32_t id = 0;
                GetEventId(n, &id);
                AddAlarm(static_cast<int32_t>(id), n, 4);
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
    }
    return true;
}

void CAxisCamera::LearnTopicValue(const pt::ptree& description, const std::string& topicPath,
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
    AddAlarm(static_cast<int32_t>(id), alarmText, 4);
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
    if (!isNew) return;
    const DataItem data = ReadDataItem(description, property);
    if (!Fits(data.name)) return;
    StoreTopicRecord(topicPath, sourceName, value, id, data.name, data.isPropertyState, data.isBoolean);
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
        ErrorLogSink().Write("TolvarinD - ParseEventInstances registers no more than " +
                                 std::to_string(kMaxTopicRegistrations) + " event topics and values for " +
                                 IPTextCopy(),
                             100);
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
