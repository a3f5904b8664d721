// The connect probe of the Axis models: connection test, API level, device information, the choice
// between event mode and polling mode, trigger data; and the Disconnect that makes the next Connect
// probe again once the device's last stream has stopped.
#include <new>

#include "AxisAnswerParsers.h"
#include "CAxisCamera.h"
#include "CStringBuffer.h"
#include "HttpResult.h"

namespace {

std::string ChannelNumber(uint32_t channel) { return std::to_string(channel); }

}  // namespace

// ---- Connect ----

NCResult CAxisCamera::ProbeAndConnect(uint32_t channel) {
    // A Disconnect's cut holds until here.
    ResumeRequests();
    const CConnectingChannel connecting(m_connectingChannel, channel);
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
    const AxisAnswers::ImageSize size = AxisAnswers::ParseImageSize(sink.m_text);
    NCStreamSettings& entry = m_current[channel];
    if (size.hasWidth && entry.width == 0) entry.width = size.width;
    if (size.hasHeight && entry.height == 0) entry.height = size.height;
    return size.complete ? ENC_SUCCESSFUL : ENC_INVALID_DATA;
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

    AxisAnswers::DeviceInformation info = AxisAnswers::ParseDeviceInformation(sink.m_text);
    {
        boost::mutex::scoped_lock lock(m_identityMutex);
        m_vendor = "Axis";
        if (info.hasModel) m_model = std::move(info.model);
        if (info.hasFirmware) m_firmwareVersion = std::move(info.firmwareVersion);
        if (info.hasSerial) m_serialNumber = std::move(info.serialNumber);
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

    // Cut so that the whole stays far inside the description buffer of GetDeviceInformation.
    std::string description =
        AxisAnswers::DeviceDescription(MacFromSerial(m_serialNumber), info.hostName, m_motionBoxesText);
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
    // Whatever the status.
    const std::array<double, 4> matrix =
        AxisAnswers::RotationMatrix(AxisAnswers::ParseRotationDegrees(sink.m_text));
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
    const std::string prefix = "Image.I" + chan + ".TriggerData.";
    const std::string update = "/axis-cgi/param.cgi?action=update&Image.TriggerDataEnabled=yes&" + prefix +
                               "IOEnabled=yes&" + prefix + "MotionDetectionEnabled=yes&" + prefix +
                               "MotionLevelEnabled=yes&" + prefix + "TamperingEnabled=yes";
    const AxisAnswers::TriggerDataAction action = AxisAnswers::ParseTriggerData(sink.m_text, chan);
    if (action == AxisAnswers::TriggerDataAction::kUpdateAndRestart) {
        // Switching trigger data on takes a restart before the streams carry it.
        (void)m_mainClient->Get(update, nullptr, nullptr);
        (void)m_mainClient->Get("/axis-cgi/admin/restart.cgi", nullptr, nullptr);
        return ENC_CAMERA_ERROR;
    }
    if (action == AxisAnswers::TriggerDataAction::kUpdate) (void)m_mainClient->Get(update, nullptr, nullptr);
    return ENC_SUCCESSFUL;
}

// ---- Disconnect ----

void CAxisCamera::SetToDisconnect(uint32_t channel) {
    CNetworkCamera::SetToDisconnect(channel);
    if (channel >= kNCStreamCount) return;
    // Only the stream that is going (connected, or being connected) and the last one: a Disconnect of
    // another channel must not cut the query of a probe under way, nor the stream's going cut the
    // query of another channel's probe, whose cut would hold until the next Connect.
    const uint32_t bit = 1u << channel;
    const uint32_t active = ActiveStreamMask();
    const uint32_t connecting = m_connectingChannel.load();
    const bool going = (active & bit) != 0 || connecting == channel;
    const bool othersLeft = (active & ~bit) != 0 || (connecting < kNCStreamCount && connecting != channel);
    if (going && !othersLeft) CutRequests();
}

void CAxisCamera::DeviceSetToDisconnect() {
    CNetworkCamera::DeviceSetToDisconnect();
    CutRequests();
}

void CAxisCamera::CutRequests() {
    m_eventService->Cut();
    CutHttpRequests(true);
}

void CAxisCamera::ResumeRequests() {
    m_eventService->Resume();
    CutHttpRequests(false);
}

void CAxisCamera::CutHttpRequests(bool cut) {
    if (cut) {
        m_mainClient->Cut();
    } else {
        m_mainClient->Resume();
    }
}

NCResult CAxisCamera::Disconnect(uint32_t channel) {
    // Stopping the last stream joins the monitor thread, which may be waiting in an event-service
    // query or an HTTP request for up to its limit: cut them first, so the stop does not wait for them.
    if (channel < kNCStreamCount && (ActiveStreamMask() & ~(1u << channel)) == 0) CutRequests();
    (void)CNetworkCamera::Disconnect(channel);
    if (ActiveStreamMask() != 0) return ENC_SUCCESSFUL;
    // The last stream has stopped: forget what the probe learnt, so the next Connect probes again.
    m_outputsKnownFromEvents = 0;
    // The talk upload before the motion-data stream, in the destructor's order.
    StopTalk();
    StopMotionDataStream();
    m_eventService->Close();
    // No probe and no monitor pass is left to cut; host calls (relay outputs) may use the client again.
    CutHttpRequests(false);
    m_probePending = 1;
    boost::mutex::scoped_lock lock(m_identityMutex);
    m_firmwareVersion.clear();
    return ENC_SUCCESSFUL;
}
