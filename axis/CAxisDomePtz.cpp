// The dome's pan/tilt/zoom, iris, focus, preset and relay-output requests (ptz.cgi, ptzconfig.cgi and
// output.cgi), inherited by the Encoders and 360 models. Every operation updates the PTZ state as one
// step under the PTZ-state lock and makes its request after releasing it, but holds the send lock across
// both: two host threads could otherwise reach the dome in the opposite order to their state changes,
// and a stop overtaken by a move would leave the dome moving while the state says it stands. A repeated
// move, zoom or auto mode is skipped only while the device is known to have taken the last one: after a
// failed request the next call goes out whatever it asks, so that the host's retry of a stop reaches the
// dome.
#include <algorithm>
#include <cstdint>
#include <string>

#include "AxisAnswerParsers.h"
#include "CAxisModels.h"
#include "CStringBuffer.h"
#include "HttpResult.h"

namespace {

using SendLock = boost::lock_guard<boost::recursive_mutex>;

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
    const SendLock send(m_ptzSendMutex);
    NCPtzState state;
    uint32_t unconfirmed = 0;
    {
        boost::mutex::scoped_lock lock(m_ptzMutex);
        state = m_ptz;
        unconfirmed = m_unconfirmed;
    }
    // After a failed request the dome may still be moving whatever the stored speed says.
    if (state.zoomSpeed != 0 || (unconfirmed & kZoomUnconfirmed) != 0) (void)Zoom(kZoomIn, 0);
    if (state.panSpeed != 0 || state.tiltSpeed != 0 || (unconfirmed & kPairUnconfirmed) != 0) (void)PanTilt(0, 0);
    return ENC_SUCCESSFUL;
}

void CAxisDomeCamera::NoteOutcome(uint32_t unconfirmedBit, NCResult result, bool sent) {
    if (result == ENC_SUCCESSFUL || !sent) return;
    m_unconfirmed |= unconfirmedBit;
}

NCResult CAxisDomeCamera::PanTilt(int32_t pan, int32_t tilt) {
    const int32_t p = ScalePanTilt(pan);
    const int32_t t = ScalePanTilt(tilt);
    const SendLock send(m_ptzSendMutex);
    {
        boost::mutex::scoped_lock lock(m_ptzMutex);
        m_ptz.panSpeed = p;
        m_ptz.tiltSpeed = t;
        // A host repeats its last move often; the device already runs at that speed.
        if (p == m_lastPanSpeed && t == m_lastTiltSpeed && (m_unconfirmed & kPairUnconfirmed) == 0)
            return ENC_SUCCESSFUL;
        m_lastPanSpeed = p;
        m_lastTiltSpeed = t;
        m_unconfirmed &= ~kPairUnconfirmed;
    }
    const NCResult result = SendPtzRequest(PtzPath("ptz.cgi") + "continuouspantiltmove=" + std::to_string(p) +
                                           "," + std::to_string(t));
    boost::mutex::scoped_lock lock(m_ptzMutex);
    NoteOutcome(kPairUnconfirmed, result, p == m_lastPanSpeed && t == m_lastTiltSpeed);
    return result;
}

NCResult CAxisDomeCamera::Zoom(uint32_t direction, uint32_t speed) {
    int32_t zoom = 0;
    const SendLock send(m_ptzSendMutex);
    {
        boost::mutex::scoped_lock lock(m_ptzMutex);
        if (m_ptz.zoomSpeed == 0 && speed == 0 && (m_unconfirmed & kZoomUnconfirmed) == 0) return ENC_SUCCESSFUL;
        const int32_t s = static_cast<int32_t>(std::min<uint32_t>(speed, kMaxSpeed));
        if (direction == kZoomIn) m_ptz.zoomSpeed = s;
        if (direction == kZoomOut) m_ptz.zoomSpeed = -s;
        zoom = m_ptz.zoomSpeed;
        m_unconfirmed &= ~kZoomUnconfirmed;
    }
    const NCResult result = SendPtzRequest(PtzPath("ptz.cgi") + "continuouszoommove=" + std::to_string(zoom));
    boost::mutex::scoped_lock lock(m_ptzMutex);
    NoteOutcome(kZoomUnconfirmed, result, m_ptz.zoomSpeed == zoom);
    return result;
}

NCResult CAxisDomeCamera::SetAutoMode(uint32_t NCPtzState::*mode, uint32_t unconfirmedBit, const char* name,
                                      uint32_t on) {
    const SendLock send(m_ptzSendMutex);
    {
        boost::mutex::scoped_lock lock(m_ptzMutex);
        if (m_ptz.*mode == on && (m_unconfirmed & unconfirmedBit) == 0) return ENC_SUCCESSFUL;
        m_ptz.*mode = on;
        m_unconfirmed &= ~unconfirmedBit;
    }
    const NCResult result = SendPtzRequest(PtzPath("ptz.cgi") + name + "=" + (on != 0 ? "on" : "off"));
    boost::mutex::scoped_lock lock(m_ptzMutex);
    NoteOutcome(unconfirmedBit, result, m_ptz.*mode == on);
    return result;
}

bool CAxisDomeCamera::MayBeAutomatic(uint32_t NCPtzState::*mode, uint32_t unconfirmedBit) {
    boost::mutex::scoped_lock lock(m_ptzMutex);
    return m_ptz.*mode != 0 || (m_unconfirmed & unconfirmedBit) != 0;
}

NCResult CAxisDomeCamera::SetAutoIris(uint32_t on) {
    return SetAutoMode(&NCPtzState::autoIris, kAutoIrisUnconfirmed, "autoiris", on);
}

NCResult CAxisDomeCamera::IncIris(uint32_t direction, uint32_t speed) {
    // 64-bit, then limited to the 32-bit value the device takes: a huge speed gives the largest step
    // rather than a wrapped one.
    const uint64_t step =
        std::min<uint64_t>(speed == 0 ? 100u : static_cast<uint64_t>(speed) * 100u, UINT32_MAX);
    const SendLock send(m_ptzSendMutex);  // the step follows its own switch to manual
    if (MayBeAutomatic(&NCPtzState::autoIris, kAutoIrisUnconfirmed)) (void)SetAutoIris(0);
    const std::string value = (direction == kIrisUp ? "" : "-") + std::to_string(step);
    return SendPtzRequest(PtzPath("ptz.cgi") + "riris=" + value);
}

NCResult CAxisDomeCamera::SetAutoFocus(uint32_t on) {
    return SetAutoMode(&NCPtzState::autoFocus, kAutoFocusUnconfirmed, "autofocus", on);
}

NCResult CAxisDomeCamera::IncFocus(uint32_t direction, uint32_t speed) {
    // 64-bit, so that a huge speed gives the largest step rather than a wrapped one.
    const int64_t step = speed == 0 ? 1000 : static_cast<int64_t>(speed) * 100;
    const SendLock send(m_ptzSendMutex);
    if (MayBeAutomatic(&NCPtzState::autoFocus, kAutoFocusUnconfirmed)) (void)SetAutoFocus(0);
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
