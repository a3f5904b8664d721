// A small device model for tests, built on the device base class the way the Axis models are: it
// records the virtual operations that the base PTZ operations reach, and can hold a locked operation
// (DeviceConnect) until the test releases it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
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
    // Like the Axis models it rebuilds an entry only when its transport, address, port or codec changed,
    // when the device address changed, or when the slot is empty; an entry without transport empties
    // its slot.
    NCResult UpdateData() override;
    // Test hooks: a new configured host name (the next Connect resolves it), and the base operation
    // that hands the secure-connection setting to the instances.
    void SetHostNameForTest(const char* name) { m_hostName = name != nullptr ? name : ""; }
    // As the Mega Jpeg and Speaker models do: no monitor thread for this device.
    void SetMonitorThreadWantedForTest(bool wanted) { m_monitorThreadWanted = wanted ? 1 : 0; }
    // Counts the PTZ position queries that the first started stream makes.
    NCResult QueryPtzPosition() override;
    uint32_t PtzQueries() const { return m_ptzQueries.load(); }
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
    // What each slot's instance was built from (device mutex, UpdateData only).
    struct Built {
        std::string transport;
        std::string url;
        uint16_t port = 0;
        uint32_t codec = 0;
    };
    Built m_built[kNCStreamCount];

    std::atomic<uint32_t> m_metadataPackets{0};
    std::atomic<uint32_t> m_ptzQueries{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_armed = false;
    bool m_entered = false;
    bool m_released = false;
    std::vector<std::pair<int32_t, int32_t>> m_panTilt;
    std::vector<uint32_t> m_autoIris;
    std::vector<uint32_t> m_autoFocus;
};
