// CAxisCamera: construction, destruction, the hand-over of the secure-connection setting to the HTTP
// clients, and the small helpers the probe and the tests share. The probe and the stream set-up live
// in CAxisProbe.cpp and CAxisStreams.cpp.
#include "CAxisCamera.h"

#include <cstring>
#include <limits>

namespace {

constexpr const char kOldApiMarker[] = ":oldAPI";

// A whole decimal integer: an optional sign and at least one digit, nothing else. Values beyond the
// range of long long saturate, so a huge major number still compares as huge.
bool ReadWholeInteger(const std::string& text, long long* value) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size()) return false;
    long long result = 0;
    constexpr long long kMax = std::numeric_limits<long long>::max();
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        result = result > (kMax - digit) / 10 ? kMax : result * 10 + digit;
    }
    *value = negative ? -result : result;
    return true;
}

}  // namespace

CAxisCamera::CAxisCamera(uint32_t id, const char* user, const char* password, uint16_t port, const char* address)
    : CNetworkCamera(id, user, password, port, address) {
    // ":oldAPI" in the configured name forces polling mode; the device only ever sees the name before it.
    if (char* marker = std::strstr(m_user, kOldApiMarker)) {
        *marker = '\0';
        m_oldApiUser = 1;
    }
    // Both clients keep the address resolved now for the life of the object.
    m_mainClient = std::make_unique<CHttpClient>(m_ipText, m_user, m_password, m_port);
    m_secondClient = std::make_unique<CHttpClient>(m_ipText, m_user, m_password, m_port);
    m_eventService = std::make_unique<CAxisEventService>();
}

CAxisCamera::~CAxisCamera() {
    // The host's Quit has stopped the streams and the monitor thread; what is left is torn down in the
    // order the transfers depend on each other: streaming transfers first, the main client last.
    StopTalk();
    StopMotionDataStream();
    // Quit has joined every thread that queries, so no query is left in flight.
    m_eventService.reset();
    m_vmd3Topic.clear();
    m_inputPorts.clear();
    // The upload reads the chunk buffer and calls the host until its thread has been joined.
    EndFirmwareUpload();
    std::vector<char>().swap(m_fwBuffer);
    m_secondClient.reset();
    m_mainClient.reset();
    m_rotationMatrices.clear();
    m_eventIds.clear();
    m_usedEventIds.clear();
    m_motionDataText.clear();
}

void CAxisCamera::ApplyHttpSettings() {
    const std::string certificateFile = GetSecureConnParam();
    const bool https = Secure() != 0;
    // SetTls takes each client's own mutex, so a request under way finishes with its old settings.
    if (m_mainClient) m_mainClient->SetTls(https, certificateFile);
    if (m_secondClient) m_secondClient->SetTls(https, certificateFile);
    CNetworkCamera::ApplyHttpSettings();
}

bool CAxisCamera::RotationMatrix(uint32_t videoChannel, std::array<double, 4>* out) const {
    boost::mutex::scoped_lock lock(m_rotationMutex);
    const auto it = m_rotationMatrices.find(videoChannel);
    if (it == m_rotationMatrices.end()) return false;
    if (out != nullptr) *out = it->second;
    return true;
}

bool CAxisCamera::FirmwareAtLeast(const std::string& firmware, int major, int minor) {
    const size_t firstDot = firmware.find('.');
    if (firstDot == std::string::npos) return false;  // fewer than two pieces
    long long value = 0;
    if (!ReadWholeInteger(firmware.substr(0, firstDot), &value)) return false;
    if (value != major) return value > major;
    const size_t secondDot = firmware.find('.', firstDot + 1);
    const std::string minorPiece = firmware.substr(
        firstDot + 1, secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1);
    if (!ReadWholeInteger(minorPiece, &value)) return false;
    return value >= minor;
}

std::string CAxisCamera::MacFromSerial(const std::string& serial) {
    if (serial.find(':') != std::string::npos) return serial;
    constexpr size_t kMacLength = 17;  // "00:40:8C:1A:2B:3C"
    std::string mac;
    for (size_t i = 0; i < serial.size() && mac.size() < kMacLength; ++i) {
        // Output positions 2, 5, 8, 11 and 14 take a colon, but only in front of another character.
        if (mac.size() % 3 == 2) mac += ':';
        if (mac.size() < kMacLength) mac += serial[i];
    }
    return mac;
}
