// CNetworkCamera: the base class of every device object. The device handle the host holds is a pointer
// to one of these; the exports forward to its virtual operations. A model class derives from it and
// overrides what its devices support; every optional operation answers 2 ("Not Implemented") here.
//
// Threads: host threads call the operations (only Connect, Disconnect, DeviceConnect, DeviceDisconnect
// and UpdateData under the device mutex, taken by the exports); protocol-module threads call the static
// Prot* callbacks; the monitor thread calls the model operations without the device mutex.
// Settings and callback registrations have no lock: they are set by host calls and read as they stand
// (numeric stream settings are relaxed atomics, so frame threads never see a torn value; the video,
// audio and metadata records are replaced whole, NCSharedClbkRecord). The alarm
// table, the auxiliary table, the channel slots, the PTZ state and the metadata writer have locks of
// their own. Not copyable. Owned by the host from its createDevice export until Quit.
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CNC_DecoderAndAnalytics.h"
#include "CNC_PluginAlarms.h"
#include "INC_CommProtocol.h"
#include "NCCallbacks.h"
#include "NCPluginApi.h"
#include "NCStreamSettings.h"

#include "MetadataWriter.h"
class CNCMotionThread;
class CNCImportThread;

// Result of a device operation: an ENC_RETURN_VALUES_ENUM value, or a protocol module's word passed
// through unchanged (kept an integer so that such words are never loaded as an enum).
using NCResult = int32_t;

// Capability mask bits set by SetCapabilities.
enum : uint64_t {
    NC_CAP_MOTION_LEVEL = 0x1,
    NC_CAP_MOTION_BOXES = 0x2,
    NC_CAP_PEOPLE_COUNTING = 0x10000,
    NC_CAP_QUEUE = 0x20000,
    NC_CAP_DWELL_TIME = 0x40000,
};

// One auxiliary event: a relay output of the device.
struct NCAuxEventInfo {
    std::string text;          // output name; empty for outputs found in the I/O configuration
    uint8_t state = 0;         // the flag at insertion, later the state set by SetAuxState
    uint64_t lastRefresh = 0;  // FILETIME of the insertion or last UpdateAuxEvent
    uint64_t toldChange = 0;   // number of the last change whose state the host has been told
};

// An analytics event source (people counting, queue, dwell time).
struct NCEventSourceInfo {
    uint32_t eventNumber = 0;  // per-type index of the event registered for the source
    uint32_t sourceId = 0;     // goes into the event's source-id attribute
};

class CNetworkCamera : public CNC_PluginAlarms {
    friend class CNCMotionThread;  // publishes itself as the device's monitor thread before it runs
    friend class CNCImportThread;  // reports through the import callback and clears import running

public:
    // The last word is not read.
    CNetworkCamera(uint32_t id, const char* user, const char* password, uint16_t port, const char* address,
                   uintptr_t unused = 0);
    ~CNetworkCamera() override;

    // ---- Virtual operations, in slot order ----
    virtual NCResult PollIOStates();
    virtual NCResult PollMotionStatus();
    virtual int32_t IsKeyFrame(const uint8_t* data, uint32_t length, NCFrameInfo* info);
    virtual NCResult QueryPtzPosition();
    virtual bool GetConfigSignature(std::string& signature);
    virtual void ApplyHttpSettings();
    virtual NCResult GetDeviceInformation(char* vendor, char* model, char* firmware, char* serial,
                                          char* description);
    virtual void SetVideoClbk(const NCClbkRecord& record);
    virtual void SetAudioClbk(AudioClbk fn, uintptr_t first, uintptr_t second);
    virtual void SetDisconnectClbk(DisconnectClbk fn, uintptr_t first, uintptr_t second);
    virtual void SetDomeDataClbk(DomeDataClbk fn, uintptr_t first, uintptr_t second);
    virtual void SetAuxClbk(AuxEventClbk eventFn, AuxStateClbk stateFn, uintptr_t first, uintptr_t second);
    virtual void SetMetaDataClbk(const NCClbkRecord& record);
    virtual void SetConfigChangedClbk(ConfigChangedClbk fn, uintptr_t first, uintptr_t second);
    virtual void SetFwUploadClbk(FwUploadClbk fn, uintptr_t first, uintptr_t second);
    virtual NCResult DeviceConnect();
    virtual void DeviceSetToDisconnect();
    virtual NCResult DeviceDisconnect();
    virtual NCResult Connect(uint32_t channel);
    virtual void SetToDisconnect(uint32_t channel);
    virtual NCResult Disconnect(uint32_t channel);
    virtual NCResult ForceKeyFrame(uint32_t channel);
    virtual uint32_t IsConnected(uint32_t channel);
    virtual bool IsCamConnected();
    virtual void MarkQuitting();
    // Quit from a notice on a thread the device runs leaves part of the teardown to that thread: until
    // then the modules may still deliver, and what they make must not reach a host that let go.
    void ForgetHostCallbacks();
    virtual NCResult SetCodec(uint32_t codec, uint32_t index);
    virtual NCResult SetResolution(const char* text, uint32_t index);
    virtual NCResult SetProtocol(const char* transport, uint32_t index);
    virtual NCResult SetUrl(const char* url, uint32_t index);
    virtual NCResult SetVideoChannel(uint16_t channel, uintptr_t unused);
    virtual NCResult SetAudioChannel(const char* channel, uint32_t flag);
    virtual NCResult SetAddInfo(uint32_t value, uint32_t index);
    virtual NCResult SetMountingType(uint32_t type);
    virtual void SetErrorLogClbk(ErrorLogClbk fn, void* context);
    virtual NCResult UpdateData();
    virtual NCResult SetupMotionDetection();
    virtual void SetMotionEnabled(uint32_t enabled);
    virtual NCResult SendMsg(const char* message, uint32_t length, uintptr_t w3, uintptr_t w4, uintptr_t w5);
    virtual NCResult Stop();
    virtual NCResult Move(uint32_t direction, uint32_t speed);
    virtual NCResult PanTilt(int32_t pan, int32_t tilt);
    virtual NCResult Zoom(uint32_t direction, uint32_t speed);
    virtual NCResult SetAutoIris(uint32_t on);
    virtual NCResult IncIris(uint32_t direction, uint32_t step);
    virtual NCResult SetAutoFocus(uint32_t on);
    virtual NCResult IncFocus(uint32_t direction, uint32_t step);
    virtual NCResult SavePreset(uint32_t preset);
    virtual NCResult GoToPreset(uint32_t preset);
    virtual NCResult SetDomeAuxState(uint32_t output, uint32_t state);
    virtual NCResult SetWiperState(uintptr_t w1);
    virtual NCResult SetWashDome(uintptr_t w1);
    virtual NCResult SendOSDCommand(uintptr_t w1);
    virtual NCResult SetThermalDome(uintptr_t w1);
    virtual NCResult ScrollThermalDome();
    virtual uint16_t GetVideoPort(uint32_t index);
    virtual void SetVideoPort(uint16_t port, uint32_t index);
    virtual void SetCapabilities(uintptr_t w1, uint64_t mask, uintptr_t w4);
    virtual void SetIOEnabled(uint32_t enabled);
    virtual NCResult SetAuxValue(uint32_t output, uint32_t state);
    virtual NCResult GetConfigInfo(uintptr_t w1, uintptr_t w2, uintptr_t w3);
    virtual NCResult ReadIOConfiguration();
    virtual NCResult SendTalk(uintptr_t w1, const uint8_t* data, uint32_t length);
    virtual NCResult TalkTurnOnOff(uintptr_t w1, uint32_t on, uint32_t* format);
    virtual NCResult PtzTour(uintptr_t w1, uintptr_t w2, uintptr_t w3);
    virtual NCResult HandleMetadataPacket(const uint8_t* data, uint32_t length, uint64_t time, uint32_t channel,
                                          uint32_t kind);
    virtual NCResult SET_DeviceBlob(uintptr_t w1, uintptr_t w2);
    virtual NCResult SET_ChannelBlob(uintptr_t w1, uintptr_t w2);
    virtual NCResult SET_EncoderBlob(uintptr_t w1, uintptr_t w2, uintptr_t w3);
    virtual NCResult SET_ProtocolBlob(uintptr_t w1, uintptr_t w2, uintptr_t w3);
    virtual void StopAllChannels();
    virtual NCResult GetConfiguration(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4, uintptr_t w5,
                                      uintptr_t w6);
    virtual NCResult SendConfiguration(uintptr_t w1, uintptr_t w2);
    virtual NCResult FirmwareUpgrade(const uint8_t* data, uint32_t length, uint32_t total, uint32_t last,
                                     uint32_t continuation);
    virtual uint64_t GetDeviceClock();
    virtual NCResult OpenRemoteRecording(uint32_t importId, uintptr_t w2, uint64_t from, uint64_t to,
                                         uint64_t clockOffset, int32_t bandwidth, uint32_t extra);
    virtual NCResult ReadRemoteRecording(uint32_t importId, uintptr_t w2, uint64_t from, uint64_t to,
                                         int32_t bandwidth, uint32_t extra, uint32_t* byteCount);
    virtual void SetImportClbk(uintptr_t w1, uintptr_t w2, uintptr_t w3, ImportClbk fn, uintptr_t first,
                               uintptr_t second);
    virtual NCResult StartImport(uint32_t importId, uintptr_t w2, uint64_t from, uint64_t to, int32_t bandwidth,
                                 uint32_t extra);
    virtual NCResult SetImportBandwidth(uint32_t importId, int32_t bandwidth);
    virtual NCResult AbortImport(uint32_t importId);
    virtual NCResult ImportCamRemoteRecording(uintptr_t w1, uintptr_t w2);
    virtual NCResult SendText(uintptr_t w1, uintptr_t w2, uintptr_t w3);
    virtual NCResult ChangeDevicePwd(uintptr_t w1);
    virtual NCResult SendVideo(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4, uintptr_t w5, uintptr_t w6,
                               uintptr_t w7, uintptr_t w8, uintptr_t w9, uintptr_t w10, uintptr_t w11,
                               uintptr_t w12, uintptr_t w13, uintptr_t w14);
    virtual NCResult SendAudioLocal(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4, uintptr_t w5,
                                    uintptr_t w6, uintptr_t w7);
    virtual uintptr_t GetILocalView();
    virtual NCResult SetAI_Enabled(uint8_t enabled);
    virtual std::shared_ptr<INC_CameraDecoderFactory> CreateDecoderFactory();
    virtual std::shared_ptr<INC_CameraAnalyticsFactory> CreateAnalyticsFactory();
    virtual std::string GetJsonDescription();

    // ---- Framework callbacks registered on stream instances (protocol-module threads) ----
    static uint32_t NC_STDCALL ProtVideoClbk(const uint8_t* data, uint32_t length, uintptr_t moduleWord,
                                             uint64_t time, uintptr_t unused, NCFrameInfo* info,
                                             int32_t streamIndex, void* device);
    static uint32_t NC_STDCALL ProtStreamDataClbk(const uint8_t* data, uint32_t length, uint32_t streamIndex,
                                                  uint32_t metadataFlag, void* device, uint32_t codec);
    static uint32_t NC_STDCALL ProtAudioClbk(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4, uintptr_t w5,
                                             uint32_t infoType, uint32_t moduleWord, uint32_t flag,
                                             const void* value, uint32_t valueSize, void* device);
    static uint32_t NC_STDCALL ProtAlarmClbk(uint32_t key, uint32_t on, const char* text, uint32_t state,
                                             uint32_t type, void* device);
    static uint32_t NC_STDCALL ProtAlarmStateClbk(uint32_t state, uint32_t key, uintptr_t w3, uintptr_t w4,
                                                  uintptr_t w5, void* device);
    static uint32_t NC_STDCALL ProtDummyClbk(void* device);
    static uint32_t NC_STDCALL ProtAuxEventClbk(uint32_t key, uint32_t on, const char* text, uint32_t flag,
                                                void* device);
    static uint32_t NC_STDCALL ProtAuxStateClbk(uint32_t state, uint32_t key, void* device);
    static uint32_t NC_STDCALL ProtDomeDataClbk(uintptr_t data, void* device);
    static uint32_t NC_STDCALL ProtMetaDataClbk(const uint8_t* data, uint32_t length, uint64_t time,
                                                uint32_t channel, uint32_t kind, void* device);
    static uint32_t NC_STDCALL ProtConfigChangedClbk(const char* text, void* device);

    // ---- Monitor pass (monitor thread, without the device mutex) ----
    // One pass of the monitor thread; thread is the pass's own monitor thread.
    void Housekeeping(CNCMotionThread* thread);
    void UpdateCertificateAlarm();
    // The running monitor thread, or null (readable from any thread).
    CNCMotionThread* MonitorThread() const { return m_monitorThreadView.load(); }
    // The thread whose pass runs now, or null: its own stop is what the pass's checks ask about, also
    // once a newer monitor thread has been started.
    CNCMotionThread* PassThread() const { return m_passThread.load(); }
    // Passes of one device never overlap: a newer thread's pass waits for an older one still finishing.
    // False when thread was asked to stop while it waited.
    bool BeginPass(CNCMotionThread* thread);
    void EndPass();

    // ---- Recording import ----
    // Asks a running import to stop and waits for its worker. Quit calls it before the device object
    // is freed: the worker calls the model's recording operations, which must not outlive the model.
    void ReleaseImportWorker();
    bool ImportRunning() const { return m_importRunning.load() != 0; }
    // The worker of the running import with this id, or empty.
    boost::shared_ptr<CNCImportThread> RunningImport(uint32_t importId) const;
    int32_t ImportExtraWord() const { return m_importExtraWord.load(); }

    // ---- Address ----
    // Resolves the host name again; true when the dotted address changed (then the address-changed
    // flag is set). Blocks while the name service answers.
    bool ResolveHost();

    // ---- Auxiliary-event table (relay outputs). Every notification after the auxiliary mutex is
    // released; state notifications in the order of the changes, as the alarm table's, and inside a
    // locked export held back as the alarm table's. ----
    void UpdateAuxEvent(uint32_t key, const std::string& text, uint8_t flag);
    void RemoveAuxEvent(uint32_t key);
    void SetAuxState(uint32_t key, uint8_t state);
    void ExpireAuxEvents(uint64_t limit, const std::function<bool()>& stopRequested = nullptr);
    bool GetAuxEvent(uint32_t key, NCAuxEventInfo* out);

    // Stores value as the motion level of the motion alarm of id (motion-level capability only).
    void SetMotionAlarmValue(uint32_t value, int32_t id);

    // ---- Channel slots: read and replace are atomic with respect to each other ----
    boost::shared_ptr<INC_CommProtocol> GetChannel(uint32_t channel) const;
    void SetChannel(uint32_t channel, const boost::shared_ptr<INC_CommProtocol>& instance);
    // Empties every slot. Quit calls it before the device object is freed: destroying an instance stops
    // its module's deliveries, which must not reach a device whose model part is already gone.
    void ReleaseChannels();
    // Whoever takes an instance out of its slot destroys it, not a thread that briefly holds a copy (a
    // module's delivery thread in IsConnected from a frame notice would wait for itself in the module's
    // destroy). On a thread the device runs the destruction is put off: that thread may be inside a
    // notice, holding a table lock that the module's deliveries wait for. Inside a locked export it
    // waits until the export has released the device mutex (a module's notice may be waiting for it).
    // Inside a delivery of one of the device's modules (a host rebuilding a stream from its notice) it is
    // handed to a thread of its own, which the device's end joins. Put-off instances go here, once no
    // other thread holds them; all: waits for every holder (the device is going away).
    void FinishReleases(bool all = false);

    // ---- Where the modules' deliveries run (a host may rebuild a stream from that stream's notice) ----
    // Marks a delivery of the device other than a frame on its thread (rarer than frames, so a
    // thread-local). Frame deliveries carry no mark, so as to cost nothing per frame: a release finds
    // them on its own thread's stack instead.
    class DeliveryScope {
    public:
        explicit DeliveryScope(const CNetworkCamera* device);
        ~DeliveryScope();
        DeliveryScope(const DeliveryScope&) = delete;
        DeliveryScope& operator=(const DeliveryScope&) = delete;
        static bool Inside(const CNetworkCamera* device);

    private:
        const CNetworkCamera* m_device;
        DeliveryScope* m_outer;
    };

    // ---- Field access for the exports, the driver and tests ----
    boost::mutex& DeviceMutex() { return m_deviceMutex; }
    uint32_t Id() const { return m_id; }
    uint32_t IPv4Address() const { return m_ipAddress.load(); }
    // For the device-mutex holders (the only writers run under it, or in the constructor).
    const std::string& IPText() const { return m_ipText; }
    // For the GetIPAddr export: the stored text itself, valid until the address is next resolved to a
    // different text. Read under the text's lock, since a locked Connect may be rewriting it.
    const char* IPTextPointer() const {
        boost::mutex::scoped_lock lock(m_ipTextMutex);
        return m_ipText.c_str();
    }
    // For threads that run without the device mutex (talk, firmware upload): Connect may re-resolve.
    std::string IPTextCopy() const {
        boost::mutex::scoped_lock lock(m_ipTextMutex);
        return m_ipText;
    }
    const std::string& HostName() const { return m_hostName; }
    bool AddressChanged() const { return m_addressChanged != 0; }
    const char* User() const { return m_user; }
    const char* Password() const { return m_password; }
    uint16_t SignallingPort() const { return m_port; }
    // Text settings are read as copies: host threads may set them while UpdateData or a setter reads.
    std::string Url(uint32_t index) const;
    std::string Transport(uint32_t index) const;
    // The whole entry, its transport included, as one consistent copy; the default entry out of range.
    NCStreamSettings CurrentSettingsCopy(uint32_t index) const;
    // For the getter exports: the stored text itself, valid until the field is next set. Null for a
    // transport out of range, the empty text for a URL.
    const char* TransportText(uint32_t index) const;
    const char* UrlText(uint32_t index) const;
    uint16_t VideoChannel() const { return m_videoChannel; }
    uint32_t MountingType() const { return m_mountingType; }
    uint16_t AudioChannel() const { return m_audioChannel; }
    bool Quitting() const { return m_quitting.load() != 0; }
    // The settings one UpdateData pass builds its streams from and compares, each read once.
    struct NCSettingsRead {
        std::vector<NCStreamSettings> entries;  // kNCStreamCount
        uint16_t videoChannel = 65535;
        uint32_t mountingType = 1;
        uint16_t audioChannel = 65535;
    };
    NCSettingsRead ReadSettings() const;
    // The numeric fields only: the transport is read through Transport or CurrentSettingsCopy.
    const NCStreamSettings* CurrentSettings(uint32_t index) const;
    const NCStreamSettings* SnapshotSettings(uint32_t index) const;
    uint16_t SnapshotVideoChannel() const { return m_snapVideoChannel; }
    uint32_t SnapshotMountingType() const { return m_snapMountingType; }
    uint16_t SnapshotAudioChannel() const { return m_snapAudioChannel; }
    uint32_t ActiveStreamMask() const { return m_activeStreamMask.load(); }
    uint64_t Capabilities() const { return m_capabilities; }
    uint32_t MotionEnabled() const { return m_motionEnabled; }
    uint32_t IOEnabled() const { return m_ioEnabled; }
    uint8_t AIEnabled() const { return m_aiEnabled; }

    // Secure connection, written by the SetSecureConn export.
    void SetSecureConnection(uint8_t secure, const char* certificateFile);
    uint8_t Secure() const { return m_secure; }
    std::string GetSecureConnParam() const;
    uint8_t CertificateInvalid() const { return m_certificateInvalid; }
    void SetCertificateInvalid(uint8_t invalid) { m_certificateInvalid = invalid; }

    NCClbkRecord VideoRecord() const { return m_videoClbk.Load(); }
    NCClbkRecord AudioRecord() const { return m_audioClbk.Load(); }
    NCClbkRecord MetadataRecord() const { return m_metadataClbk.Load(); }
    NCClbkRecord FwUploadRecord() const { return m_fwUploadClbk.Load(); }
    // Copies: SetErrorLogClbk may replace the registration while UpdateData hands it on.
    NCErrorLogSink ErrorLogSink() const;
    ErrorLogClbk RawErrorLogFunction() const;
    void* RawErrorLogContext() const;

    // PTZ state as the base operations keep it (a consistent copy).
    struct NCPtzState {
        uint32_t waitingForSecondMove = 0;
        int32_t panSpeed = 0;
        int32_t tiltSpeed = 0;
        int32_t zoomSpeed = 0;
        uint32_t autoIris = 1;
        int32_t irisOffset = 0;
        uint32_t autoFocus = 1;
        int32_t focusOffset = 0;
        uint32_t maxSpeed[4] = {100, 100, 100, 100};  // directions 2, 3, 4, 5
    };
    NCPtzState PtzState();

    CNC_DecoderAndAnalytics& DecoderAndAnalytics() { return m_decoderAndAnalytics; }

    // ---- Metadata output (every use of the writer under the metadata mutex) ----
    // New writer, events chosen by the capability mask, configuration document to the host (kind 0).
    void StartMetaDataOutput(uint32_t gridWidth, uint32_t gridHeight);
    // level -1: no new level. Sends a values document (kind 1) in boxes or level mode.
    void SendMotionLevel(int32_t level);
    // Stores one analytics frame's boxes and covered-area level; the next SendMotionLevel sends them.
    void UpdateMotionBoxes(const std::vector<kolvane_mtd::MotionBox>& boxes, int32_t level);
    uint32_t MetadataGridWidth() const { return m_metadataGridWidth; }
    uint32_t MetadataGridHeight() const { return m_metadataGridHeight; }
    // The most recent values document (a copy).
    std::string LastValuesDocument();

protected:
    // ReadSettings for a caller that holds m_textSettingsMutex.
    NCSettingsRead ReadSettingsLocked() const;
    // A driver's pass hands over the read it built the streams from; UpdateData then records exactly
    // that as the snapshot, so a setter landing during the pass leaves current and snapshot apart and
    // the next pass rebuilds. Without one, UpdateData records the settings as they stand then.
    void KeepSettingsRead(NCSettingsRead read) { m_passRead = std::move(read); }

    // ---- Identity and address (set at construction, address again by ResolveHost) ----
    boost::shared_ptr<kolvane_mtd::MetadataWriter> m_metadataWriter;  // guarded by m_metadataMutex
    boost::mutex m_deviceMutex;          // taken by the five locked exports; not recursive
    uint32_t m_id;
    // Network byte order; 0xFFFFFFFF when the name does not resolve. Atomic: GetIP reads it on host
    // threads while a locked Connect resolves the name again.
    std::atomic<uint32_t> m_ipAddress{0};
    mutable boost::mutex m_ipTextMutex;  // writers, IPTextCopy and IPTextPointer; device-mutex holders read directly
    std::string m_ipText;                // dotted form of m_ipAddress, as last resolved
    std::string m_hostName;              // as configured: dotted IPv4 or a host name
    uint8_t m_addressChanged = 0;        // set by ResolveHost on a change; cleared by UpdateData
    char m_user[256] = {};               // at most 255 characters
    char m_password[256] = {};           // at most 255 characters

    // ---- Settings (host threads; numbers atomic, texts under m_textSettingsMutex) ----
    // The transports of m_current and the URLs: a text longer than a small-string buffer lives on the
    // heap, so a copy racing a write could read freed memory.
    mutable boost::mutex m_textSettingsMutex;
    std::vector<std::string> m_urls;     // per stream index; guarded by m_textSettingsMutex
    uint16_t m_port = 0;                 // device port for requests
    std::atomic<uint8_t> m_secure{0};    // device requests use HTTPS
    mutable boost::mutex m_secureMutex;  // the monitor thread reads the file while the host may set it
    std::string m_certificateFile;       // verifies the device; empty: none; guarded by m_secureMutex
    std::atomic<uint8_t> m_certificateInvalid{0};  // the device's certificate failed verification
    NCRelaxed<uint16_t> m_videoChannel{65535};  // 65535: none set; stream threads read it
    NCRelaxed<uint32_t> m_mountingType{1};     // host threads set it while UpdateData copies it
    NCRelaxed<uint16_t> m_audioChannel{65535};  // 65535: none set
    uint16_t m_snapVideoChannel = 65535; // snapshot taken by UpdateData
    uint32_t m_snapMountingType = 1;
    uint16_t m_snapAudioChannel = 65535;
    std::atomic<uint32_t> m_quitting{0}; // set by MarkQuitting; frame callbacks then drop data
    std::vector<NCStreamSettings> m_current;   // kNCStreamCount entries
    std::vector<NCStreamSettings> m_snapshot;  // kNCStreamCount entries, taken by UpdateData
    std::optional<NCSettingsRead> m_passRead;  // under the device mutex; taken by UpdateData
    std::atomic<uint32_t> m_activeStreamMask{0};  // bit n while channel n is connected

    // ---- PTZ state, guarded by m_ptzMutex (never held during a device request) ----
    boost::mutex m_ptzMutex;
    NCPtzState m_ptz;

    // ---- Worker control ----
    uint8_t m_monitorThreadWanted = 1;   // cleared by models without a monitor thread
    std::unique_ptr<CNCMotionThread> m_monitorThread;  // first started to last stopped stream; owner side only
    std::atomic<CNCMotionThread*> m_monitorThreadView{nullptr};  // published copy for other threads
    // Stopped from inside its own pass and still finishing it: joined by the next stop made elsewhere.
    std::unique_ptr<CNCMotionThread> m_stoppedMonitorThread;

    // ---- Metadata and analytics ----
    std::string m_lastValuesDocument;    // guarded by m_metadataMutex
    NCRelaxed<uint8_t> m_aiEnabled{0};
    std::atomic<uint64_t> m_capabilities{0};  // NC_CAP_* bits
    uint8_t m_metadataOutputEnabled = 1;
    std::atomic<uint32_t> m_metadataGridWidth{100};  // coordinate range of motion boxes
    std::atomic<uint32_t> m_metadataGridHeight{100};
    CNC_DecoderAndAnalytics m_decoderAndAnalytics;
    std::atomic<uint8_t> m_motionBoxesAvailable{0};
    std::map<std::string, NCEventSourceInfo> m_peopleCountingSources;
    std::map<std::string, NCEventSourceInfo> m_queueSources;
    std::map<std::string, NCEventSourceInfo> m_dwellTimeSources;

    // ---- Auxiliary events, guarded by m_auxMutex ----
    void TellHeldAuxState(uint32_t key, uint8_t state, uint64_t change);
    // As the alarm table's notice-order lock: taken before m_auxMutex, held from a state change to the
    // end of its notice.
    boost::recursive_mutex m_auxNoticeOrder;
    boost::mutex m_auxMutex;
    std::map<uint32_t, NCAuxEventInfo> m_auxEvents;
    uint64_t m_auxChanges = 0;  // numbers the insertions and state changes
    uint8_t m_auxExpiryEnabled = 1;

    // ---- Feature switches ----
    std::atomic<uint32_t> m_motionEnabled{0};  // read by the monitor thread
    std::atomic<uint32_t> m_ioEnabled{0};
    uint32_t m_configSignaturePeriod = 0;   // in monitor passes; 0: never checked
    uint32_t m_configSignatureCounter = 0;
    std::string m_configSignature;

    // ---- Host callbacks (registered on host threads, read as they stand) ----
    NCSharedClbkRecord m_videoClbk{DefaultVideoRecord()};  // replaced while frames flow
    NCSharedClbkRecord m_audioClbk{DefaultDataRecord()};
    // Stored only, but replaced whole: two host threads may register at once.
    NCSharedClbkRecord m_disconnectClbk{NCClbkRecord{}};
    NCSharedClbkRecord m_domeDataClbk{NCClbkRecord{}};  // called on module threads
    NCSharedClbkRecord m_auxStateClbk{NCClbkRecord{}};  // replaced whole while notices flow
    NCSharedClbkRecord m_auxEventClbk{NCClbkRecord{}};
    boost::mutex m_metadataMutex;        // every use of the metadata writer and the values document
    // Held from building a values document to the end of its notice, so documents reach the host one at
    // a time and in the order built, while the writer stays free for other threads (Connect's new
    // writer) during the host's call. Taken before m_metadataMutex; not inside a locked export.
    boost::recursive_mutex m_valuesOrderMutex;
    NCSharedClbkRecord m_metadataClbk{DefaultDataRecord()};
    NCSharedClbkRecord m_configChangedClbk{NCClbkRecord{}};  // called on module and monitor threads
    NCSharedClbkRecord m_fwUploadClbk{NCClbkRecord{}};  // called on the firmware-upload thread
    mutable boost::mutex m_errorLogMutex;  // guards the three error-log fields below
    ErrorLogClbk m_errorLogFn = nullptr; // as registered; handed to stream instances
    void* m_errorLogContext = nullptr;
    NCErrorLogSink m_errorLogSink;       // copied into HTTP clients and the attachment
    uint64_t m_lastHousekeeping = 0;     // FILETIME; monitor thread only

    // ---- Stream instances ----
    mutable boost::mutex m_slotMutex;    // makes slot read and replace atomic
    std::vector<boost::shared_ptr<INC_CommProtocol>> m_channels;  // kNCStreamCount slots
    // Taken out of their slots, destruction put off (FinishReleases); guarded by m_slotMutex.
    std::vector<boost::shared_ptr<INC_CommProtocol>> m_releasedChannels;
    // Threads that destroy instances released inside one of their own module's deliveries; joined
    // before the device goes. Guarded by m_slotMutex.
    std::vector<boost::thread> m_reapers;
    boost::mutex m_passMutex;            // held by the monitor pass that runs
    std::atomic<CNCMotionThread*> m_passThread{nullptr};

    // ---- Device information, filled by the connect probe ----
    // Writers (the probe, under the device mutex) take this lock; so does the unlocked
    // GetDeviceInformation, which may run while a probe rewrites the texts.
    mutable boost::mutex m_identityMutex;
    std::string m_vendor;
    std::string m_model;
    std::string m_firmwareVersion;
    std::string m_serialNumber;
    std::string m_motionBoxesText;       // "true" or "false"
    std::string m_deviceDescription;     // JSON text

    // ---- Recording import (no model enables it) ----
    mutable boost::mutex m_importMutex;      // the import callback and the worker slot
    NCHostClbk<ImportClbk> m_importClbk;
    uintptr_t m_importWords[3] = {0, 0, 0};  // stored, never read
    uint8_t m_importSupported = 0;           // set by a model's constructor
    std::atomic<uint8_t> m_importRunning{0}; // set by StartImport, cleared by the worker as it ends
    std::atomic<int32_t> m_importExtraWord{-1};
    boost::shared_ptr<CNCImportThread> m_importWorker;

private:
    CNetworkCamera(const CNetworkCamera&) = delete;
    CNetworkCamera& operator=(const CNetworkCamera&) = delete;

    void StopMonitorThread();
    // Destroys instances taken out of their slots, each once no other thread holds it (waiting a short
    // while for that, with all much longer); one still held after that is put off, or with all let go.
    void DestroyReleased(std::vector<boost::shared_ptr<INC_CommProtocol>> released, bool all);
    void Release(std::vector<boost::shared_ptr<INC_CommProtocol>> released);
    // True while this thread is inside a delivery of one of the device's modules: destroying one of
    // them here would wait in its destroy for that very delivery.
    bool InsideOwnDelivery() const;
    // Destroys instance on a thread of its own (joined by JoinReapers) once this delivery has unwound.
    void Reap(boost::shared_ptr<INC_CommProtocol> instance);
    void JoinReapers();
};
