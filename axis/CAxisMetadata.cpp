// Decoding of the metadata a stream carries: trigger data (in JPEG comment segments, record blocks or
// single records) and ONVIF metadata-stream XML with event notifications and analytics boxes. Runs on
// the protocol modules' threads. Device input is read by bounded substring search only; every read
// stays inside the length the module handed over.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "CAxisCamera.h"
#include "CNCDeferredNotices.h"
#include "NCTextUtil.h"

namespace {

constexpr NCResult kNotHandled = 65535;
constexpr uint32_t kMaxTopicLength = 255;  // topics this long or longer are not decoded

const char kVmd4LevelTopic[] = "tnsaxis:CameraApplicationPlatform/VMD/Camera1MotionLevel";
const char kAnalysisTopic[] = "tnsaxis:CameraApplicationPlatform/Analysis";
const char kAlprTopic[] = "tnsaxis:CameraApplicationPlatform/Analysis/ALPR";
const char kBlacklistTopic[] = "tnsaxis:CameraApplicationPlatform/Analysis/Blacklist";
const char kWhitelistTopic[] = "tnsaxis:CameraApplicationPlatform/Analysis/Whitelist";

// A bounded view of device text; every search stays inside it.
struct TextRange {
    const char* begin;
    const char* end;

    int32_t Length() const { return static_cast<int32_t>(end - begin); }
    // First needle at or after from, or null.
    const char* Find(const char* from, const char* needle) const {
        if (from == nullptr || from < begin || from > end) return nullptr;
        return FindInBuffer(from, static_cast<int32_t>(end - from), needle);
    }
    const char* FindChar(const char* from, char c) const {
        if (from == nullptr || from < begin || from >= end) return nullptr;
        return static_cast<const char*>(std::memchr(from, c, static_cast<size_t>(end - from)));
    }
};

// FindInBuffer counts in int32: longer packets are searched in their first 2 GiB only.
uint32_t Bounded(uint32_t length) {
    return length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
               ? static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
               : length;
}

bool Contains(const std::string& text, const char* needle) { return text.find(needle) != std::string::npos; }

// Standard text-to-integer reading (0 without digits), kept in the 32-bit range as the device's own
// conversion keeps it. Reads only the view: trigger values are not terminated.
int32_t TextToInt(std::string_view text) {
    int32_t value = 0;
    (void)ReadInt32(text, &value);
    return value;
}

// Alarm ids are unsigned 32-bit and wrap: a source value near the integer limit plus an offset.
int32_t IdFrom(int32_t source, uint32_t offset) {
    return static_cast<int32_t>(static_cast<uint32_t>(source) + offset);
}

// Trigger text inside the packet, read in place: the frame path allocates nothing.
std::string_view TextAt(const uint8_t* data, uint32_t length) {
    return std::string_view(reinterpret_cast<const char*>(data), length);
}

// The digit after a key prefix; a non-digit or no character gives 0.
int32_t DigitAt(std::string_view key, size_t pos) {
    return pos < key.size() && key[pos] >= '0' && key[pos] <= '9' ? key[pos] - '0' : 0;
}

// Value of an item: from start up to the character before the next "/" (the closing quote).
bool ValueBeforeSlash(const TextRange& range, const char* start, std::string* out, const char** end) {
    const char* slash = range.FindChar(start, '/');
    if (slash == nullptr) return false;
    const char* last = slash - 1;
    *out = last > start ? std::string(start, last) : std::string();
    *end = last;
    return true;
}

int16_t ToGrid(double value) {
    // Truncated toward zero; values beyond the 32-bit range are clamped, then kept to 16 bits.
    if (std::isnan(value)) return 0;
    int32_t whole = 0;
    if (value >= 2147483647.0) {
        whole = std::numeric_limits<int32_t>::max();
    } else if (value <= -2147483648.0) {
        whole = std::numeric_limits<int32_t>::min();
    } else {
        whole = static_cast<int32_t>(value);
    }
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(whole) & 0xFFFFu));
}

}  // namespace

NCResult CAxisCamera::HandleMetadataPacket(const uint8_t* data, uint32_t length, uint64_t time, uint32_t channel,
                                           uint32_t kind) {
    if (!MetadataRecord().set) return ENC_NOT_IMPLEMENTED;
    if (data == nullptr) return kNotHandled;
    switch (kind) {
    case 0: {  // JPEG frame: the trigger data is a comment segment that begins 0x0A 0x03
        if (length < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return kNotHandled;
        uint64_t pos = 2;
        while (pos + 4 <= length && data[pos] == 0xFF) {
            const uint32_t segment = (static_cast<uint32_t>(data[pos + 2]) << 8) | data[pos + 3];
            if (segment >= 4 && data[pos + 1] == 0xFE && pos + 2 + segment <= length && data[pos + 4] == 0x0A &&
                data[pos + 5] == 0x03) {
                HandleTriggerData(TextAt(data + pos + 6, segment - 4), time, channel);
                return ENC_SUCCESSFUL;
            }
            pos += static_cast<uint64_t>(segment) + 2;
        }
        return kNotHandled;
    }
    case 1: {  // record block behind sixteen 0xAA bytes
        if (length <= 20) return kNotHandled;
        for (uint32_t i = 0; i < 16; ++i) {
            if (data[i] != 0xAA) return kNotHandled;
        }
        uint64_t pos = 16;
        while (pos + 4 < length) {
            if (data[pos + 2] != 0x0A) return kNotHandled;
            const uint32_t record = (static_cast<uint32_t>(data[pos]) << 8) | data[pos + 1];
            if (record < 2 || pos + 2 + record > length) return kNotHandled;
            if (data[pos + 3] == 0x03) {
                HandleTriggerData(TextAt(data + pos + 4, record - 2), time, channel);
                return ENC_SUCCESSFUL;
            }
            pos += static_cast<uint64_t>(record) + 2;
        }
        return kNotHandled;
    }
    case 2: {  // single record: 0x0A 0x03, length byte, text
        if (length < 3 || data[0] != 0x0A || data[1] != 0x03) return kNotHandled;
        const uint32_t n = data[2];
        if (3u + n <= length) HandleTriggerData(TextAt(data + 3, n), time, channel);
        return kNotHandled;
    }
    case 3: {  // ONVIF metadata-stream XML
        const char* text = reinterpret_cast<const char*>(data);
        const TextRange packet{text, text + Bounded(length)};
        const char* open = packet.Find(text, "<tt:MetadataStream");
        const char* close = open != nullptr ? packet.Find(open, "</tt:MetadataStream") : nullptr;
        if (close == nullptr) return ENC_SUCCESSFUL;
        const uint32_t elementLength = static_cast<uint32_t>(close - open);
        if (m_motionBoxesAvailable.load() != 0) HandleAnalyticsBoxes(open, elementLength, channel);
        HandleEventMessage(open, elementLength);
        return kNotHandled;
    }
    default:
        return kNotHandled;
    }
}

int32_t CAxisCamera::SourceNumber(std::string_view text) { return TextToInt(text); }

NCResult CAxisCamera::HandleTriggerData(std::string_view text, uint64_t, uint32_t) {
    // Only the first two characters of a key are compared, so only one-digit channels can match; a
    // longer channel gets a key that no two characters equal.
    const uint16_t videoChannel = VideoChannel();
    char tamperingKey[2] = {'T', '0'};
    const bool tamperingMatches = Is360() || videoChannel <= 9;
    if (!Is360()) tamperingKey[1] = static_cast<char>('0' + videoChannel % 10);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t colon = text.find(':', pos);
        if (colon == std::string_view::npos) break;
        const size_t semicolon = text.find(';', colon + 1);
        if (semicolon == std::string_view::npos) break;
        const std::string_view key = text.substr(pos, colon - pos);
        const std::string_view value = text.substr(colon + 1, semicolon - colon - 1);
        pos = semicolon + 1;
        if (key.compare(0, 2, "ML") == 0) {
            SetMotionAlarmValue(static_cast<uint32_t>(TextToInt(value)), DigitAt(key, 2));
            m_lastMotionLevelReport = NowFileTime();
        } else if (key.compare(0, 1, "M") == 0) {
            SetAlarmStateOfType(DigitAt(key, 1), ENC_ALARM_MOTION, TextToInt(value) != 0 ? 1 : 0);
            m_lastMotionWindowReport = NowFileTime();
        } else if (key.compare(0, 2, "IO") == 0) {
            SetAlarmStateOfType(DigitAt(key, 2) + 1, ENC_ALARM_DIGITAL_INPUT, TextToInt(value) != 0 ? 1 : 0);
            m_lastInputReport = NowFileTime();
        } else if (tamperingMatches && key.size() >= 2 && key[0] == tamperingKey[0] && key[1] == tamperingKey[1]) {
            SetAlarmStateOfType(80, ENC_ALARM_TAMPERING, value != "0" ? 1 : 0);
        }
    }
    SendMotionLevel(-1);
    return ENC_SUCCESSFUL;
}

bool CAxisCamera::ReadSimpleItems(const std::string& text, const std::string& sourceName,
                                  const std::string& dataName, std::string* dataValue,
                                  std::string* sourceValue) const {
    const TextRange range{text.data(), text.data() + text.size()};
    const char* pos = range.Find(range.begin, "tt:Source");
    if (pos == nullptr) return false;
    if (!sourceName.empty()) {
        const char* name = range.Find(pos, sourceName.c_str());
        const char* value = name != nullptr ? range.Find(name + sourceName.size(), "Value") : nullptr;
        if (value == nullptr || value + 7 > range.end) return false;
        std::string found;
        if (!ValueBeforeSlash(range, value + 7, &found, &pos)) return false;
        if (sourceValue != nullptr) *sourceValue = found;
    }
    const char* item = range.Find(pos, "tt:SimpleItem");
    const char* name = item != nullptr ? range.Find(item, dataName.c_str()) : nullptr;
    if (!dataName.empty() && name == nullptr) return false;
    if (name == nullptr) name = item;  // an empty name matches where the search stands
    const char* value = name != nullptr ? range.Find(name + dataName.size(), "Value") : nullptr;
    if (value == nullptr || value + 7 > range.end) return false;
    std::string found;
    const char* end = nullptr;
    if (!ValueBeforeSlash(range, value + 7, &found, &end)) return false;
    if (dataValue != nullptr) *dataValue = found;
    return true;
}

NCResult CAxisCamera::HandleEventMessage(const char* xml, uint32_t length) {
    if (xml == nullptr) return ENC_SUCCESSFUL;
    const TextRange range{xml, xml + Bounded(length)};
    const char* topicTag = range.Find(xml, "wsnt:Topic");
    const char* topicOpen = topicTag != nullptr ? range.FindChar(topicTag, '>') : nullptr;
    const char* topicStart = topicOpen != nullptr ? topicOpen + 1 : nullptr;
    const char* topicEnd = topicStart != nullptr ? range.Find(topicStart, "</wsnt:Topic") : nullptr;
    if (topicEnd == nullptr) return ENC_SUCCESSFUL;
    if (static_cast<uint32_t>(topicEnd - topicStart) >= kMaxTopicLength) return ENC_SUCCESSFUL;
    const std::string topic(topicStart, topicEnd);
    // The items are looked up behind the topic only.
    const std::string rest(topicEnd, range.end);

    int32_t id = 0;
    uint32_t type = 4;
    uint8_t state = 0;
    bool stateful = true;
    std::string sourceValue, dataValue;
    const std::string vmd3Topic = Vmd3Topic();

    if (Contains(topic, kVmd4LevelTopic)) {
        const char* valueTag = range.Find(topicStart, "Value=");
        const char* quote = valueTag != nullptr ? range.FindChar(valueTag, '"') : nullptr;
        std::string text;
        const char* end = nullptr;
        if (quote == nullptr || !ValueBeforeSlash(range, quote + 1, &text, &end)) return 1;
        char* parsedEnd = nullptr;
        const double number = std::strtod(text.c_str(), &parsedEnd);
        if (parsedEnd == text.c_str() || !std::isfinite(number)) return 1;
        const int32_t level = number >= 2147483647.0    ? std::numeric_limits<int32_t>::max()
                              : number <= -2147483648.0 ? std::numeric_limits<int32_t>::min()
                                                        : static_cast<int32_t>(number);
        SetMotionAlarmValue(static_cast<uint32_t>(level), 40);
        SendMotionLevel(-1);
        id = 40;
        type = 0;
        state = level > 0 ? 1 : 0;
    } else if (Contains(topic, "tns1:Device/tnsaxis:IO/Port")) {
        if (!ReadSimpleItems(rest, "port", "state", &dataValue, &sourceValue)) return 1;
        id = IdFrom(SourceNumber(sourceValue), 1);
        type = 2;
        state = dataValue == "1" ? 1 : 0;
    } else if (Contains(topic, "tns1:VideoAnalytics/tnsaxis:MotionDetection") ||
               Contains(topic, "tns1:VideoAnalytics/MotionDetection")) {
        if (!ReadSimpleItems(rest, "window", "motion", &dataValue, &sourceValue)) return 1;
        id = SourceNumber(sourceValue);
        type = 0;
        state = dataValue == "1" ? 1 : 0;
    } else if (Contains(topic, "tns1:Device/tnsaxis:IO/tnsaxis:VirtualInput") ||
               Contains(topic, "tns1:Device/tnsaxis:IO/VirtualInput")) {
        if (!ReadSimpleItems(rest, "port", "active", &dataValue, &sourceValue)) return 1;
        id = IdFrom(SourceNumber(sourceValue), 200);
        type = 7;
        state = dataValue == "1" ? 1 : 0;
    } else if (Contains(topic, "tns1:VideoSource/tnsaxis:Tampering")) {
        if (!ReadSimpleItems(rest, "channel", "tampering", &dataValue, &sourceValue)) return 1;
        if (static_cast<int64_t>(SourceNumber(sourceValue)) != static_cast<int64_t>(VideoChannel()) + 1) return 1;
        m_lastTamperingEvent = NowFileTime();
        id = 80;
        type = 3;
        state = dataValue == "1" ? 1 : 0;
    } else if (!vmd3Topic.empty() && Contains(topic, vmd3Topic.c_str()) && m_vmd4LevelAvailable.load() == 0) {
        if (!ReadSimpleItems(rest, "areaid", "active", &dataValue, &sourceValue)) return 1;
        id = IdFrom(SourceNumber(sourceValue), 30);
        type = 0;
        state = dataValue == "1" ? 1 : 0;
        m_vmd3Active = state;
        SendMotionLevel(state != 0 ? 100 : 0);
    } else if (Contains(topic, kAnalysisTopic)) {
        if (Contains(topic, kAlprTopic)) {
            id = 500;
            SendPlateText(range.begin, range.end, topicEnd);
        } else if (Contains(topic, kBlacklistTopic)) {
            id = 501;
        } else if (Contains(topic, kWhitelistTopic)) {
            id = 502;
        }
        type = 4;
        state = 1;
        stateful = false;
    } else {
        std::string sourceName, dataName;
        uint8_t isBoolean = 0;
        {
            boost::mutex::scoped_lock lock(m_topicMapMutex);
            const auto it = m_topicMap.find(topic);
            if (it == m_topicMap.end()) return ENC_SUCCESSFUL;
            stateful = it->second.isPropertyState != 0;
            sourceName = it->second.sourceItemName;
            dataName = it->second.dataItemName;
        }
        if (!ReadSimpleItems(rest, sourceName, dataName, &dataValue, &sourceValue)) return 1;
        {
            boost::mutex::scoped_lock lock(m_topicMapMutex);
            const auto it = m_topicMap.find(topic);
            if (it == m_topicMap.end()) return ENC_SUCCESSFUL;
            const std::map<std::string, uint32_t>& ids = it->second.valueIds;
            const auto value = ids.find(sourceValue);
            if (value != ids.end()) {
                id = static_cast<int32_t>(value->second);
            } else if (ids.size() == 1) {
                id = static_cast<int32_t>(ids.begin()->second);
            }
            isBoolean = it->second.dataIsBoolean;
        }
        type = 4;
        state = isBoolean == 0 || dataValue == "1" ? 1 : 0;
    }

    // A number from the device switches only an alarm of the kind the message names: the offsets put
    // input "port" 79 and virtual input "port" -120 on the tampering key, window 9 on a learnt event's.
    SetAlarmStateOfType(id, type, state);
    if (!stateful && state != 0) SetAlarmStateOfType(id, type, 0);
    return ENC_SUCCESSFUL;
}

void CAxisCamera::SendPlateText(const char* begin, const char* end, const char* topicEnd) {
    const TextRange range{begin, end};
    // "Name="plate"" then its "Value="..."" behind it; the country the same way, when present.
    const auto itemValue = [&range, topicEnd](const char* item, std::string* out) {
        const char* name = range.Find(topicEnd, item);
        const char* value = name != nullptr ? range.Find(name, "Value=\"") : nullptr;
        const char* close = value != nullptr ? range.FindChar(value + 7, '"') : nullptr;
        if (close == nullptr) return false;
        out->assign(value + 7, close);
        return true;
    };
    std::string plate, country;
    if (!itemValue("Name=\"plate\"", &plate)) return;
    if (itemValue("Name=\"country\"", &country)) plate += "," + country;
    const NCClbkRecord record = MetadataRecord();
    if (!record.set) return;
    const uint64_t now = NowFileTime();
    NCDeliverNotice(this, [record, plate = std::move(plate), now] {
        record.As<MetaDataClbk>()(record.second, plate.c_str(), static_cast<uint32_t>(plate.size()), now, 0,
                                  NC_METADATA_PLATE_TEXT, record.first);
    });
}

bool CAxisCamera::ReadFloatAttribute(const char* start, uint32_t length, const char* prefix, float* out) {
    if (start == nullptr || prefix == nullptr || out == nullptr) return false;
    const TextRange range{start, start + Bounded(length)};
    const char* found = range.Find(start, prefix);
    if (found == nullptr) return false;
    const char* value = found + std::strlen(prefix);
    const char* quote = range.FindChar(value, '"');
    if (quote == nullptr || quote - value >= 16) return false;
    char buffer[16] = {};
    std::memcpy(buffer, value, static_cast<size_t>(quote - value));
    float parsed = 0;
    if (std::sscanf(buffer, "%f", &parsed) == 1) *out = parsed;
    return true;
}

bool CAxisCamera::ReadBoxAttributes(const char* start, uint32_t length, double* left, double* bottom,
                                    double* right, double* top) {
    float value = 0;
    if (!ReadFloatAttribute(start, length, "left=\"", &value)) return false;
    *left = value;
    if (!ReadFloatAttribute(start, length, "top=\"", &value)) return false;
    *top = value;
    if (!ReadFloatAttribute(start, length, "right=\"", &value)) return false;
    *right = value;
    if (!ReadFloatAttribute(start, length, "bottom=\"", &value)) return false;
    *bottom = value;
    return true;
}

void CAxisCamera::MapBoundingBox(kolvane_mtd::MotionBox* box, double left, double bottom, double right, double top,
                                 uint32_t channel) const {
    std::array<double, 4> m{{1, 0, 0, 1}};
    RotationMatrix(channel, &m);
    const double width = MetadataGridWidth();
    const double height = MetadataGridHeight();
    const auto map = [&](double x, double y, int16_t* gx, int16_t* gy) {
        const double rx = m[0] * x + m[1] * y;
        const double ry = m[2] * x + m[3] * y;
        *gx = ToGrid((rx + 1) / (2 / width));
        *gy = ToGrid((ry - 1) / (-2 / height));
    };
    map(left, bottom, &box->x1, &box->y1);
    map(right, top, &box->x2, &box->y2);
}

NCResult CAxisCamera::HandleAnalyticsBoxes(const char* xml, uint32_t length, uint32_t channel) {
    if (xml == nullptr) return ENC_SUCCESSFUL;
    const TextRange range{xml, xml + Bounded(length)};
    if (range.Find(xml, "<tt:VideoAnalytics") == nullptr) return ENC_SUCCESSFUL;
    std::vector<kolvane_mtd::MotionBox> boxes;
    uint32_t area = 0;  // 32-bit sum, wrapping
    const char* box = range.Find(xml, "<tt:BoundingBox");
    while (box != nullptr) {
        const char* close = range.Find(box, "/>");
        if (close == nullptr) break;
        const uint32_t span = static_cast<uint32_t>(close - box);
        // One variable for all four, as the device's readings expect: a coordinate that is no number
        // takes the one read before it.
        float value = 0;
        double left = 0, top = 0, right = 0, bottom = 0;
        bool complete = ReadFloatAttribute(box, span, "left=\"", &value);
        left = value;
        complete = complete && ReadFloatAttribute(box, span, "top=\"", &value);
        top = value;
        complete = complete && ReadFloatAttribute(box, span, "right=\"", &value);
        right = value;
        complete = complete && ReadFloatAttribute(box, span, "bottom=\"", &value);
        bottom = value;
        if (complete) {
            kolvane_mtd::MotionBox mapped;
            MapBoundingBox(&mapped, left, bottom, right, top, channel);
            if (mapped.x1 > mapped.x2) std::swap(mapped.x1, mapped.x2);
            if (mapped.y1 > mapped.y2) std::swap(mapped.y1, mapped.y2);
            const int16_t h = static_cast<int16_t>(mapped.y2 - mapped.y1 + 1);
            const int16_t w = static_cast<int16_t>(mapped.x2 - mapped.x1 + 1);
            area += static_cast<uint32_t>(static_cast<int32_t>(h) * static_cast<int32_t>(w));
            boxes.push_back(mapped);
        }
        box = range.Find(close + 2, "<tt:BoundingBox");
    }
    const uint32_t cells = MetadataGridWidth() * MetadataGridHeight();
    int32_t level = 0;
    if (cells != 0) {
        const float ratio = static_cast<float>(static_cast<int32_t>(area)) / static_cast<float>(cells) * 100.0f;
        level = ratio >= 2147483647.0f    ? std::numeric_limits<int32_t>::max()
                : ratio <= -2147483648.0f ? std::numeric_limits<int32_t>::min()
                                          : static_cast<int32_t>(ratio);
    }
    UpdateMotionBoxes(boxes, level);
    SendMotionLevel(-1);
    return ENC_SUCCESSFUL;
}
