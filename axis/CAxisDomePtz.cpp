// The dome's pan/tilt/zoom, iris, focus, preset and relay-output requests (ptz.cgi, ptzconfig.cgi and
// output.cgi), inherited by the Encoders and 360 models. Every operation updates the PTZ state as one
// step under the PTZ-state lock and makes its request after releasing it; the PTZ client's own mutex
// serialises the requests.
#include <algorithm>
#include <cstdint>
#include <string>

#include "AxisAnswerParsers.h"
#include "CAxisModels.h"
#include "CStringBuffer.h"
#include "HttpResult.h"

namespace {

constexpr uint32_t kZoomIn = 6;
constexpr uint32_t kZoomOut = 7;
constexpr uint32_t kIrisUp = 10;
constexpr uint32_t kFocusDown = 12;
constexpr uint32_t kFocusUp = 13;

constexpr int32_t kMaxSpeed = 100;
constexpr int32_t kMaxFocusStep = 9999;
constexpr size_t kPositionAnswerSize = 500;

// An error status means the device did not carry the request out.
bool Refused(int32_t status) { return status >= 400; }

int32_t ScalePanTilt(int32_t speed) {
    const int64_t doubled = static_cast<int64_t>(speed) * 2;
    return static_cast<int32_t>(std::clamp<int64_t>(doubled, -kMaxSpeed, kMaxSpeed));
}

}  // namespace

std::string CAxisDomeCamera::PtzPath(const char* cgi) const {
    // An unset channel (65535) goes out as 65536.
    const uint32_t camera = static_cast<uint32_t>(VideoChannel()) + 1u;
    return std::string("/axis-cgi/com/") + cgi + "?camera=" + std::to_string(camera) + "&";
}

NCResult CAxisDomeCamera::SendPtzRequest(const std::string& path) {
    if (!m_ptzClient) return ENC_COMMUNICATION_ERROR;
    int32_t status = 0;
    if (!m_ptzClient->Get(path, nullptr, &status) || Refused(status)) return ENC_COMMUNICATION_ERROR;
    return ENC_SUCCESSFUL;
}

NCResult CAxisDomeCamera::QueryPtzPosition() {
    if (!m_ptzClient) return ENC_COMMUNICATION_ERROR;
    HttpClient::CStringBuffer answer(kPositionAnswerSize);
    HttpResult result;
    if (!m_ptzClient->Request(PtzPath("ptz.cgi") + "query=position", &answer, &result, nullptr, 0) ||
        Refused(result.status))
        return ENC_COMMUNICATION_ERROR;
    // Domes without position reporting say so in a 200 answer.
    if (answer.m_text.find("query: not implemented") != std::string::npos) return ENC_COMMUNICATION_ERROR;
    ParsePtzPosition(answer.m_text);
    return ENC_SUCCESSFUL;
}

void CAxisDomeCamera::ParsePtzPosition(const std::string& answer) {
    uint32_t mode = 0;
    if (AxisAnswers::ParsePtzMode(answer, "autoiris=", &mode)) (void)SetAutoIris(mode);
    if (AxisAnswers::ParsePtzMode(answer, "autofocus=", &mode)) (void)SetAutoFocus(mode);
}

NCResult CAxisDomeCamera::Stop() {
    const NCPtzState state = PtzState();
    if (state.zoomSpeed != 0) (void)Zoom(kZoomIn, 0);
    if (state.panSpeed != 0 || state.tiltSpeed != 0) (void)PanTilt(0, 0);
    return ENC_SUCCESSFUL;
}

NCResult CAxisDomeCamera::PanTilt(int32_t pan, int32_t tilt) {
    const int32_t p = ScalePanTilt(pan);
    const int32_t t = ScalePanTilt(tilt);
    {
        boost::mutex::scoped_lock lock(m_ptzMutex);
        m_ptz.panSpeed = p;
        m_ptz.tiltSpeed = t;
        // A host repeats its last move often; the device already runs at that speed.
        if (p == m_lastPanSpeed && t == m_lastTiltSpeed && !m_lastPairFailed) return ENC_SUCCESSFUL;
        m_lastPanSpeed = p;
        m_lastTiltSpeed = t;
        m_lastPairFailed = false;
    }
    const NCResult result = SendPtzRequest(PtzPath("ptz.cgi") + "continuouspantiltmove=" + std::to_string(p) +
                                           "," + std::to_string(t));
    if (result != ENC_SUCCESSFUL) {
        // A retry of the same pair (a stop above all) must reach the device.
        boost::mutex::scoped_lock lock(m_ptzMutex);
        if (p == m_lastPanSpeed && t == m_lastTiltSpeed) m_lastPairFailed = true;
    }
    return result;
}

NCResult CAxisDomeCamera::Zoom(uint32_t direction, uint32_t speed) {
    int32_t zoom = 0;
    {
        boost::mutex::scoped_lock lock(m_ptzMutex);
        if (m_ptz.zoomSpeed == 0 && speed == 0) return ENC_SUCCESSFUL;
        const int32_t s = static_cast<int32_t>(std::min<uint32_t>(speed, kMaxSpeed));
        if (direction == kZoomIn) m_ptz.zoomSpeed = s;
        if (direction == kZoomOut) m_ptz.zoomSpeed = -s;
        zoom = m_ptz.zoomSpeed;
    }
    return SendPtzRequest(PtzPath("ptz.cgi") + "continuouszoommove=" + std::to_string(zoom));
}

NCResult CAxisDomeCamera::SetAutoMode(uint32_t NCPtzState::*mode, const char* name, uint32_t on) {
    {
        boost::mutex::scoped_lock lock(m_ptzMutex);
        if (m_ptz.*mode == on) return ENC_SUCCESSFUL;
        m_ptz.*mode = on;
    }
    return SendPtzRequest(PtzPath("ptz.cgi") + name + "=" + (on != 0 ? "on" : "off"));
}

NCResult CAxisDomeCamera::SetAutoIris(uint32_t on) { return SetAutoMode(&NCPtzState::autoIris, "autoiris", on); }

NCResult CAxisDomeCamera::IncIris(uint32_t direction, uint32_t speed) {
    const uint32_t step = speed == 0 ? 100u : speed * 100u;  // wraps as an unsigned 32-bit number
    if (PtzState().autoIris != 0) (void)SetAutoIris(0);
    const std::string value = (direction == kIrisUp ? "" : "-") + std::to_string(step);
    return SendPtzRequest(PtzPath("ptz.cgi") + "riris=" + value);
}

NCResult CAxisDomeCamera::SetAutoFocus(uint32_t on) {
    return SetAutoMode(&NCPtzState::autoFocus, "autofocus", on);
}

NCResult CAxisDomeCamera::IncFocus(uint32_t direction, uint32_t speed) {
    // 64-bit, so that a huge speed gives the largest step rather than a wrapped one.
    const int64_t step = speed == 0 ? 1000 : static_cast<int64_t>(speed) * 100;
    if (PtzState().autoFocus != 0) (void)SetAutoFocus(0);
    int64_t value = 0;
    if (direction == kFocusUp) value = step;
    if (direction == kFocusDown) value = -step;
    value = std::clamp<int64_t>(value, -kMaxFocusStep, kMaxFocusStep);
    return SendPtzRequest(PtzPath("ptz.cgi") + "rfocus=" + std::to_string(value));
}

NCResult CAxisDomeCamera::SavePreset(uint32_t preset) {
    return SendPtzRequest(PtzPath("ptzconfig.cgi") + "setserverpresetno=" +
                          std::to_string(static_cast<uint64_t>(preset) + 1));
}

NCResult CAxisDomeCamera::GoToPreset(uint32_t preset) {
    return SendPtzRequest(PtzPath("ptz.cgi") + "gotoserverpresetno=" + std::to_string(static_cast<uint64_t>(preset) + 1));
}

NCResult CAxisDomeCamera::SetDomeAuxState(uint32_t output, uint32_t state) {
    // The output number is 1-based on the device; the auxiliary-event table is left to the events.
    return SendPtzRequest("/axis-cgi/io/output.cgi?action=" + std::to_string(static_cast<uint64_t>(output) + 1) +
                          ":" + (state != 0 ? "/" : "\\"));
}
