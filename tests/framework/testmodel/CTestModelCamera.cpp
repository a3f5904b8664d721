/*
 * Stands in for a real camera model in tests. The pan/tilt, auto iris and auto focus overrides
 * note their arguments under the mutex and then run the base operation, so a test can read the
 * calls back while the base behaviour goes on. A connect can be held: ArmBlock first, then
 * DeviceConnect on another thread, WaitEntered to know it is parked, and Release to let it go.
 * UpdateData keeps the stream slots in step with the settings.
 */
#include "CTestModelCamera.h"

#include <chrono>

#include "CNC_CommProtWrap.h"

NCResult CTestModelCamera::PanTilt(int32_t pan, int32_t tilt) {
    {
        // The block ends the lock before the base call, so no base code runs under m_mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_panTilt.emplace_back(pan, tilt);
    }
    return CNetworkCamera::PanTilt(pan, tilt);
}

NCResult CTestModelCamera::SetAutoIris(uint32_t on) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_autoIris.push_back(on);
    }
    return CNetworkCamera::SetAutoIris(on);
}

NCResult CTestModelCamera::SetAutoFocus(uint32_t on) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_autoFocus.push_back(on);
    }
    return CNetworkCamera::SetAutoFocus(on);
}

NCResult CTestModelCamera::DeviceConnect() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_armed) {
        m_entered = true;
        m_cv.notify_all();
        // The wait gives up m_mutex, so WaitEntered and Release can take it. A Release that came
        // after ArmBlock but before this call is not lost, because the predicate sees m_released.
        m_cv.wait(lock, [this] { return m_released; });
        m_armed = false;
    }
    return ENC_SUCCESSFUL;
}

void CTestModelCamera::ArmBlock() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed = true;
    m_entered = false;
    m_released = false;
}

bool CTestModelCamera::WaitEntered(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_entered; });
}

void CTestModelCamera::Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
}

std::vector<std::pair<int32_t, int32_t>> CTestModelCamera::PanTiltCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_panTilt;
}

std::vector<uint32_t> CTestModelCamera::AutoIrisCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_autoIris;
}

std::vector<uint32_t> CTestModelCamera::AutoFocusCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_autoFocus;
}

NCResult CTestModelCamera::UpdateData() {
    for (uint32_t n = 0; n < kNCStreamCount; ++n) {
        const NCStreamSettings entry = CurrentSettingsCopy(n);
        const Built wanted{entry.transport, Url(n), entry.videoPort, entry.codec};
        if (wanted.transport.empty()) {
            SetChannel(n, {});
            // Forgetting the record makes the next transport that is set count as a change.
            m_built[n] = Built{};
            continue;
        }
        const Built& had = m_built[n];
        const bool same = had.transport == wanted.transport && had.url == wanted.url && had.port == wanted.port &&
                          had.codec == wanted.codec;
        if (same && !AddressChanged() && GetChannel(n)) continue;
        NCCreationWords words;
        words.address = IPv4Address();
        words.user = User();
        words.password = Password();
        words.streamAddress = wanted.url.c_str();
        words.videoPort = wanted.port;
        words.streamIndex = n;
        if (wanted.transport == "Web based") {
            words.frameCallback = &CNetworkCamera::ProtStreamDataClbk;
            words.frameContext = static_cast<CNetworkCamera*>(this);
        }
        SetChannel(n, boost::shared_ptr<INC_CommProtocol>(
                          CNC_CommProtWrap::CreateCommProtocol(wanted.transport.c_str(), words)));
        // Recorded even if no instance was created: the empty slot then fails the GetChannel test
        // above, and the next update tries again.
        m_built[n] = wanted;
    }
    return CNetworkCamera::UpdateData();
}

NCResult CTestModelCamera::QueryPtzPosition() {
    ++m_ptzQueries;
    return CNetworkCamera::QueryPtzPosition();
}

NCResult CTestModelCamera::HandleMetadataPacket(const uint8_t*, uint32_t, uint64_t, uint32_t, uint32_t) {
    ++m_metadataPackets;
    return ENC_SUCCESSFUL;
}
