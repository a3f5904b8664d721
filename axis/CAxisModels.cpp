#include "CAxisModels.h"

#include <boost/make_shared.hpp>

namespace {

constexpr const char kVmd3TopicPrefix[] = "tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_";

}  // namespace

// ---- CAxisGenericCamera ----

CAxisGenericCamera::CAxisGenericCamera(uint32_t id, const char* user, const char* password, uint16_t port,
                                       const char* address)
    : CAxisCamera(id, user, password, port, address) {}

CAxisGenericCamera::~CAxisGenericCamera() = default;

NCResult CAxisGenericCamera::Connect(uint32_t channel) { return ProbeAndConnect(channel); }

NCResult CAxisGenericCamera::UpdateData() {
    SetVmd3Topic(std::string(kVmd3TopicPrefix) + "1");
    SetUpStreamEntries(ReadSettings(), StreamSetupRules{"1", false});
    return CAxisCamera::UpdateData();
}

// ---- CAxisDomeCamera ----

CAxisDomeCamera::CAxisDomeCamera(uint32_t id, const char* user, const char* password, uint16_t port,
                                 const char* address)
    : CAxisGenericCamera(id, user, password, port, address) {
    m_lastPanSpeed = 0;
    m_lastTiltSpeed = 0;
    m_ptzClient = boost::make_shared<CHttpClient>(m_ipText, m_user, m_password, m_port);
}

CAxisDomeCamera::~CAxisDomeCamera() { m_ptzClient.reset(); }

void CAxisDomeCamera::ApplyHttpSettings() {
    if (m_ptzClient) m_ptzClient->SetTls(Secure() != 0, GetSecureConnParam());
    CAxisCamera::ApplyHttpSettings();
}

void CAxisDomeCamera::CutHttpRequests(bool cut) {
    if (m_ptzClient) {
        if (cut) {
            m_ptzClient->Cut();
        } else {
            m_ptzClient->Resume();
        }
    }
    CAxisCamera::CutHttpRequests(cut);
}

NCResult CAxisDomeCamera::Connect(uint32_t channel) {
    // The PTZ client follows the device's current address, which the main client does not.
    if (m_ptzClient) (void)m_ptzClient->SetConnection(m_ipText, m_user, m_password, m_port, Secure() != 0);
    return CAxisGenericCamera::Connect(channel);
}

NCResult CAxisDomeCamera::UpdateData() {
    if (m_ptzClient) m_ptzClient->SetLogSink(ErrorLogSink());
    return CAxisGenericCamera::UpdateData();
}

// ---- CAxisEncodersCamera ----

CAxisEncodersCamera::CAxisEncodersCamera(uint32_t id, const char* user, const char* password, uint16_t port,
                                         const char* address)
    : CAxisDomeCamera(id, user, password, port, address) {}

CAxisEncodersCamera::~CAxisEncodersCamera() = default;

NCResult CAxisEncodersCamera::ForceKeyFrame(uint32_t channel) { return RequestKeyFrame(channel, ChannelText()); }

NCResult CAxisEncodersCamera::UpdateData() {
    // This body replaces the dome's, whose PTZ client it carries: that client needs the host's error
    // log all the same.
    if (m_ptzClient) m_ptzClient->SetLogSink(ErrorLogSink());
    // The 360 camera reports its motion areas under the first view whatever channel is configured.
    // One read of the video channel serves the topic, the addresses and the comparison.
    const NCSettingsRead read = ReadSettings();
    const std::string channel = ChannelText(read.videoChannel);
    SetVmd3Topic(std::string(kVmd3TopicPrefix) + (Is360() ? std::string("1") : channel));
    SetUpStreamEntries(read, StreamSetupRules{channel, true});
    return CAxisCamera::UpdateData();
}

// ---- CAxis360Camera ----

CAxis360Camera::CAxis360Camera(uint32_t id, const char* user, const char* password, uint16_t port,
                               const char* address)
    : CAxisEncodersCamera(id, user, password, port, address) {
    m_is360 = 1;
}

CAxis360Camera::~CAxis360Camera() = default;

// ---- CAxisMegaJpegCamera ----

CAxisMegaJpegCamera::CAxisMegaJpegCamera(uint32_t id, const char* user, const char* password, uint16_t port,
                                         const char* address)
    : CAxisCamera(id, user, password, port, address) {
    // Its JPEG streams are never probed and its events never polled.
    m_monitorThreadWanted = 0;
}

CAxisMegaJpegCamera::~CAxisMegaJpegCamera() = default;

NCResult CAxisMegaJpegCamera::UpdateData() {
    SetUpMegaJpegEntries(ReadSettings());
    return CAxisCamera::UpdateData();
}
