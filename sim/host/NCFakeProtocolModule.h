// The substitute host's streaming-protocol modules: one object plays the host's "RTSP",
// "RTSP GStreamer" and "Web based" modules behind the 26-entry NCProtocolTable that SetProtInt hands
// out. It records every table call with its arguments (texts copied while the call runs), answers
// scripted words per entry, counts table gets and releases per module name, and pushes frames, audio,
// metadata, alarms and auxiliary events into the callbacks that the plug-in registered on an instance,
// from the caller's thread or from threads of its own.
//
// Instances behave like a real module's as far as the plug-in can tell: Start answering 0 or 20 makes
// an instance run (IsConnected answers 1) until Stop; entry 11 first waits for deliveries in progress
// on that instance, then the handle is dead for good. Faults that a sound plug-in never causes are
// collected as texts (Faults()): any entry called on a dead or unknown handle, entry 11 while another
// entry is still running on the same instance, a release without a matching get, a release that comes
// before entry 11 of an instance of that module.
//
// Thread-safety: every member may be called from any thread; records are copied out under the
// module's mutex, and no callback into the plug-in is made while that mutex is held. Owner: the test.
// Not copyable. It must outlive every plug-in instance built on it (destroy devices first); the
// destructor stops its threads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NCPluginLibrary.h"

namespace nchost {

// Table entries by number, named after the operation that the plug-in calls them through.
enum FakeEntry : int {
    kEntryCreate = 0,
    kEntryOp1 = 1,
    kEntrySetSecureParam = 6,
    kEntryStart = 7,
    kEntrySetToStop = 8,
    kEntryStop = 9,
    kEntryForceKeyFrame = 10,
    kEntryDestroy = 11,
    kEntrySetVideoClbk = 12,
    kEntrySetAudioClbk = 13,
    kEntryOp14 = 14,
    kEntrySetDomeDataClbk = 15,
    kEntrySetNotifyClbk = 16,
    kEntrySetAlarmClbks = 17,
    kEntrySetAuxClbks = 18,
    kEntrySetConfigChangedClbk = 19,
    kEntrySetMetaDataClbk = 20,
    kEntrySetErrorLogClbk = 21,
    kEntryIsConnected = 22,
    kEntrySendMsg = 23,
    kEntryOp24 = 24,
    kEntryOp25 = 25,
    kEntryCount = 26
};

// One table call as the module received it.
struct FakeEntryCall {
    int entry = 0;
    std::string module;               // module name of the instance (of the table, for entry 0)
    uintptr_t handle = 0;             // first argument; for entry 0 the handle it answered
    std::array<uintptr_t, 10> words{};  // further arguments in order (entry 0: the ten creation words)
    std::string text;                 // entry 6: certificate file; entry 23: the message's length bytes
    std::string user, password, streamAddress;  // entry 0: creation words 3 to 5, copied
    uint32_t answer = 0;
};

// What the plug-in registered on one instance through entries 12 to 21.
struct FakeRegistrations {
    NCProtVideoClbk video = nullptr;
    void* videoContext = nullptr;
    NCProtAudioClbk audio = nullptr;
    void* audioContext = nullptr;
    NCProtDomeDataClbk domeData = nullptr;
    void* domeDataContext = nullptr;
    NCProtNotifyClbk notify = nullptr;
    void* notifyContext = nullptr;
    NCProtAlarmClbk alarm = nullptr;
    NCProtAlarmStateClbk alarmState = nullptr;
    void* alarmContext = nullptr;
    NCProtAuxEventClbk auxEvent = nullptr;
    NCProtAuxStateClbk auxState = nullptr;
    void* auxContext = nullptr;
    NCProtConfigChangedClbk configChanged = nullptr;
    void* configChangedContext = nullptr;
    NCProtMetaDataClbk metadata = nullptr;
    void* metadataContext = nullptr;
    ErrorLogClbk errorLog = nullptr;
    void* errorLogContext = nullptr;
};

// One instance as entry 0 built it, and its state now.
struct FakeInstanceInfo {
    uintptr_t handle = 0;
    std::string module;
    FakeEntryCall creation;           // the entry-0 call
    NCStreamDataClbk frameCallback = nullptr;  // creation word 8
    uint32_t streamIndex = 0;         // creation word 9
    void* frameContext = nullptr;     // creation word 10
    FakeRegistrations registered;
    bool running = false;             // Start succeeded and no Stop since
    bool destroyed = false;           // entry 11 was called
};

// An audio packet as a module hands it to the plug-in's audio callback.
struct FakeAudioPacket {
    uintptr_t words[5] = {};
    uint32_t infoType = 0;
    uint32_t moduleWord = 0;
    uint32_t flag = 0;
    const void* value = nullptr;
    uint32_t valueSize = 0;
};

class FakeProtocolModule {
public:
    // A module set answering to the three names the plug-in uses.
    FakeProtocolModule();
    // A module set answering only to the names given.
    explicit FakeProtocolModule(std::vector<std::string> names);
    ~FakeProtocolModule();
    FakeProtocolModule(const FakeProtocolModule&) = delete;
    FakeProtocolModule& operator=(const FakeProtocolModule&) = delete;

    // ---- Host binding: SetProtInt(HostContext(), &GetTable, &ReleaseTable) ----
    void* HostContext() { return this; }
    static const NCProtocolTable* NC_STDCALL GetTable(void* hostContext, const char* moduleName);
    static void NC_STDCALL ReleaseTable(void* hostContext, const char* moduleName);
    void Install(const PluginExports& api) { api.SetProtInt(HostContext(), &GetTable, &ReleaseTable); }

    // ---- Scripted answers: per handle, else per stream index (creation word 9), else for all; an
    // entry without a script answers 0 (IsConnected: 1 while the instance runs) ----
    void SetAnswer(int entry, uint32_t word);
    void SetAnswerForStream(uint32_t streamIndex, int entry, uint32_t word);
    void SetAnswerForHandle(uintptr_t handle, int entry, uint32_t word);
    void ClearAnswers();
    // The next entry-0 call answers this handle instead of a fresh one (handles must stay unique).
    void SetNextHandle(uintptr_t handle);
    // Each call of entry keeps the instance busy this long (outside the module's mutex), widening the
    // window in which a concurrent destruction would be caught.
    void SetEntryDelay(int entry, std::chrono::microseconds delay);
    // Runs after each entry-0 call has built its instance, on the caller's thread (inside the plug-in's
    // call that creates the stream) and outside the module's mutex, with creation word 9; empty: none.
    void SetCreateHook(std::function<void(uint32_t streamIndex)> hook);
    // Runs after each call of entry (not 0 or 11) on an instance, on the caller's thread (inside the
    // plug-in's call into the module) and outside the module's mutex, with the instance's handle: a
    // module that delivers from inside Start, say. Empty: none.
    void SetEntryHook(int entry, std::function<void(uintptr_t handle)> hook);

    // ---- Records ----
    std::vector<FakeEntryCall> Calls() const;
    std::vector<FakeEntryCall> Calls(int entry) const;
    std::vector<FakeEntryCall> CallsOn(uintptr_t handle) const;
    size_t Count(int entry) const;
    void ClearCalls();
    // Off: table calls are no longer kept, so a long run does not grow without end (Calls and Count
    // then see only what was kept before).
    void SetRecording(bool on);
    size_t GetterCalls(const std::string& name) const;   // every getter call with that name
    size_t TableGets(const std::string& name) const;     // getter calls that answered a table
    size_t TableReleases(const std::string& name) const;
    std::vector<FakeInstanceInfo> Instances() const;     // creation order, destroyed ones included
    std::optional<FakeInstanceInfo> Instance(uintptr_t handle) const;
    // The newest instance not yet destroyed whose creation word 9 is streamIndex; 0 when none.
    uintptr_t LiveHandle(uint32_t streamIndex) const;
    std::vector<uintptr_t> LiveHandles() const;
    std::vector<uintptr_t> RunningHandles() const;
    size_t LiveCount() const;
    std::vector<std::string> Faults() const;

    // ---- Deliveries into what the plug-in registered, on the calling thread. Each answers the
    // callback's word, or nothing when the instance is dead or that callback is not registered. ----
    std::optional<uint32_t> DeliverVideo(uintptr_t handle, const uint8_t* data, uint32_t length, NCFrameInfo* info,
                                         int32_t streamIndex, uintptr_t moduleWord = 0, uint64_t time = 0);
    // Through the frame callback of creation word 8, with creation words 9 and 10.
    std::optional<uint32_t> DeliverStreamData(uintptr_t handle, const uint8_t* data, uint32_t length,
                                              uint32_t metadataFlag, uint32_t codec);
    std::optional<uint32_t> DeliverAudio(uintptr_t handle, const FakeAudioPacket& packet);
    std::optional<uint32_t> DeliverMetadata(uintptr_t handle, const uint8_t* data, uint32_t length, uint64_t time,
                                            uint32_t channel, uint32_t kind);
    std::optional<uint32_t> DeliverAlarm(uintptr_t handle, uint32_t key, uint32_t on, const char* text,
                                         uint32_t state, uint32_t type);
    std::optional<uint32_t> DeliverAlarmState(uintptr_t handle, uint32_t state, uint32_t key, uintptr_t w3 = 0,
                                              uintptr_t w4 = 0, uintptr_t w5 = 0);
    std::optional<uint32_t> DeliverAuxEvent(uintptr_t handle, uint32_t key, uint32_t on, const char* text,
                                            uint32_t flag);
    std::optional<uint32_t> DeliverAuxState(uintptr_t handle, uint32_t state, uint32_t key);
    std::optional<uint32_t> DeliverDomeData(uintptr_t handle, uintptr_t data);
    std::optional<uint32_t> DeliverConfigChanged(uintptr_t handle, const char* text);
    std::optional<uint32_t> DeliverNotify(uintptr_t handle);
    std::optional<uint32_t> DeliverErrorLog(uintptr_t handle, const std::string& text, int32_t level);

    // ---- Module threads: body(thread number, iteration) runs in a loop on each of count threads
    // until StopThreads (also called by the destructor). ----
    void StartThreads(unsigned count, std::function<void(unsigned, uint64_t)> body);
    void StopThreads();

    struct Impl;  // shared with the table entries

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace nchost
