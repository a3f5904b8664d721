// CAxisCamera: what every Axis model shares on top of the device base class: the HTTP clients that
// carry the driver's device requests, the connect probe and its event-mode decision, the stream-address
// builders and the common tail of UpdateData. Never built by itself: the six model classes derive from
// it (CAxisGenericCamera and below, CAxisMegaJpegCamera).
//
// Host calls that reach it: Connect (through the models), Disconnect, ForceKeyFrame, SetResolution,
// UpdateData (common tail), ApplyHttpSettings. The probe and UpdateData run under the device mutex; the
// monitor thread may use the main client at the same time, which the client's own mutex serialises.
// Not copyable; owned by the host from createDevice_N to Quit.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include <boost/thread/mutex.hpp>

#include "CHttpClient.h"
#include "CHttpMultiClient.h"
#include "CNetworkCamera.h"

class CAxisCamera : public CNetworkCamera {
public:
    CAxisCamera(uint32_t id, const char* user, const char* password, uint16_t port, const char* address);
    ~CAxisCamera() override;

    // ---- Overrides of the base operations ----
    void ApplyHttpSettings() override;
    NCResult Disconnect(uint32_t channel) override;
    NCResult ForceKeyFrame(uint32_t channel) override;
    NCResult SetResolution(const char* text, uint32_t index) override;
    // The common tail: log sink and TLS settings to the clients, then the framework's part.
    NCResult UpdateData() override;

    // ---- Operations the Axis classes add ----
    virtual void QueryApiLevel();

    // ---- Connect probe steps ----
    NCResult TestConnection(uint32_t channel);
    NCResult ReadDeviceInformation();
    bool SupportsMotionBoxes() const;
    bool UseEventMode();
    NCResult EnsureTriggerData();

    // ---- Stream addresses ----
    std::string BuildProfileStreamUrl(uint32_t index, bool audio) const;
    std::string BuildJpegUrl(uint32_t index) const;
    std::string BuildH264StreamUrl(uint32_t index, bool audio) const;

    // "M.N" firmware test: at least major.minor (pieces split at '.', each a whole decimal integer).
    static bool FirmwareAtLeast(const std::string& firmware, int major, int minor);
    // MAC text from a serial number: "00408C1A2B3C" -> "00:40:8C:1A:2B:3C".
    static std::string MacFromSerial(const std::string& serial);

    // ---- Read-outs for the driver and tests ----
    uint32_t ApiLevel() const { return m_apiLevel; }
    bool EventMode() const { return m_eventMode != 0; }
    bool ProbePending() const { return m_probePending != 0; }
    bool OldApiUser() const { return m_oldApiUser != 0; }
    bool Is360() const { return m_is360 != 0; }
    bool MonitorThreadWanted() const { return m_monitorThreadWanted != 0; }
    uint32_t DiscoveryCounter() const { return m_discoveryCounter; }
    bool OwnResolution(uint32_t index) const { return index < kNCStreamCount && m_ownResolution[index] != 0; }
    const std::string& Vmd3Topic() const { return m_vmd3Topic; }
    // Rotation matrix (a, b, c, d) of a video channel; false when none was read.
    bool RotationMatrix(uint32_t videoChannel, std::array<double, 4>* out) const;
    CHttpClient* MainClient() const { return m_mainClient.get(); }
    CHttpClient* SecondClient() const { return m_secondClient.get(); }

protected:
    // Rules of the per-entry set-up that differ between the models.
    struct StreamSetupRules {
        std::string mpeg4Channel;      // "<CHANNEL>" of the MPEG-4 RTSP address
        bool compareVideoChannel;      // the skip rule also compares the video channel
    };
    // Rebuilds every changed stream entry of the generic camera, dome, encoders and 360 camera.
    void SetUpStreamEntries(const StreamSetupRules& rules);
    // The Mega Jpeg and Speaker variants of the per-entry set-up (their UpdateData bodies before the tail).
    void SetUpMegaJpegEntries();
    void SetUpSpeakerEntries();
    // One stream instance from the host's module; null when the host has no such module.
    boost::shared_ptr<INC_CommProtocol> CreateStream(const char* module, uint32_t flags, const std::string& address,
                                                     uint32_t index, bool frameCallback);
    // Video channel + 1 as decimal text, without wrapping (65536 while no channel is set).
    std::string ChannelText() const;
    // Fills "<IP>" and "<CHANNEL>" (with channel) in a template.
    std::string FillAddress(const std::string& pattern, const std::string& channel) const;
    // "<CHANNEL>" as the video channel + 1; the second form takes a channel number instead (-1: the
    // video channel), also + 1.
    std::string FillChannel(const std::string& pattern) const;
    std::string FillChannel(const std::string& pattern, int32_t channel) const;

    // The probe's Connect, shared by the generic camera and the models below it.
    NCResult ProbeAndConnect(uint32_t channel);
    void ReadRotation();
    void StopMotionDataStream();

    // ---- Driver state (host threads under the device mutex unless noted) ----
    uint8_t m_is360 = 0;
    std::array<uint8_t, kNCStreamCount> m_ownResolution{{1, 1, 1, 1}};
    // Read by the monitor thread (I/O requests) while a probe of another channel may write it.
    std::atomic<uint32_t> m_apiLevel{0xFFFF};  // 200 old CGI set, 300 current parameter API
    std::string m_motionDataText;        // unparsed rest of the motion-data stream; monitor thread
    std::map<std::string, uint32_t> m_eventIds;
    // Per video channel; written by the probe, read by the metadata decoding on stream threads.
    mutable boost::mutex m_rotationMutex;  // guards m_rotationMatrices
    std::map<uint32_t, std::array<double, 4>> m_rotationMatrices;
    uint32_t m_motionStallCount = 0;
    uint32_t m_motionWindowCount = 0;
    uint8_t m_vmd3Active = 0;
    uint8_t m_vmd4LevelAvailable = 0;
    uint32_t m_metadataStartCount = 0;
    uint32_t m_motionBackoffCount = 0;
    uint64_t m_lastMotionWindowReport = 0;
    uint64_t m_lastInputReport = 0;
    uint64_t m_lastMotionLevelReport = 0;
    std::atomic<uint32_t> m_discoveryCounter{6};  // the monitor thread counts it, the probe resets it
    uint8_t m_probePending = 1;
    std::atomic<uint8_t> m_eventMode{0};  // read by the monitor thread and ForceKeyFrame
    uint8_t m_oldApiUser = 0;
    uint8_t m_outputsKnownFromEvents = 0;
    uint64_t m_lastTamperingEvent = 0;
    std::unique_ptr<CHttpClient> m_mainClient;    // every synchronous device request of the driver
    std::unique_ptr<CHttpClient> m_secondClient;  // configured like the main client; carries no request
    std::unique_ptr<CHttpMultiClient> m_motionDataClient;  // streaming GET of the motion data
    std::unique_ptr<CHttpMultiClient> m_talkClient;        // streamed POST of talk audio
    std::string m_inputPorts;            // comma-separated input port numbers
    std::string m_vmd3Topic;             // VMD3 motion topic of this device
};
