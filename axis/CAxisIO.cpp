// I/O ports and relay outputs: port discovery paced by the discovery counter on the monitor thread's
// housekeeping checks, input polling and the tampering alarm of polling mode, and the host's relay
// switch. Every request goes through the main client; the monitor thread runs all of it except
// SetAuxValue, which a host thread calls at the same time (the client's mutex serialises them).

#include "CAxisCamera.h"
#include "CNCMotionThread.h"
#include "CStringBuffer.h"
#include "HttpResult.h"
#include "NCTextUtil.h"

namespace {

constexpr int32_t kDiscoveryPeriod = 5;     // housekeeping checks per discovery
constexpr uint32_t kListedPorts = 20;       // ports read from the IOPort parameter list
constexpr uint32_t kCheckedPorts = 5;       // inputs and outputs asked one by one on older firmware
constexpr size_t kShortestPortStates = 12;  // "port1=active" without its line end
constexpr size_t kShortestInputCheck = 9;   // "input1=0" and its line end

bool At(const std::string& text, size_t pos, const char* word) {
    const std::string w(word);
    return pos <= text.size() && text.compare(pos, w.size(), w) == 0;
}

// Text from pos up to the next line feed; empty when no line feed follows.
std::string ToLineEnd(const std::string& text, size_t pos) {
    if (pos > text.size()) return std::string();
    const size_t end = text.find('\n', pos);
    return end == std::string::npos ? std::string() : text.substr(pos, end - pos);
}

}  // namespace

int32_t CAxisCamera::ReadDecimal(const std::string& text, size_t begin, size_t end) {
    int32_t value = 0;
    if (begin < text.size() && end > begin) (void)ReadInt32(std::string_view(text).substr(begin, end - begin), &value);
    return value;
}

bool CAxisCamera::MonitorStopRequested() const {
    // The pass's own thread: a newer one may already be published while a stopped pass finishes.
    CNCMotionThread* thread = PassThread();
    if (thread == nullptr) thread = MonitorThread();
    return thread != nullptr && thread->IsStopRequested();
}

// ---- Discovery ----

NCResult CAxisCamera::ReadIOConfiguration() {
    if (static_cast<int32_t>(++m_discoveryCounter) < kDiscoveryPeriod) return ENC_SUCCESSFUL;
    m_discoveryCounter = 0;

    // A rejected certificate seen by either client becomes the state of the certificate alarm.
    if (!GetSecureConnParam().empty() && CertificateInvalid() == 0 &&
        (m_mainClient->VerificationFailed() || m_secondClient->VerificationFailed())) {
        SetCertificateInvalid(1);
    }
    if (m_eventMode && m_outputsKnownFromEvents) return ENC_SUCCESSFUL;
    if (m_apiLevel == 0xFFFF) QueryApiLevel();
    if (!m_eventMode) (void)ReadTamperingConfiguration();  // its result tells the caller nothing

    m_inputPorts.clear();
    const uint32_t level = m_apiLevel;
    if (level == 300) {
        DiscoverPortsFromList();
    } else if (level != 0xFFFF) {
        if (!DiscoverPortsByChecks()) return ENC_SUCCESSFUL;  // stopped between two checks
    }
    const size_t comma = m_inputPorts.rfind(',');
    if (comma != std::string::npos) m_inputPorts.erase(comma);
    return ENC_SUCCESSFUL;
}

// root.IOPort.I0.Configurable=no
// root.IOPort.I0.Direction=input
// root.IOPort.I0.Input.Name=Door
// root.IOPort.I1.Direction=output
void CAxisCamera::DiscoverPortsFromList() {
    HttpClient::CStringBuffer sink(2048);
    HttpResult result;
    if (!m_mainClient->Request("/axis-cgi/param.cgi?action=list&group=root.IOPort", &sink, &result, nullptr, 0) ||
        result.status != 200) {
        return;
    }
    const std::string& text = sink.m_text;
    const bool eventMode = m_eventMode != 0;
    // Ports are numbered from 0 without gaps; the first missing number ends the list.
    for (uint32_t n = 0; n < kListedPorts; ++n) {
        const std::string number = std::to_string(n);
        const std::string directionKey = "root.IOPort.I" + number + ".Direction";
        const size_t direction = text.find(directionKey);
        if (direction == std::string::npos) break;
        const size_t value = direction + directionKey.size() + 1;  // past the "="
        if (At(text, value, "input")) {
            // In event mode the stream's events drive the inputs; only outputs are learnt here.
            if (eventMode) continue;
            const std::string nameKey = "root.IOPort.I" + number + ".Input.Name";
            const size_t name = text.find(nameKey);
            if (name == std::string::npos) break;
            RegisterDeviceAlarm(n + 9, "Physical connector " + number + " " + ToLineEnd(text, name + nameKey.size() + 1),
                                ENC_ALARM_DIGITAL_INPUT, "ReadIOConfiguration");
            RemoveAuxEvent(n + 1);
            m_inputPorts += std::to_string(n + 1) + ",";
        } else if (At(text, value, "output")) {
            UpdateAuxEvent(n + 1, "", 0);
            RemoveAlarmOfType(n + 9, ENC_ALARM_DIGITAL_INPUT);  // the port was an input before, nothing else
        }
    }
}

// input.cgi?check=1 -> "input1=0", output.cgi?check=1 -> "output1=0"; other answers: no such port.
bool CAxisCamera::DiscoverPortsByChecks() {
    HttpClient::CStringBuffer sink(512);
    HttpResult result;
    for (uint32_t i = 1; i <= kCheckedPorts; ++i) {
        if (MonitorStopRequested()) return false;
        if (!m_mainClient->Request("/axis-cgi/io/input.cgi?check=" + std::to_string(i), &sink, &result, nullptr, 0) ||
            result.status != 200) {
            break;
        }
        if (sink.m_text.find("input") != std::string::npos) {
            RegisterDeviceAlarm(i + 8, "Physical connector " + std::to_string(i - 1), ENC_ALARM_DIGITAL_INPUT,
                                "ReadIOConfiguration");
            m_inputPorts += std::to_string(i) + ",";
        }
    }
    for (uint32_t i = 1; i <= kCheckedPorts; ++i) {
        if (MonitorStopRequested()) return false;
        if (!m_mainClient->Request("/axis-cgi/io/output.cgi?check=" + std::to_string(i), &sink, &result, nullptr,
                                   0)) {
            continue;
        }
        if (result.status != 200) return true;
        if (sink.m_text.find("output") != std::string::npos) UpdateAuxEvent(i, "", 0);
    }
    return true;
}

// root.Image.I0.TriggerData.TamperingEnabled=yes
NCResult CAxisCamera::ReadTamperingConfiguration() {
    if (m_eventMode || m_apiLevel != 300) return ENC_SUCCESSFUL;
    const std::string channel = std::to_string(VideoChannel());
    HttpClient::CStringBuffer sink(1024);
    HttpResult result;
    if (!m_mainClient->Request("/axis-cgi/param.cgi?action=list&group=root.Image.I" + channel + ".TriggerData",
                               &sink, &result, nullptr, 0)) {
        return ENC_SUCCESSFUL;
    }
    if (result.status != 200) return ENC_NOT_CONNECTED;
    const std::string& text = sink.m_text;
    const std::string key = "I" + channel + ".TriggerData.TamperingEnabled=";
    const size_t at = text.find(key);
    if (at == std::string::npos) return ENC_SUCCESSFUL;
    const std::string value = ToLineEnd(text, at + key.size());
    if (value.find("yes") != std::string::npos) {
        UpdateAlarm(88, "Tampering ", ENC_ALARM_TAMPERING, 0);
    } else if (value.find("no") != std::string::npos) {
        RemoveAlarm(88);
    }
    return ENC_SUCCESSFUL;
}

// ---- Polling ----

NCResult CAxisCamera::PollIOStates() {
    if (m_eventMode) return ENC_SUCCESSFUL;
    if (static_cast<int64_t>(m_lastInputReport.load()) > static_cast<int64_t>(NowFileTime()) - kStreamReportHold) {
        return ENC_SUCCESSFUL;
    }
    if (m_apiLevel == 300) {
        if (m_inputPorts.empty()) return ENC_SUCCESSFUL;
        HttpClient::CStringBuffer sink(512);
        HttpResult result;
        if (!m_mainClient->Request("/axis-cgi/io/port.cgi?checkactive=" + m_inputPorts, &sink, &result, nullptr,
                                   0)) {
            return ENC_SUCCESSFUL;
        }
        if (result.status != 200) return ENC_NOT_CONNECTED;
        if (sink.m_text.size() >= kShortestPortStates) ApplyPortStates(sink.m_text);
        return ENC_SUCCESSFUL;
    }
    NCResult result = ENC_SUCCESSFUL;
    ForEachAlarm([this, &result](int id, NCAlarmsInfo& alarm) { return PollInputState(&result, id, alarm); });
    return result;
}

// port1=active
// port2=inactive
void CAxisCamera::ApplyPortStates(const std::string& answer) {
    for (size_t at = answer.find("port"); at != std::string::npos;) {
        const size_t equals = answer.find('=', at + 4);
        if (equals == std::string::npos) return;
        const size_t end = answer.find('\n', equals + 1);
        if (end == std::string::npos) return;
        // Exact text: a line ended by "\r\n" leaves "active\r", which is no active port.
        const bool active = answer.compare(equals + 1, end - equals - 1, "active") == 0;
        // Only an input port of this device: "port80" would otherwise reach the tampering alarm (key 88).
        SetAlarmStateOfType(ReadDecimal(answer, at + 4, equals), ENC_ALARM_DIGITAL_INPUT, active ? 1 : 0);
        at = answer.find("port", end + 1);
    }
}

bool CAxisCamera::PollInputState(NCResult* result, int id, const NCAlarmsInfo& alarm) {
    if (alarm.type != ENC_ALARM_DIGITAL_INPUT) return false;
    if (MonitorStopRequested()) return true;
    HttpClient::CStringBuffer sink(512);
    HttpResult answer;
    if (!m_mainClient->Request("/axis-cgi/io/input.cgi?check=" + std::to_string(id), &sink, &answer, nullptr, 0)) {
        return false;
    }
    if (answer.status != 200) {
        *result = ENC_NOT_CONNECTED;
        return true;
    }
    (void)ApplyInputCheck(id, sink.m_text);
    return false;
}

// input1=0
bool CAxisCamera::ApplyInputCheck(int id, const std::string& answer) {
    if (answer.size() < kShortestInputCheck) return false;
    const size_t at = answer.find("input");
    if (at == std::string::npos) return false;
    const size_t value = at + 7;  // past "input", the digit and "="
    const uint8_t state = value < answer.size() && answer[value] == '0' ? 0 : 1;
    // The input alarm may have been replaced by another kind since the walk copied the table.
    SetAlarmStateOfType(id, ENC_ALARM_DIGITAL_INPUT, state);
    return true;
}

// ---- Relay outputs (host thread) ----

NCResult CAxisCamera::SetAuxValue(uint32_t output, uint32_t state) {
    const bool on = state != 0;
    // The table follows the host's wish whatever the device answers.
    SetAuxState(output, on ? 1 : 0);
    const std::string index = std::to_string(output);
    const std::string path = m_eventMode ? "/axis-cgi/io/port.cgi?action=" + index + "%3A" + (on ? "%2F" : "%5C")
                                         : "/axis-cgi/io/output.cgi?action=" + index + ":" + (on ? "/" : "\\");
    return m_mainClient->Get(path, nullptr, nullptr) ? ENC_SUCCESSFUL : ENC_COMMUNICATION_ERROR;
}
