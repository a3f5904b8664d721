// A small device model for tests, built on the device base class the way the Axis models are: it
// records the virtual operations that the base PTZ operations reach, and can hold a locked operation
// (DeviceConnect) until the test releases it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "CNetworkCamera.h"

class CTestModelCamera : public CNetworkCamera {
public:
    using CNetworkCamera::CNetworkCamera;

    NCResult PanTilt(int32_t pan, int32_t tilt) override;
    NCResult SetAutoIris(uint32_t on) override;
    NCResult SetAutoFocus(uint32_t on) override;
    NCResult DeviceConnect() override;
    // Builds one stream instance per stream entry whose transport is set, from the module named by
    // the transport ("Web based" instances also get the frame callback), then the framework's part.
    NCResult UpdateData() override;
    // Stream metadata handler: counts the packets it is offered and answers 0.
    NCResult HandleMetadataPacket(const uint8_t* data, uint32_t length, uint64_t time, uint32_t channel,
                                  uint32_t kind) override;
    uint32_t MetadataPackets() const { return m_metadataPackets.load(); }

    // DeviceConnect blocks, once armed, until Release().
    void ArmBlock();
    bool WaitEntered(int milliseconds);
    void Release();

    std::vector<std::pair<int32_t, int32_t>> PanTiltCalls();
    std::vector<uint32_t> AutoIrisCalls();
    std::vector<uint32_t> AutoFocusCalls();

private:
    std::atomic<uint32_t> m_metadataPackets{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_armed = false;
    bool m_entered = false;
    bool m_released = false;
    std::vector<std::pair<int32_t, int32_t>> m_panTilt;
    std::vector<uint32_t> m_autoIris;
    std::vector<uint32_t> m_autoFocus;
};
