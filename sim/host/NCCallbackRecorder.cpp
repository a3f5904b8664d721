#include "NCCallbackRecorder.h"

#include <algorithm>
#include <cstring>

namespace nchost {

const char* CallKindName(CallKind kind) {
    switch (kind) {
        case CallKind::Video: return "video";
        case CallKind::Audio: return "audio";
        case CallKind::Metadata: return "metadata";
        case CallKind::Alarm: return "alarm";
        case CallKind::AlarmState: return "alarm-state";
        case CallKind::AuxEvent: return "aux-event";
        case CallKind::AuxState: return "aux-state";
        case CallKind::DomeData: return "dome-data";
        case CallKind::ConfigChanged: return "config-changed";
        case CallKind::FwUpload: return "firmware-upload";
        case CallKind::Import: return "import";
        case CallKind::ErrorLog: return "error-log";
    }
    return "?";
}

void CallbackRecorder::Register(const PluginExports& api, NCDeviceHandle device) {
    const uintptr_t first = FirstContext();
    const uintptr_t second = SecondContext();
    api.SetVideoClbk(&OnVideo, first, second, device);
    api.SetAudioClbk(&OnAudio, first, second, device);
    api.SetMetaDataClbk(&OnMetadata, first, second, device);
    api.SetAlarmClbk(&OnAlarm, &OnAlarmState, first, second, device);
    api.SetAuxClbk(&OnAuxEvent, &OnAuxState, first, second, device);
    api.SetDomeDataClbk(&OnDomeData, first, second, device);
    api.SetConfigChangedClbk(&OnConfigChanged, first, second, device);
    api.SetFwUploadClbk(&OnFwUpload, first, second, device);
    api.SetImportClbk(0, 0, 0, &OnImport, first, second, device);
    api.SetErrorLogClbk(&OnErrorLog, this, device);
}

void CallbackRecorder::SetObserver(std::function<void(const RecordedCall&)> observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

void CallbackRecorder::Add(RecordedCall call, uintptr_t second) {
    call.contextsInPlace = second == SecondContext();
    std::function<void(const RecordedCall&)> observer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        observer = m_observer;
    }
    m_changed.notify_all();
    if (observer) observer(call);
}

std::vector<RecordedCall> CallbackRecorder::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<RecordedCall> CallbackRecorder::Calls(CallKind kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RecordedCall> out;
    std::copy_if(m_calls.begin(), m_calls.end(), std::back_inserter(out),
                 [kind](const RecordedCall& c) { return c.kind == kind; });
    return out;
}

size_t CallbackRecorder::Count(CallKind kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_calls.begin(), m_calls.end(),
                                             [kind](const RecordedCall& c) { return c.kind == kind; }));
}

void CallbackRecorder::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

bool CallbackRecorder::WaitUntil(const std::function<bool(const std::vector<RecordedCall>&)>& pred,
                                 std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return pred(m_calls); });
}

bool CallbackRecorder::WaitForCount(CallKind kind, size_t n, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [kind, n](const std::vector<RecordedCall>& calls) {
            return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                                     [kind](const RecordedCall& c) { return c.kind == kind; })) >= n;
        },
        timeout);
}

namespace {
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }
}  // namespace

uint32_t NC_STDCALL CallbackRecorder::OnVideo(uintptr_t second, const uint8_t*, uint32_t length,
                                              uintptr_t moduleWord, uint64_t time, NCFrameInfo* info,
                                              int32_t streamIndex, uintptr_t first) {
    RecordedCall c;
    c.kind = CallKind::Video;
    c.length = length;
    c.words[0] = moduleWord;
    c.time = time;
    if (info != nullptr) c.frame = *info;
    c.streamIndex = streamIndex;
    From(first)->Add(std::move(c), second);
    return 0;
}

uint32_t NC_STDCALL CallbackRecorder::OnAudio(uintptr_t second, uintptr_t w1, uintptr_t w2, uintptr_t w3,
                                              uintptr_t w4, uintptr_t w5, NCAudioInfo* info, uintptr_t first) {
    RecordedCall c;
    c.kind = CallKind::Audio;
    const uintptr_t words[5] = {w1, w2, w3, w4, w5};
    std::copy(words, words + 5, c.words);
    if (info != nullptr) c.audio = *info;
    From(first)->Add(std::move(c), second);
    return 0;
}

uint32_t NC_STDCALL CallbackRecorder::OnMetadata(uintptr_t second, const char* text, uint32_t length, uint64_t time,
                                                 uint32_t zero, uint32_t kind, uintptr_t first) {
    RecordedCall c;
    c.kind = CallKind::Metadata;
    if (text != nullptr) c.text.assign(text, length);
    c.length = length;
    c.time = time;
    c.words[0] = zero;
    c.value = kind;
    From(first)->Add(std::move(c), second);
    return 0;
}

uint32_t NC_STDCALL CallbackRecorder::OnAlarm(uintptr_t second, uint32_t key, uint32_t present, const char* text,
                                              uint32_t state, uint32_t type, uintptr_t first) {
    RecordedCall c;
    c.kind = CallKind::Alarm;
    c.key = key;
    c.present = present;
    c.text = Text(text);
    c.state = state;
    c.type = type;
    From(first)->Add(std::move(c), second);
    return 0;
}

uint32_t NC_STDCALL CallbackRecorder::OnAlarmState(uintptr_t second, uint32_t state, uint32_t key, uint32_t type,
                                                   uintptr_t w3, uintptr_t w4, uintptr_t w5, uintptr_t first) {
    RecordedCall c;
    c.kind = CallKind::AlarmState;
    c.state = state;
    c.key = key;
    c.type = type;
    c.words[0] = w3;
    c.words[1] = w4;
    c.words[2] = w5;
    From(first)->Add(std::move(c), second);
    return 0;
}

uint32_t NC_STDCALL CallbackRecorder::OnAuxEvent(uintptr_t second, uint32_t key, uint32_t present, const char* text,
                                                 uint32_t flag, uintptr_t first) {
    RecordedCall c;
    c.kind = CallKind::AuxEvent;
    c.key = key;
    c.present = present;
    c.text = Text(text);
    c.flag = flag;
    From(first)->Add(std::move(c), second);
    return 0;
}

uint32_t NC_STDCALL CallbackRecorder::OnAuxState(uintptr_t second, uint32_t state, uint32_t key, uintptr_t first) {
    RecordedCall c;
    c.kind = CallKind::AuxState;
    c.state = state;
    c.key = key;
    From(first)->Add(std::move(c), second);
    return 0;
}

uint32_t NC_STDCALL CallbackRecorder::OnDomeData(uintptr_t second, uintptr_t data, uintptr_t first) {
    RecordedCall c;
    c.kind = CallKind::DomeData;
    c.words[0] = data;
    From(first)->Add(std::move(c), second);
    return 0;
}

uint32_t NC_STDCALL CallbackRecorder::OnConfigChanged(uintptr_t second, const char* text, uintptr_t first) {
    RecordedCall c;
    c.kind = CallKind::ConfigChanged;
    c.text = Text(text);
    From(first)->Add(std::move(c), second);
    return 0;
}

uint32_t NC_STDCALL CallbackRecorder::OnFwUpload(uintptr_t second, uint32_t value, uintptr_t first) {
    RecordedCall c;
    c.kind = CallKind::FwUpload;
    c.value = value;
    From(first)->Add(std::move(c), second);
    return 0;
}

uint32_t NC_STDCALL CallbackRecorder::OnImport(uintptr_t second, uint32_t importId, uint32_t status, const char* text,
                                               uintptr_t first) {
    RecordedCall c;
    c.kind = CallKind::Import;
    c.key = importId;
    c.state = status;
    c.text = Text(text);
    From(first)->Add(std::move(c), second);
    return 0;
}

uint32_t NC_STDCALL CallbackRecorder::OnErrorLog(const char* text, int32_t length, int32_t level, void* context) {
    RecordedCall c;
    c.kind = CallKind::ErrorLog;
    if (text != nullptr && length > 0) c.text.assign(text, static_cast<size_t>(length));
    c.length = static_cast<uint32_t>(length);
    c.level = level;
    auto* self = static_cast<CallbackRecorder*>(context);
    self->Add(std::move(c), self->SecondContext());
    return 0;
}

}  // namespace nchost
