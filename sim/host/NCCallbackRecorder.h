// Records every host callback that a plug-in device makes, as a host would receive it.
//
// Register() installs the recorder's callbacks on one device with first context = the recorder and
// second context = the recorder's address with its low bit flipped; each call checks that the two
// arrived in their places (second first, first last) and records the verdict. Thread-safety: the
// callbacks may arrive on any thread; every accessor copies under the recorder's mutex. Wait helpers
// block until a predicate over the recorded calls holds or the time-out passes. Not copyable; must
// outlive the device's last callback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "NCPluginLibrary.h"

namespace nchost {

enum class CallKind {
    Video,
    Audio,
    Metadata,
    Alarm,
    AlarmState,
    AuxEvent,
    AuxState,
    DomeData,
    ConfigChanged,
    FwUpload,
    Import,
    ErrorLog,
};

const char* CallKindName(CallKind kind);

struct RecordedCall {
    CallKind kind = CallKind::Video;
    bool contextsInPlace = false;  // second context arrived first and first context last
    uint32_t key = 0;              // alarm/aux key, import id
    uint32_t present = 0;          // alarm/aux presence
    uint32_t state = 0;            // alarm/aux state, import status
    uint32_t type = 0;             // alarm type
    uint32_t flag = 0;             // aux flag
    uint32_t value = 0;            // firmware-upload value, metadata kind
    int32_t level = 0;             // error-log level
    int32_t streamIndex = -1;      // video
    uint32_t length = 0;           // data length (video, metadata)
    uint64_t time = 0;             // FILETIME (video, metadata)
    uintptr_t words[6] = {};       // module words / pass-through words
    std::string text;              // alarm/aux/config/import/error text, metadata document
    NCFrameInfo frame{};           // video
    NCAudioInfo audio{};           // audio
};

class CallbackRecorder {
public:
    CallbackRecorder() = default;
    CallbackRecorder(const CallbackRecorder&) = delete;
    CallbackRecorder& operator=(const CallbackRecorder&) = delete;

    // Registers every callback of the device on this recorder.
    void Register(const PluginExports& api, NCDeviceHandle device);

    uintptr_t FirstContext() const { return reinterpret_cast<uintptr_t>(this); }
    uintptr_t SecondContext() const { return reinterpret_cast<uintptr_t>(this) ^ 1u; }

    std::vector<RecordedCall> Calls() const;
    std::vector<RecordedCall> Calls(CallKind kind) const;
    size_t Count(CallKind kind) const;
    void Clear();

    // True once pred(all calls) holds; false after timeout.
    bool WaitUntil(const std::function<bool(const std::vector<RecordedCall>&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True once at least n calls of kind are recorded.
    bool WaitForCount(CallKind kind, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Callbacks, public so that tests can register them with contexts of their own.
    static uint32_t NC_STDCALL OnVideo(uintptr_t second, const uint8_t* data, uint32_t length, uintptr_t moduleWord,
                                       uint64_t time, NCFrameInfo* info, int32_t streamIndex, uintptr_t first);
    static uint32_t NC_STDCALL OnAudio(uintptr_t second, uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4,
                                       uintptr_t w5, NCAudioInfo* info, uintptr_t first);
    static uint32_t NC_STDCALL OnMetadata(uintptr_t second, const char* text, uint32_t length, uint64_t time,
                                          uint32_t zero, uint32_t kind, uintptr_t first);
    static uint32_t NC_STDCALL OnAlarm(uintptr_t second, uint32_t key, uint32_t present, const char* text,
                                       uint32_t state, uint32_t type, uintptr_t first);
    static uint32_t NC_STDCALL OnAlarmState(uintptr_t second, uint32_t state, uint32_t key, uint32_t type,
                                            uintptr_t w3, uintptr_t w4, uintptr_t w5, uintptr_t first);
    static uint32_t NC_STDCALL OnAuxEvent(uintptr_t second, uint32_t key, uint32_t present, const char* text,
                                          uint32_t flag, uintptr_t first);
    static uint32_t NC_STDCALL OnAuxState(uintptr_t second, uint32_t state, uint32_t key, uintptr_t first);
    static uint32_t NC_STDCALL OnDomeData(uintptr_t second, uintptr_t data, uintptr_t first);
    static uint32_t NC_STDCALL OnConfigChanged(uintptr_t second, const char* text, uintptr_t first);
    static uint32_t NC_STDCALL OnFwUpload(uintptr_t second, uint32_t value, uintptr_t first);
    static uint32_t NC_STDCALL OnImport(uintptr_t second, uint32_t importId, uint32_t status, const char* text,
                                        uintptr_t first);
    static uint32_t NC_STDCALL OnErrorLog(const char* text, int32_t length, int32_t level, void* context);

    // Optional observer run (outside the recorder's mutex) after each recorded call.
    void SetObserver(std::function<void(const RecordedCall&)> observer);

private:
    static CallbackRecorder* From(uintptr_t first) { return reinterpret_cast<CallbackRecorder*>(first); }
    void Add(RecordedCall call, uintptr_t second);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RecordedCall> m_calls;  // guarded by m_mutex
    std::function<void(const RecordedCall&)> m_observer;
};

}  // namespace nchost
