// The connect probe of the Axis models: connection test, API level, device information, the choice
// between event mode and polling mode, trigger data; and the Disconnect that makes the next Connect
// probe again once the device's last stream has stopped.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "CAxisCamera.h"
#include "CStringBuffer.h"
#include "HttpResult.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Where a device answer lands in a fixed host buffer or a JSON text, it is cut to these lengths: the
// MAC text like the serial number it comes from, the host name to the longest DNS name.
constexpr size_t kMaxMacText = 99;
constexpr size_t kMaxHostName = 255;

// Text between startMarker and the next endMarker; false when either is missing.
bool Between(const std::string& text, const std::string& startMarker, const std::string& endMarker,
             std::string* out) {
    const size_t start = text.find(startMarker);
    if (start == std::string::npos) return false;
    const size_t valueStart = start + startMarker.size();
    const size_t end = text.find(endMarker, valueStart);
    if (end == std::string::npos) return false;
    *out = text.substr(valueStart, end - valueStart);
    return true;
}

// Leading blanks, an optional sign and digits, as atoi reads them; false when no digit follows. Values
// beyond the range of long saturate instead of being undefined.
bool ReadLeadingNumber(const std::string& text, long* value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin) return false;
    *value = v;
    return true;
}

// An image size the answer gives: the number, or none when it is no size a stream entry can hold.
bool ReadImageSize(const std::string& text, uint16_t* size) {
    long value = 0;
    if (!ReadLeadingNumber(text, &value)) value = 0;  // atoi of a text without a number
    if (value < 0 || value > 0xFFFF) return false;
    *size = static_cast<uint16_t>(value);
    return true;
}

std::string ChannelNumber(uint32_t channel) { return std::to_string(channel); }

}  // namespace

// ---- Connect ----

NCResult CAxisCamera::ProbeAndConnect(uint32_t channel) {
    try {
        if (!m_probePending) {
            m_metadataStartCount = 0;
            return CNetworkCamera::Connect(channel);
        }
        m_discoveryCounter = 4;
        SetCertificateInvalid(0);
        ApplyHttpSettings();

        NCResult answer = ENC_SUCCESSFUL;
        if (!ProbeIdentity(TestConnection(channel), &answer)) return answer;

        m_eventMode = UseEventMode() ? 1 : 0;
        if (m_eventMode) (void)SetupMotionDetection();
        if (EnsureTriggerData() == ENC_CAMERA_ERROR) return ENC_CAMERA_ERROR;  // the device restarts

        m_metadataStartCount = 0;
        return CNetworkCamera::Connect(channel);
    } catch (const std::bad_alloc&) {
        return ENC_INTERNAL_ERROR;
    } catch (...) {
        return ENC_INTERNAL_ERROR;
    }
}

bool CAxisCamera::ProbeIdentity(NCResult firstCheck, NCResult* answer) {
    // Only a rejected certificate ends the probe here: the device-information request below decides
    // the rest, and nothing is ever retried without verification.
    if (firstCheck == ENC_CERTIFICATES_ERROR) {
        SetCertificateInvalid(1);
        *answer = ENC_CERTIFICATES_ERROR;
        return false;
    }
    QueryApiLevel();
    *answer = ReadDeviceInformation();
    if (*answer != ENC_SUCCESSFUL) return false;
    // A device with the current API that told us no firmware version has not really answered.
    return !(m_firmwareVersion.empty() && m_apiLevel == 300);
}

NCResult CAxisCamera::TestConnection(uint32_t channel) {
    if (channel >= kNCStreamCount) return ENC_INVALID_DATA;
    const std::string camera = "?camera=" + ChannelText();
    HttpClient::CStringBuffer sink(500);
    HttpResult result;
    if (!m_mainClient->Request("/axis-cgi/view/imagesize.cgi" + camera, &sink, &result, nullptr, 0)) {
        const bool certificate = result.code == static_cast<uint32_t>(CURLE_PEER_FAILED_VERIFICATION) ||
                                 result.code == static_cast<uint32_t>(CURLE_SSL_CACERT_BADFILE);
        return certificate ? ENC_CERTIFICATES_ERROR
                   : ENC_COMMUNICATION_ERROR;
    }
    if (result.status == 404) {
        // Older firmware keeps the image-size CGI outside view/.
        if (!m_mainClient->Get("/axis-cgi/imagesize.cgi" + camera, &sink, nullptr)) return ENC_NOT_AVAILABLE;
    }
    const std::string& text = sink.m_text;
    if (text.empty()) return ENC_INVALID_DATA;

    // "image width = 640\nimage height = 480\n"
    constexpr size_t kMaxNumberText = 64;
    const size_t width = text.find("width");
    if (width == std::string::npos || width + 7 > text.size()) return ENC_INVALID_DATA;
    const size_t widthEnd = text.find("image", width + 7);
    if (widthEnd == std::string::npos) return ENC_INVALID_DATA;
    NCStreamSettings& entry = m_current[channel];
    uint16_t size = 0;
    if (widthEnd - (width + 7) < kMaxNumberText && ReadImageSize(text.substr(width + 7, widthEnd - width - 7), &size) &&
        entry.width == 0) {
        entry.width = size;
    }
    const size_t height = text.find("height", widthEnd);
    if (height == std::string::npos || height + 9 > text.size()) return ENC_INVALID_DATA;
    const size_t heightEnd = text.find('\n', height + 9);
    if (heightEnd == std::string::npos) return ENC_INVALID_DATA;
    if (heightEnd - (height + 9) < kMaxNumberText &&
        ReadImageSize(text.substr(height + 9, heightEnd - height - 9), &size) && entry.height == 0) {
        entry.height = size;
    }
    return ENC_SUCCESSFUL;
}

void CAxisCamera::QueryApiLevel() {
    char buffer[512];
    uint32_t length = sizeof buffer;
    int32_t status = 0;
    if (m_mainClient->GetIntoBuffer("/axis-cgi/param.cgi?action=list&group=root.Properties.API.HTTP", buffer,
                                    &length, &status)) {
        m_apiLevel = status == 404 ? 200 : 300;
    }
}

NCResult CAxisCamera::ReadDeviceInformation() {
    HttpClient::CStringBuffer sink(150000);
    HttpResult result;
    if (!m_mainClient->Request(
            "/axis-cgi/param.cgi?action=listdefinitions&listformat=xmlschema&group=Properties,root.Network", &sink,
            &result, nullptr, 0)) {
        return ENC_COMMUNICATION_ERROR;
    }
    if (result.status == 404) return ENC_SUCCESSFUL;  // nothing to learn from this device
    if (result.status == 401) return ENC_WRONG_USER_OR_PASSWORD;
    if (result.status != 200) return ENC_COMMUNICATION_ERROR;

    const std::string& text = sink.m_text;
    {
        boost::mutex::scoped_lock lock(m_identityMutex);
        m_vendor = "Axis";
        std::string value;
        if (Between(text, "<model>", "</model>", &value)) m_model = value;
        if (Between(text, "<firmwareVersion>", "</firmwareVersion>", &value)) m_firmwareVersion = value;
        if (Between(text, "name=\"SerialNumber\" value=\"", "\"", &value)) m_serialNumber = value;
    }

    if (SupportsMotionBoxes()) {
        m_metadataGridWidth = 10000;
        m_metadataGridHeight = 10000;
        m_motionBoxesAvailable = 1;
        m_motionBoxesText = "true";
        ReadRotation();
    } else {
        m_motionBoxesText = "false";
    }

    std::string hostName;
    if (!Between(text, "name=\"HostName\" value=\"", "\"", &hostName)) hostName.clear();
    // The texts go in as the device sent them (no escaping), cut so that the whole stays far inside
    // the description buffer of GetDeviceInformation and remains one complete JSON object.
    const std::string mac = MacFromSerial(m_serialNumber).substr(0, kMaxMacText);
    hostName.resize(std::min(hostName.size(), kMaxHostName));
    std::string description = "{\n\"MAC\":\"" + mac + "\",\n\"HostName\":\"" + hostName +
                              "\",\n\"MotionBoxesSupported\":\"" + m_motionBoxesText + "\"\n}";
    boost::mutex::scoped_lock lock(m_identityMutex);
    m_deviceDescription = std::move(description);
    return ENC_SUCCESSFUL;
}

void CAxisCamera::ReadRotation() {
    const uint32_t videoChannel = VideoChannel();
    HttpClient::CStringBuffer sink(1000);
    if (!m_mainClient->Get("/axis-cgi/param.cgi?action=list&group=root.Image.I" + ChannelNumber(videoChannel) +
                               ".Appearance.Rotation",
                           &sink, nullptr)) {
        return;
    }
    // "root.Image.I0.Appearance.Rotation=180\n", whatever the status.
    const std::string& text = sink.m_text;
    long degrees = 0;
    const size_t equals = text.find('=');
    const size_t newline = text.rfind('\n');
    if (equals != std::string::npos && newline != std::string::npos && newline > equals) {
        if (!ReadLeadingNumber(text.substr(equals + 1, newline - equals - 1), &degrees)) degrees = 0;
    }
    const double t = static_cast<double>(degrees) * kPi / 180.0;
    const std::array<double, 4> matrix{{std::cos(t), -std::sin(t), std::sin(t), std::cos(t)}};
    boost::mutex::scoped_lock lock(m_rotationMutex);
    m_rotationMatrices.emplace(videoChannel, matrix);  // the first matrix of a channel stays
}

bool CAxisCamera::SupportsMotionBoxes() const {
    return !m_firmwareVersion.empty() && FirmwareAtLeast(m_firmwareVersion, 9, 50);
}

bool CAxisCamera::UseEventMode() {
    if (m_oldApiUser) return false;
    // A version without at least "major.minor" tells nothing: probe again next time, in polling mode.
    if (m_firmwareVersion.find('.') == std::string::npos) return false;
    m_probePending = 0;
    return FirmwareAtLeast(m_firmwareVersion, 5, 50);
}

NCResult CAxisCamera::EnsureTriggerData() {
    // The 360 camera keeps its trigger-data settings under source 0 whatever channel is configured.
    const std::string chan = ChannelNumber(m_is360 ? 0u : static_cast<uint32_t>(VideoChannel()));
    HttpClient::CStringBuffer sink(256);
    if (!m_mainClient->Get("/axis-cgi/param.cgi?action=list&group=root.Image", &sink, nullptr)) {
        return ENC_COMMUNICATION_ERROR;
    }
    const std::string& text = sink.m_text;
    const std::string prefix = "Image.I" + chan + ".TriggerData.";
    const std::string update = "/axis-cgi/param.cgi?action=update&Image.TriggerDataEnabled=yes&" + prefix +
                               "IOEnabled=yes&" + prefix + "MotionDetectionEnabled=yes&" + prefix +
                               "MotionLevelEnabled=yes&" + prefix + "TamperingEnabled=yes";
    if (text.find("root.Image.TriggerDataEnabled=no") != std::string::npos) {
        // Switching trigger data on takes a restart before the streams carry it.
        (void)m_mainClient->Get(update, nullptr, nullptr);
        (void)m_mainClient->Get("/axis-cgi/admin/restart.cgi", nullptr, nullptr);
        return ENC_CAMERA_ERROR;
    }
    if (text.find("root.Image.TriggerDataEnabled=yes") != std::string::npos &&
        (text.find(prefix + "IOEnabled=no") != std::string::npos ||
         text.find(prefix + "MotionDetectionEnabled=no") != std::string::npos ||
         text.find(prefix + "TamperingEnabled=no") != std::string::npos)) {
        (void)m_mainClient->Get(update, nullptr, nullptr);
    }
    return ENC_SUCCESSFUL;
}

// ---- Disconnect ----

NCResult CAxisCamera::Disconnect(uint32_t channel) {
    // Stopping the last stream joins the monitor thread, which may be waiting in an event-service
    // query for up to its read limit: cut the query first, so the stop does not wait for it.
    if (channel < kNCStreamCount && (ActiveStreamMask() & ~(1u << channel)) == 0) m_eventService->Cut();
    (void)CNetworkCamera::Disconnect(channel);
    if (ActiveStreamMask() != 0) return ENC_SUCCESSFUL;
    // The last stream has stopped: forget what the probe learnt, so the next Connect probes again.
    m_outputsKnownFromEvents = 0;
    // The talk upload before the motion-data stream, in the destructor's order.
    StopTalk();
    StopMotionDataStream();
    m_eventService->Close();
    m_probePending = 1;
    boost::mutex::scoped_lock lock(m_identityMutex);
    m_firmwareVersion.clear();
    return ENC_SUCCESSFUL;
}
