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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "CAxisEventService.h"
#include "CDiscardBuffer.h"
#include "CHttpClient.h"
#include "CHttpMultiClient.h"
#include "CNetworkCamera.h"
#include "CStringBuffer.h"
#include "FirmwareData.h"
#include "TVectorProvider.h"

// One event topic learnt from the device's topic set: how its stream messages are read and which alarm
// each source value drives.
struct EventTopicInfo {
    std::string sourceItemName;  // message item whose value selects the alarm; empty: none
    std::string dataItemName;    // message item that carries the state; empty: none
    uint8_t isPropertyState = 0; // the alarm holds the last state; otherwise each message is a pulse
    uint8_t dataIsBoolean = 0;   // the state is the data value ("1" on); otherwise every message is on
    std::map<std::string, uint32_t> valueIds;  // source value -> alarm id ("" without a source item)
};

// What the topic registration reads of one message description (CAxisEventTopics.cpp).
struct EventTopicDescription;

class CAxisCamera : public CNetworkCamera {
public:
    CAxisCamera(uint32_t id, const char* user, const char* password, uint16_t port, const char* address);
    ~CAxisCamera() override;

    // ---- Overrides of the base operations ----
    void ApplyHttpSettings() override;
    NCResult Disconnect(uint32_t channel) override;
    // Unlocked half of a Disconnect: stopping the last stream also cuts the device requests in flight
    // (the event-service query and the HTTP requests of a probe or of the monitor pass), so a Disconnect
    // need not wait for the device mutex that a probing Connect holds while it waits for the device.
    void SetToDisconnect(uint32_t channel) override;
    // Every stream goes: the requests in flight are cut whatever is connected.
    void DeviceSetToDisconnect() override;
    // On a thread the device runs (Quit from one of its notices) also aborts a running firmware upload,
    // so that the device, freed once that thread's run has ended, is not held for the chunk wait.
    void MarkQuitting() override;
    NCResult ForceKeyFrame(uint32_t channel) override;
    NCResult SetResolution(const char* text, uint32_t index) override;
    // The common tail: log sink and TLS settings to the clients, then the framework's part.
    NCResult UpdateData() override;
    // One chunk of a firmware image (or an abort request: no data, length 0, last 1); the upload runs
    // on a thread of its own and asks the host for each further chunk through FwUploadClbk.
    NCResult FirmwareUpgrade(const uint8_t* data, uint32_t length, uint32_t total, uint32_t last,
                             uint32_t continuation) override;
    // Talk audio: one long POST whose body grows with each SendTalk; the calling thread drives it.
    NCResult TalkTurnOnOff(uintptr_t w1, uint32_t on, uint32_t* format) override;
    NCResult SendTalk(uintptr_t w1, const uint8_t* data, uint32_t length) override;
    // Ends the talk upload, if any; waits for a SendTalk under way to give the upload up.
    void StopTalk();

    // ---- Operations the Axis classes add ----
    virtual void QueryApiLevel();

    // ---- I/O ports and relay outputs (CAxisIO.cpp): monitor thread, except SetAuxValue (host thread) ----
    // Paced by the discovery counter: discovers ports on every fifth call. Always answers 0.
    NCResult ReadIOConfiguration() override;
    NCResult PollIOStates() override;
    NCResult SetAuxValue(uint32_t output, uint32_t state) override;
    // Visitor of the input walk at API levels other than 300; true ends the walk.
    bool PollInputState(NCResult* result, int id, const CNC_PluginAlarms::NCAlarmsInfo& alarm);
    // A port-state answer ("port1=active\nport2=inactive\n") to the input alarms.
    void ApplyPortStates(const std::string& answer);
    // An input-check answer ("input1=0") to the state of input id; false when it tells no state.
    bool ApplyInputCheck(int id, const std::string& answer);
    const std::string& InputPorts() const { return m_inputPorts; }

    // ---- Motion detection (CAxisMotion.cpp): monitor thread, and once from an event-mode probe ----
    NCResult SetupMotionDetection() override;
    NCResult PollMotionStatus() override;
    // The Motion parameter group to the motion-window alarms of the current video channel.
    void ReadMotionWindows(const std::string& text);
    // Write callback of the motion-data stream; camera is the CAxisCamera.
    static size_t MotionDataCallback(char* data, size_t size, size_t count, void* camera);
    // One chunk of the motion-data stream: decodes every complete record, keeps the rest for the next.
    void ParseMotionData(const char* data, size_t length);
    void StopMotionDataStream();
    uint32_t MotionWindowCount() const { return m_motionWindowCount.load(); }
    bool Vmd4LevelAvailable() const { return m_vmd4LevelAvailable.load() != 0; }
    uint32_t MetadataStartCount() const { return m_metadataStartCount.load(); }
    bool MotionDataStreamRunning() const { return m_motionDataClient != nullptr; }
    uint32_t MotionBackoffCount() const { return m_motionBackoffCount.load(); }
    size_t MotionDataTextSize() const { return m_motionDataText.size(); }

    // ---- Stream metadata (protocol-module threads) ----
    NCResult HandleMetadataPacket(const uint8_t* data, uint32_t length, uint64_t time, uint32_t channel,
                                  uint32_t kind) override;
    virtual NCResult HandleTriggerData(std::string_view text, uint64_t time, uint32_t channel);
    virtual NCResult HandleEventMessage(const char* xml, uint32_t length);
    virtual NCResult HandleAnalyticsBoxes(const char* xml, uint32_t length, uint32_t channel);
    // Polling mode at API level 300: the tampering alarm from the channel's trigger-data parameters.
    virtual NCResult ReadTamperingConfiguration();
    // Source and data values of a message's simple items; false when an item that is asked for is missing.
    bool ReadSimpleItems(const std::string& text, const std::string& sourceName, const std::string& dataName,
                         std::string* dataValue, std::string* sourceValue) const;
    // Device box corners (-1 to 1, y upwards) to the metadata grid, turned by the channel's rotation.
    void MapBoundingBox(kolvane_mtd::MotionBox* box, double left, double bottom, double right, double top,
                        uint32_t channel) const;
    // prefix is an attribute name, "=" and a double quote; out keeps its value when the text is no number.
    static bool ReadFloatAttribute(const char* start, uint32_t length, const char* prefix, float* out);
    static bool ReadBoxAttributes(const char* start, uint32_t length, double* left, double* bottom, double* right,
                                  double* top);

    // ---- Event service (the thread of the motion set-up) ----
    // One GetEventInstances query whose topic set goes to ParseEventInstances; false only when the
    // certificate file could not be loaded (nothing was sent).
    bool QueryEventInstances();
    CAxisEventService& EventService() const { return *m_eventService; }

    // ---- Event topics (the event-service query's thread) ----
    // What topic sets may register on one device: learnt ids, topic-map entries, and the alarms of the
    // fixed rules and relay outputs (each key once). The recorded devices make about 30; a thousand
    // leaves room for many installed applications while a device that answers every query with new
    // values can hold only a few megabytes of the host's memory.
    static constexpr size_t kMaxTopicRegistrations = 1024;
    // Deepest element nesting of a topic text that the registration reads; deeper texts register
    // nothing. Topic texts nest seven levels.
    static constexpr int kMaxTopicNesting = 64;
    // How many of them this device holds (the query's thread).
    size_t TopicRegistrations() const;
    // Registers alarms, relay outputs and topic-map records from the topic texts of one query.
    void ParseEventInstances(const std::vector<std::string>& topicTexts);
    // false: the description has attributes but no "aev:isProperty". Errors that abandon the topic text
    // throw std::runtime_error (ParseEventInstances catches them).
    bool RegisterEventTopic(const EventTopicDescription& description, const std::string& groupNiceName,
                            const std::string& topicNiceName, const std::string& topicPath);
    // Alarm id of a learnt key: stable for the life of the object.
    bool GetEventId(const std::string& key, uint32_t* id);
    static uint32_t EventKeyHash(const std::string& key);
    // A source number of the device (port, window, area, relay): the standard text-to-integer reading,
    // kept in the 32-bit range. The topic registration and the metadata decoding both read with it, so
    // an alarm and the messages about it reach one key.
    static int32_t SourceNumber(std::string_view text);
    // A copy of the record of a topic path; false when none was learnt.
    bool TopicInfo(const std::string& topicPath, EventTopicInfo* out) const;
    size_t TopicCount() const;
    bool OutputsKnownFromEvents() const { return m_outputsKnownFromEvents.load() != 0; }

    // ---- Connect probe steps ----
    NCResult TestConnection(uint32_t channel);
    NCResult ReadDeviceInformation();
    bool SupportsMotionBoxes() const;
    bool UseEventMode();
    NCResult EnsureTriggerData();

    // ---- Stream addresses ----
    // From the entry as one pass read it; channel is the "<CHANNEL>" text (video channel + 1).
    std::string BuildProfileStreamUrl(const NCStreamSettings& entry, const std::string& channel, bool audio) const;
    std::string BuildJpegUrl(const NCStreamSettings& entry, const std::string& channel) const;
    std::string BuildH264StreamUrl(const NCStreamSettings& entry, const std::string& channel, bool audio) const;
    // "Camera Settings" reads as 0x0: the address then leaves the resolution to the camera.
    static bool OwnResolution(const NCStreamSettings& entry) {
        return entry.width.Load() == 0 && entry.height.Load() == 0;
    }

    // "M.N" firmware test: at least major.minor (pieces split at '.', each a whole decimal integer).
    static bool FirmwareAtLeast(const std::string& firmware, int major, int minor);
    // The decimal number at the start of text[begin, end) as atoi reads it (0 without digits), held
    // to the range of int32_t so that a long digit run cannot overflow.
    static int32_t ReadDecimal(const std::string& text, size_t begin, size_t end);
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
    bool OwnResolution(uint32_t index) const { return index < kNCStreamCount && OwnResolution(m_current[index]); }
    // UpdateData sets the topic while stream threads decode with it.
    std::string Vmd3Topic() const {
        boost::mutex::scoped_lock lock(m_vmd3Mutex);
        return m_vmd3Topic;
    }
    void SetVmd3Topic(std::string topic) {
        boost::mutex::scoped_lock lock(m_vmd3Mutex);
        m_vmd3Topic = std::move(topic);
    }
    // Rotation matrix (a, b, c, d) of a video channel; false when none was read.
    bool RotationMatrix(uint32_t videoChannel, std::array<double, 4>* out) const;
    CHttpClient* MainClient() const { return m_mainClient.get(); }
    CHttpClient* SecondClient() const { return m_secondClient.get(); }
    // Talk upload read-outs: queued body bytes of the current upload and its unread backlog.
    uint32_t TalkBytesSent() const;
    uint32_t TalkBacklog() const;
    bool TalkActive() const;

    // ---- Firmware upload (the upload thread) ----
    static void FirmwareUploadRun(CAxisCamera* device, const FirmwareTarget& target);
    // libcurl read callback; user data is the upload's TSimpleDataProvider<FirmwareData>.
    static size_t FirmwareReadCallback(char* destination, size_t size, size_t count, void* provider);

protected:
    // Rules of the per-entry set-up that differ between the models.
    struct StreamSetupRules {
        std::string mpeg4Channel;      // "<CHANNEL>" of the MPEG-4 RTSP address
        bool compareVideoChannel;      // the skip rule also compares the video channel
    };
    // The key-frame request of every model: the MPEG-4 restart naming restartChannel, else in event mode
    // the request through the channel's stream instance.
    NCResult RequestKeyFrame(uint32_t channel, const std::string& restartChannel);
    // Rebuilds every changed stream entry of the generic camera, dome, encoders and 360 camera, all from
    // one read of the settings (ReadSettings), which the tail's snapshot then records.
    void SetUpStreamEntries(const NCSettingsRead& read, const StreamSetupRules& rules);
    // The Mega Jpeg variant of the per-entry set-up (its UpdateData body before the tail).
    void SetUpMegaJpegEntries(const NCSettingsRead& read);
    // One stream instance from the host's module; null when the host has no such module.
    boost::shared_ptr<INC_CommProtocol> CreateStream(const char* module, uint32_t flags, const std::string& address,
                                                     uint32_t index, uint16_t videoPort, bool frameCallback);
    // Video channel + 1 as decimal text, without wrapping (65536 while no channel is set).
    std::string ChannelText() const { return ChannelText(VideoChannel()); }
    static std::string ChannelText(uint16_t videoChannel);
    // Fills "<IP>" and "<CHANNEL>" (with channel) in a template.
    std::string FillAddress(const std::string& pattern, const std::string& channel) const;
    // "<CHANNEL>" as the video channel + 1; the second form takes a channel number instead (-1: the
    // video channel), also + 1.
    std::string FillChannel(const std::string& pattern) const;
    std::string FillChannel(const std::string& pattern, int32_t channel) const;

    // The device requests in flight fail at once, and so does every later one on the device's clients
    // (of a probe, a monitor pass or a host call), until ResumeRequests: the next Connect, and for the
    // HTTP clients also the end of the last stream's Disconnect, since host calls (relay outputs, PTZ)
    // use them without a stream.
    void CutRequests();
    void ResumeRequests();
    // The HTTP clients' part of the two: the main client; the domes add their PTZ client, whose
    // position query ends a probing Connect.
    virtual void CutHttpRequests(bool cut);
    // Marks the channel whose probing Connect runs, for a set-to-disconnect on another thread.
    class CConnectingChannel {
    public:
        CConnectingChannel(std::atomic<uint32_t>& slot, uint32_t channel) : m_slot(slot) { m_slot = channel; }
        ~CConnectingChannel() { m_slot = kNCStreamCount; }
        CConnectingChannel(const CConnectingChannel&) = delete;
        CConnectingChannel& operator=(const CConnectingChannel&) = delete;

    private:
        std::atomic<uint32_t>& m_slot;
    };
    // The probe's Connect, shared by the generic camera and the models below it.
    NCResult ProbeAndConnect(uint32_t channel);
    // The probe's identity steps after the first device check (shared with the speaker): false when the
    // connect ends here, with its answer in *answer.
    bool ProbeIdentity(NCResult firstCheck, NCResult* answer);
    void ReadRotation();
    // I/O discovery by the parameter list (API level 300) and by port checks (older levels).
    void DiscoverPortsFromList();
    bool DiscoverPortsByChecks();  // false: the monitor thread was asked to stop
    bool MonitorStopRequested() const;

    // Topic registration steps: one learnt source value (alarm, relay output, record when new), and the
    // record update itself. Errors that abandon the topic text throw std::runtime_error.
    void LearnTopicValue(const EventTopicDescription& description, const std::string& topicPath,
                         const std::string& value, const std::string& alarmText, const std::string& sourceName,
                         bool property);
    // The number plate (and country) of an ALPR message, read behind the topic, to the host (kind 30).
    void SendPlateText(const char* begin, const char* end, const char* topicEnd);
    void StoreTopicRecord(const std::string& topicPath, const std::string& sourceName, const std::string& value,
                          uint32_t id, const std::string& dataName, uint8_t isPropertyState, uint8_t isBoolean);
    // True when count more registrations fit; once one does not, nothing new is registered from this
    // device and the error log hears of it once. Already registered ones are refreshed as before.
    bool TopicRoomFor(size_t count);
    // A fixed-rule alarm of the topic registration: true when its key is already counted or fits.
    bool AdmitTopicAlarm(uint32_t key);
    // A learnt registration: its id, its topic-map entry and its relay output, where they are new.
    bool AdmitLearnt(const std::string& idKey, const std::string& topicPath, const std::string& value,
                     const uint32_t* output);
    // UpdateAlarm of a key derived from the device's numbers or names (topics, I/O ports, motion
    // windows): false, registering nothing, when an alarm of another kind holds the key; the error log
    // hears of it once per device.
    bool RegisterDeviceAlarm(uint32_t key, const std::string& text, uint32_t type, const char* function);

    // ---- Driver state (host threads under the device mutex unless noted) ----
    uint8_t m_is360 = 0;
    // Read by the monitor thread (I/O requests) while a probe of another channel may write it.
    std::atomic<uint32_t> m_apiLevel{0xFFFF};  // 200 old CGI set, 300 current parameter API
    std::string m_motionDataText;        // unparsed rest of the motion-data stream; monitor thread
    std::map<std::string, uint32_t> m_eventIds;  // learnt ids by key; the query's thread only
    std::set<uint32_t> m_usedEventIds;           // the ids of m_eventIds, for the free-id search
    // Counted against kMaxTopicRegistrations, with m_eventIds; the query's thread only.
    std::set<uint32_t> m_topicAlarmKeys;  // keys of the fixed-rule alarms the topic sets made
    std::set<uint32_t> m_topicOutputs;    // relay outputs (auxiliary keys) the topic sets made
    bool m_topicBoundReached = false;     // the bound was met and logged
    std::atomic<uint8_t> m_keyClashLogged{0};  // RegisterDeviceAlarm refused a key and said so
    // Per video channel; written by the probe, read by the metadata decoding on stream threads.
    mutable boost::mutex m_rotationMutex;  // guards m_rotationMatrices
    std::map<uint32_t, std::array<double, 4>> m_rotationMatrices;
    uint32_t m_motionStallCount = 0;
    std::atomic<uint32_t> m_motionWindowCount{0};  // monitor thread writes; read-outs from any thread
    std::atomic<uint8_t> m_vmd3Active{0};          // written by the metadata decoding, read by the monitor thread
    std::atomic<uint8_t> m_vmd4LevelAvailable{0};  // written by the motion set-up, read by the decoding
    std::atomic<uint32_t> m_metadataStartCount{0};  // Connect resets it while a monitor pass may count
    std::atomic<uint32_t> m_motionBackoffCount{0};  // monitor passes left before the stream may restart
    // Report times (FILETIME) of the stream metadata, read by the polling on the monitor thread: for
    // kStreamReportHold after a report the stream's word wins over what the polling reads.
    static constexpr int64_t kStreamReportHold = 50000000;  // 5 s
    std::atomic<uint64_t> m_lastMotionWindowReport{0};
    std::atomic<uint64_t> m_lastInputReport{0};
    std::atomic<uint64_t> m_lastMotionLevelReport{0};
    std::atomic<uint32_t> m_discoveryCounter{6};  // the monitor thread counts it, the probe resets it
    uint8_t m_probePending = 1;
    // The channel whose probing Connect runs (kNCStreamCount: none); read by SetToDisconnect unlocked.
    std::atomic<uint32_t> m_connectingChannel{kNCStreamCount};
    std::atomic<uint8_t> m_eventMode{0};  // read by the monitor thread and ForceKeyFrame
    uint8_t m_oldApiUser = 0;
    std::atomic<uint8_t> m_outputsKnownFromEvents{0};  // set by the topic registration, cleared by Disconnect
    std::atomic<uint64_t> m_lastTamperingEvent{0};
    std::unique_ptr<CHttpClient> m_mainClient;    // every synchronous device request of the driver
    std::unique_ptr<CHttpClient> m_secondClient;  // configured like the main client; carries no request
    std::unique_ptr<CHttpMultiClient> m_motionDataClient;  // streaming GET of the motion data
    // Stopped from a notice inside its own Poll: freed once that Poll has returned (monitor thread).
    std::unique_ptr<CHttpMultiClient> m_stoppedMotionDataClient;
    std::atomic<bool> m_motionPollRunning{false};  // the monitor thread is inside the client's Poll
    std::unique_ptr<CAxisEventService> m_eventService;     // SOAP event service; never null
    // Talk upload. m_talkMutex guards the four fields below: SendTalk holds it while it drives the
    // upload, StopTalk (also from Disconnect on another host thread) raises m_talkStopRequest first so
    // the drain loop lets go within one step.
    mutable boost::mutex m_talkMutex;
    std::atomic<uint32_t> m_talkStopRequest{0};
    boost::shared_ptr<HttpClient::TVectorProvider<char>> m_talkProvider;  // body; empty without upload
    boost::shared_ptr<HttpClient::CDiscardBuffer> m_talkSink;             // device's answer, counted only
    std::unique_ptr<CHttpMultiClient> m_talkClient;        // streamed POST of talk audio
    uint32_t m_talkBytesSent = 0;  // body bytes queued in this upload, dropped backlog subtracted
    void EndTalkUpload();          // under m_talkMutex: drops the upload with its client, body and sink
    // One drain pass's wait for the device: sleeps 100 ms. A test counts the passes here.
    virtual void TalkStep();
    std::string m_inputPorts;            // comma-separated input port numbers
    mutable boost::mutex m_vmd3Mutex;    // guards m_vmd3Topic
    std::string m_vmd3Topic;             // VMD3 motion topic of this device
    mutable boost::mutex m_topicMapMutex;  // guards m_topicMap; not recursive
    std::map<std::string, EventTopicInfo> m_topicMap;  // learnt topics by topic path; grows up to the bound
    std::atomic<size_t> m_topicValueEntries{0};        // valueIds entries over the whole topic map

    // Firmware upload. The host's calls and the upload thread take m_fwMutex for every field below; the
    // thread object is stored under it and joined only by the host call that holds the reservation or
    // by EndFirmwareUpload. The read callback waits on m_fwChunkArrived for the next chunk instead of
    // pausing the transfer, so the easy handle stays on the upload thread.
    void EndFirmwareUpload();  // aborts a running upload and joins its thread
    boost::mutex m_fwMutex;
    boost::condition_variable m_fwChunkArrived;
    std::vector<char> m_fwBuffer;  // chunk being sent (preamble before the first, trailer after the last)
    boost::thread m_fwThread;
    FirmwareData m_fwData;
    std::atomic<uint8_t> m_fwAbort{0};
    bool m_fwRunning = false;        // from the first call until the thread's final callback returned
    bool m_fwStalled = false;        // the host handed no chunk within the low-speed period
    uint32_t m_fwImageTotal = 0;     // image size announced by the first call
    uint32_t m_fwImageHanded = 0;    // image bytes handed over so far
};
