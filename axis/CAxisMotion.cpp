// Motion detection outside the stream's own event data: the motion windows and the motion-data stream
// of polling mode, the motion-level start of event mode, the bounded restarts of metadata output, and
// the release of a tampering alarm that no further message has refreshed.
//
// Runs on the monitor thread (the data callback inside Poll), so the motion-data text, the stream
// client and its counts have that one thread; the one exception is SetupMotionDetection from an
// event-mode probe, which runs before the device has a monitor thread.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "CAxisCamera.h"
#include "CStringBuffer.h"
#include "HttpResult.h"
#include "NCTextUtil.h"

namespace {

constexpr int kMotionPollMs = 800;            // one poll per pass keeps the monitor's one-second beat
constexpr uint32_t kEndedPollsToDrop = 5;     // the sixth ended poll in a row drops the stream
constexpr uint32_t kBusyBackoffPasses = 100;  // passes without the stream after a 503
constexpr size_t kMotionTextLimit = 10000;    // undecoded motion data kept, plus the chunk that arrives
constexpr uint32_t kMaxMetadataRestarts = 10; // restarts while the count is at most this: 11 per Connect
constexpr uint32_t kMotionWindows = 8;
constexpr int32_t kHighestImageSource = 31;

bool Older(uint64_t time, int64_t limit) { return static_cast<int64_t>(time) < limit; }
bool Later(uint64_t time, int64_t limit) { return static_cast<int64_t>(time) > limit; }

// An integer at pos as "%d" reads it: leading blanks, an optional sign, digits; false when none.
bool ScanInt(const std::string& text, size_t pos, int32_t* value) {
    constexpr size_t kLongestNumber = 32;  // more digits than any int has, blanks included
    if (pos >= text.size()) return false;
    return ReadInt32(std::string_view(text).substr(pos, kLongestNumber), value);
}

}  // namespace

// ---- Set-up (housekeeping checks) ----

NCResult CAxisCamera::SetupMotionDetection() {
    const int32_t counter = static_cast<int32_t>(m_discoveryCounter.load());
    if (counter % 2 != 0) return ENC_SUCCESSFUL;
    const bool eventMode = m_eventMode != 0;
    if (eventMode && counter < 4) return ENC_SUCCESSFUL;

    NCResult result = ENC_SUCCESSFUL;
    HttpClient::CStringBuffer sink(10000);
    if (!eventMode) {
        HttpResult answer;
        if (!m_mainClient->Request("/axis-cgi/operator/param.cgi?action=list&group=Motion", &sink, &answer, nullptr,
                                   0)) {
            result = ENC_COMMUNICATION_ERROR;
        } else if (answer.status != 200) {
            return ENC_NOT_CONNECTED;
        } else if (sink.m_text.empty()) {
            result = ENC_CAMERA_ERROR;
        } else {
            ReadMotionWindows(sink.m_text);
        }
    } else {
        rapidjson::StringBuffer body;
        rapidjson::Writer<rapidjson::StringBuffer> writer(body);
        writer.StartObject();
        writer.Key("apiVersion");
        writer.String("1.4");
        writer.Key("method");
        writer.String("startMotionLevel");
        writer.Key("context");
        writer.String("");
        writer.EndObject();
        // The device answers errors inside a JSON body, whatever the HTTP status.
        const bool sent = m_mainClient->Request("/local/vmd/control.cgi", &sink, nullptr, body.GetString(), 0);
        if (sent && !sink.m_text.empty() && sink.m_text.find("error") == std::string::npos &&
            (VideoChannel() == 0 || m_is360)) {
            m_vmd4LevelAvailable = 1;
        }
        if (!QueryEventInstances()) result = ENC_CAMERA_ERROR;
    }

    if (m_motionBoxesAvailable && m_metadataStartCount.load() <= kMaxMetadataRestarts) {
        StartMetaDataOutput(MetadataGridWidth(), MetadataGridHeight());
        ++m_metadataStartCount;
    }
    return result;
}

// root.Motion.M0.Name=Entrance
// root.Motion.M0.ImageSource=0
// root.Motion.M0.Left=0
void CAxisCamera::ReadMotionWindows(const std::string& text) {
    const int32_t videoChannel = VideoChannel();
    uint32_t count = 0;
    for (uint32_t i = 0; i < kMotionWindows; ++i) {
        const std::string prefix = "root.Motion.M" + std::to_string(i);
        const std::string nameKey = prefix + ".Name=";
        const size_t name = text.find(nameKey);
        if (name == std::string::npos) {
            RemoveAlarmOfType(i, ENC_ALARM_MOTION);  // a window that is gone, nothing else
            continue;
        }
        const size_t nameStart = name + nameKey.size();
        const size_t nameEnd = text.find('\n', nameStart);
        const std::string windowName = nameEnd == std::string::npos ? std::string()
                                                                    : text.substr(nameStart, nameEnd - nameStart);
        // A window of another image source belongs to another video channel; the 360 camera has one
        // source for all its views.
        const std::string sourceKey = prefix + ".ImageSource=";
        const size_t source = text.find(sourceKey);
        int32_t v = 0;
        if (source != std::string::npos && !m_is360 && ScanInt(text, source + sourceKey.size(), &v) && v >= 0 &&
            v <= kHighestImageSource && v != videoChannel) {
            continue;
        }
        RegisterDeviceAlarm(i, "Motion area " + std::to_string(i) + " " + windowName, ENC_ALARM_MOTION,
                            "ReadMotionWindows");
        ++count;
    }
    m_motionWindowCount = count;
}

// ---- Polling (every pass) ----

NCResult CAxisCamera::PollMotionStatus() {
    const int64_t limit = static_cast<int64_t>(NowFileTime()) - kStreamReportHold;
    const int64_t tampering = static_cast<int64_t>(m_lastTamperingEvent.load());
    if (tampering > 0 && tampering < limit) {
        SetAlarmStateOfType(80, ENC_ALARM_TAMPERING, 0);
        m_lastTamperingEvent = 0;
    }

    const bool windows = m_motionWindowCount.load() != 0;
    const int32_t backoff = static_cast<int32_t>(m_motionBackoffCount.load());
    if (!windows || backoff > 0) {
        if (m_vmd3Active) SendMotionLevel(100);
        if (backoff > 0) m_motionBackoffCount = static_cast<uint32_t>(backoff - 1);
        return windows ? ENC_CAMERA_ERROR : ENC_SUCCESSFUL;
    }
    // The stream has just reported both itself.
    if (Later(m_lastMotionWindowReport.load(), limit) && Later(m_lastMotionLevelReport.load(), limit)) {
        return ENC_SUCCESSFUL;
    }
    if (m_eventMode) return ENC_SUCCESSFUL;

    if (!m_motionDataClient) {
        auto client = std::make_unique<CHttpMultiClient>(IPTextCopy(), m_user, m_password, m_port);
        client->SetTls(Secure() != 0, GetSecureConnParam());
        client->StartGet("/axis-cgi/motion/motiondata.cgi", &CAxisCamera::MotionDataCallback, this);
        m_motionDataClient = std::move(client);
        m_motionDataText.clear();
        m_motionStallCount = 0;
        m_motionBackoffCount = 0;
    }
    bool running = false;
    {
        // A host call from a notice made inside the poll (Quit, DeviceDisconnect) may stop the stream
        // there: the client, still on the stack with its mutex held, is only freed once Poll returned.
        struct Polling {
            std::atomic<bool>& flag;
            explicit Polling(std::atomic<bool>& f) : flag(f) { flag = true; }
            ~Polling() { flag = false; }
        } polling(m_motionPollRunning);
        running = m_motionDataClient->Poll(kMotionPollMs);
    }
    if (m_stoppedMotionDataClient) {
        m_stoppedMotionDataClient.reset();
        return ENC_SUCCESSFUL;
    }
    // Read whether the transfer still runs or not: a device's 503 answer usually ends in the same step.
    long status = 0;
    (void)curl_easy_getinfo(m_motionDataClient->GetEasyHandle(), CURLINFO_RESPONSE_CODE, &status);  // 0 until known
    if (status == 503) {
        // The device serves only so many motion-data streams at once; try again much later.
        NCWriteErrorLog(ErrorLogSink(), "TolvarinD - RetrieveMotionStatus too many users for " + IPTextCopy());
        StopMotionDataStream();
        m_motionBackoffCount = kBusyBackoffPasses;
        return ENC_SUCCESSFUL;
    }
    if (!running) {
        if (++m_motionStallCount > kEndedPollsToDrop) StopMotionDataStream();
        return ENC_SUCCESSFUL;
    }
    m_motionStallCount = 0;
    return ENC_SUCCESSFUL;
}

size_t CAxisCamera::MotionDataCallback(char* data, size_t size, size_t count, void* camera) {
    // Never stop the transfer on account of the data: a record that does not parse is dropped.
    try {
        static_cast<CAxisCamera*>(camera)->ParseMotionData(data, size * count);
    } catch (...) {
        // An exception must not unwind through libcurl.
    }
    return size * count;
}

// group=0;level=12;threshold=50;\r\n
void CAxisCamera::ParseMotionData(const char* data, size_t length) {
    if (data == nullptr || length == 0) return;
    std::string& text = m_motionDataText;
    // Text that never forms a record cannot grow without bound.
    if (text.size() > kMotionTextLimit) text.clear();
    text.append(data, length);

    struct Level {
        int32_t level;
        bool triggered;
    };
    std::map<int32_t, Level> kept;  // per window, the highest level of this chunk
    size_t consumed = 0;            // the decoded prefix, erased at the end in one step
    // The next "key=value;" from `from`: its number, and the position of its ";" in *end.
    auto field = [&text](const char* key, size_t from, int32_t* value, size_t* end) {
        const size_t at = text.find(key, from);
        if (at == std::string::npos) return false;
        *end = text.find(';', at);
        if (*end == std::string::npos) return false;
        *value = ReadDecimal(text, at + std::strlen(key), *end);
        return true;
    };
    for (;;) {
        int32_t g = 0, l = 0, t = 0;
        size_t groupEnd = 0, levelEnd = 0, thresholdEnd = 0;
        if (!field("group=", consumed, &g, &groupEnd) || !field("level=", groupEnd, &l, &levelEnd) ||
            !field("threshold=", levelEnd, &t, &thresholdEnd)) {
            break;
        }
        if (g >= 0 && g < static_cast<int32_t>(kMotionWindows)) {
            const auto it = kept.find(g);
            if (it == kept.end() || l > it->second.level) kept[g] = Level{l, l > t};
        }
        consumed = thresholdEnd;  // up to the record's last ";", which stays
    }
    text.erase(0, consumed);

    const int64_t limit = static_cast<int64_t>(NowFileTime()) - kStreamReportHold;
    const bool setWindows = Older(m_lastMotionWindowReport.load(), limit);
    const bool setLevels = Older(m_lastMotionLevelReport.load(), limit);
    bool stored = false;
    for (const auto& entry : kept) {
        if (setWindows) SetAlarmStateOfType(entry.first, ENC_ALARM_MOTION, entry.second.triggered ? 1 : 0);
        if (setLevels) {
            SetMotionAlarmValue(static_cast<uint32_t>(entry.second.level), entry.first);
            stored = true;
        }
    }
    if (stored) SendMotionLevel(-1);
}

void CAxisCamera::StopMotionDataStream() {
    // Inside the poll only the monitor thread gets here: a Disconnect elsewhere joins that thread first.
    if (m_motionPollRunning.load()) {
        if (m_motionDataClient) m_stoppedMotionDataClient = std::move(m_motionDataClient);
    } else {
        m_motionDataClient.reset();  // ends the transfer
    }
    m_motionStallCount = 0;
    m_motionBackoffCount = 0;
}
