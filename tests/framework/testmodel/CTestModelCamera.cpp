#include "CTestModelCamera.h"

#include <chrono>

#include "CNC_CommProtWrap.h"

NCResult CTestModelCamera::PanTilt(int32_t pan, int32_t tilt) {
    {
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
        const NCStreamSettings& entry = *CurrentSettings(n);
        if (entry.transport.empty()) {
            SetChannel(n, {});
            continue;
        }
        NCCreationWords words;
        words.address = IPv4Address();
        words.user = User();
        words.password = Password();
        words.streamAddress = Url(n).c_str();
        words.videoPort = entry.videoPort;
        words.streamIndex = n;
        if (entry.transport == "Web based") {
            words.frameCallback = &CNetworkCamera::ProtStreamDataClbk;
            words.frameContext = static_cast<CNetworkCamera*>(this);
        }
        SetChannel(n, boost::shared_ptr<INC_CommProtocol>(
                          CNC_CommProtWrap::CreateCommProtocol(entry.transport.c_str(), words)));
    }
    return CNetworkCamera::UpdateData();
}

NCResult CTestModelCamera::HandleMetadataPacket(const uint8_t*, uint32_t, uint64_t, uint32_t, uint32_t) {
    ++m_metadataPackets;
    return ENC_SUCCESSFUL;
}
