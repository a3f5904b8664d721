#include "CNetworkCamera.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include <boost/thread/thread.hpp>
#include <unwind.h>

#include "CNCDeferredNotices.h"
#include "CNCImportThread.h"
#include "CNCOwnThreadScope.h"
#include "CNCMotionThread.h"
#include "NCKeyFrame.h"
#include "NCPlatform.h"
#include "NCTextUtil.h"

namespace {

// 100 ns units.
constexpr int64_t kFiveSeconds = 50000000;
constexpr uint64_t kExpiryAge = 2400000000ull;  // 240 seconds

// Copies at most maxChars characters of text plus a terminating zero.
void CopyCut(char* out, const std::string& text, size_t maxChars) {
    if (out == nullptr) return;
    const size_t n = std::min(text.size(), maxChars);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// An iris or focus offset moved by a step, computed wide and held in the 32-bit range: a huge step or
// a long run of steps stops at the limit instead of wrapping round to the other end.
int32_t AddStep(int32_t offset, int64_t step) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t(offset) + step, INT32_MIN, INT32_MAX));
}

// Copies text into a 256-byte credential buffer when it fits whole; a longer text is dropped, never cut.
void StoreCredential(char (&buffer)[256], const char* text) {
    buffer[0] = '\0';
    if (text == nullptr) return;
    const size_t n = std::strlen(text);
    if (n >= sizeof buffer) return;
    std::memcpy(buffer, text, n + 1);
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Reads the way atoi does (leading blanks, optional sign, digits), without its overflow behaviour: 0
// when no digit comes first.
long LeadingLong(std::string_view text) {
    int64_t value = 0;
    (void)ReadLeadingInteger(text, std::numeric_limits<long>::min(), std::numeric_limits<long>::max(), &value);
    return static_cast<long>(value);
}

// Transports whose stream instance carries the device's audio channel.
bool IsAudioTransport(const std::string& transport) {
    static const char* const kAudioTransports[] = {"RTSP",    "RTP_RTSP_TCP", "RTP/RTCP",          "RTSP/RTP over HTTP",
                                                   "RTP_UDP", "RTP_TCP",      "RTP_RTSP_HTTP_TCP", "RTP_MULTICAST"};
    for (const char* t : kAudioTransports) {
        if (transport == t) return true;
    }
    return false;
}

}  // namespace

CNetworkCamera::CNetworkCamera(uint32_t id, const char* user, const char* password, uint16_t port,
                               const char* address, uintptr_t)
    : CNC_PluginAlarms(id),
      m_id(id),
      m_urls(kNCStreamCount),
      m_current(kNCStreamCount),
      m_snapshot(kNCStreamCount),
      m_decoderAndAnalytics(this),
      m_channels(kNCStreamCount) {
    if (address != nullptr) {
        m_hostName = address;
        ResolveHost();
    }
    m_port = port;
    StoreCredential(m_user, user);
    StoreCredential(m_password, password);
}

CNetworkCamera::~CNetworkCamera() {
    m_quitting = 1;
    {
        boost::mutex::scoped_lock lock(m_auxMutex);
        m_auxEvents.clear();  // no notifications: the device is going away
    }
    ReleaseImportWorker();
    // A device destroyed without Quit may still run its monitor thread; it must end before the fields
    // it reads go away.
    StopMonitorThread();
    if (m_stoppedMonitorThread) {
        // Destroyed on the monitor thread itself, once its pass has ended (a Quit from one of its
        // notices): it cannot be joined here and frees its own object last.
        m_stoppedMonitorThread.release()->ReleaseToOwnThread();
    }
    ReleaseChannels();
    FinishReleases(true);
}

bool CNetworkCamera::ResolveHost() {
    if (!m_hostName.empty()) {
        uint32_t address = ncplatform::InetAddr(m_hostName.c_str());
        if (address == ncplatform::kInvalidAddress && !ncplatform::LookupHostIPv4(m_hostName.c_str(), &address)) {
            address = ncplatform::kInvalidAddress;
        }
        m_ipAddress = address;
    }
    const std::string text = ncplatform::InetNtoa(m_ipAddress.load());
    if (text == m_ipText) return false;
    {
        boost::mutex::scoped_lock lock(m_ipTextMutex);
        m_ipText = text;
    }
    m_addressChanged = 1;
    return true;
}

// ---- Optional operations and simple defaults ----

NCResult CNetworkCamera::PollIOStates() { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::PollMotionStatus() { return ENC_SUCCESSFUL; }

int32_t CNetworkCamera::IsKeyFrame(const uint8_t* data, uint32_t length, NCFrameInfo* info) {
    return NCIsKeyFrame(data, length, info);
}

NCResult CNetworkCamera::QueryPtzPosition() { return ENC_NOT_IMPLEMENTED; }
bool CNetworkCamera::GetConfigSignature(std::string&) { return false; }

void CNetworkCamera::ApplyHttpSettings() {
    const std::string file = GetSecureConnParam();
    for (uint32_t n = 0; n < kNCStreamCount; ++n) {
        if (auto instance = GetChannel(n)) instance->SetSecureParam(file.c_str());
    }
}

NCResult CNetworkCamera::GetDeviceInformation(char* vendor, char* model, char* firmware, char* serial,
                                              char* description) {
    boost::mutex::scoped_lock lock(m_identityMutex);
    CopyCut(vendor, m_vendor, 99);
    CopyCut(model, m_model, 99);
    CopyCut(firmware, m_firmwareVersion, 99);
    CopyCut(serial, m_serialNumber, 99);
    CopyCut(description, m_deviceDescription, 2047);
    return ENC_SUCCESSFUL;
}

// ---- Callback registrations ----

void CNetworkCamera::SetVideoClbk(const NCClbkRecord& record) { m_videoClbk.Store(record); }

void CNetworkCamera::SetAudioClbk(AudioClbk fn, uintptr_t first, uintptr_t second) {
    m_audioClbk.Store(MakeClbkRecord(fn, reinterpret_cast<const void*>(&NullDataClbk), first, second));
}

void CNetworkCamera::SetDisconnectClbk(DisconnectClbk fn, uintptr_t first, uintptr_t second) {
    m_disconnectClbk.Store(MakeClbkRecord(fn, nullptr, first, second));
}

void CNetworkCamera::SetDomeDataClbk(DomeDataClbk fn, uintptr_t first, uintptr_t second) {
    m_domeDataClbk.Store(MakeClbkRecord(fn, nullptr, first, second));
}

void CNetworkCamera::SetAuxClbk(AuxEventClbk eventFn, AuxStateClbk stateFn, uintptr_t first, uintptr_t second) {
    m_auxEventClbk.Store(MakeClbkRecord(eventFn, nullptr, first, second));
    m_auxStateClbk.Store(MakeClbkRecord(stateFn, nullptr, first, second));
}

void CNetworkCamera::SetMetaDataClbk(const NCClbkRecord& record) { m_metadataClbk.Store(record); }

void CNetworkCamera::SetConfigChangedClbk(ConfigChangedClbk fn, uintptr_t first, uintptr_t second) {
    m_configChangedClbk.Store(MakeClbkRecord(fn, nullptr, first, second));
}

void CNetworkCamera::SetFwUploadClbk(FwUploadClbk fn, uintptr_t first, uintptr_t second) {
    m_fwUploadClbk.Store(MakeClbkRecord(fn, nullptr, first, second));
}

void CNetworkCamera::SetErrorLogClbk(ErrorLogClbk fn, void* context) {
    NCErrorLogSink sink = NCErrorLogSink::For(fn, context);
    boost::mutex::scoped_lock lock(m_errorLogMutex);
    m_errorLogFn = fn;
    m_errorLogContext = context;
    m_errorLogSink = std::move(sink);
}

NCErrorLogSink CNetworkCamera::ErrorLogSink() const {
    boost::mutex::scoped_lock lock(m_errorLogMutex);
    return m_errorLogSink;
}

ErrorLogClbk CNetworkCamera::RawErrorLogFunction() const {
    boost::mutex::scoped_lock lock(m_errorLogMutex);
    return m_errorLogFn;
}

void* CNetworkCamera::RawErrorLogContext() const {
    boost::mutex::scoped_lock lock(m_errorLogMutex);
    return m_errorLogContext;
}

// ---- Stream lifecycle ----

boost::shared_ptr<INC_CommProtocol> CNetworkCamera::GetChannel(uint32_t channel) const {
    boost::mutex::scoped_lock lock(m_slotMutex);
    if (channel >= m_channels.size()) return {};
    return m_channels[channel];
}

void CNetworkCamera::SetChannel(uint32_t channel, const boost::shared_ptr<INC_CommProtocol>& instance) {
    std::vector<boost::shared_ptr<INC_CommProtocol>> released(1);
    {
        boost::mutex::scoped_lock lock(m_slotMutex);
        if (channel >= m_channels.size()) return;
        released[0].swap(m_channels[channel]);
        m_channels[channel] = instance;
    }
    // The replaced instance is released outside the slot lock: its destruction calls into the host.
    Release(std::move(released));
}

void CNetworkCamera::ReleaseChannels() {
    std::vector<boost::shared_ptr<INC_CommProtocol>> released(kNCStreamCount);
    {
        boost::mutex::scoped_lock lock(m_slotMutex);
        for (size_t n = 0; n < m_channels.size() && n < released.size(); ++n) released[n].swap(m_channels[n]);
    }
    // Destroyed outside the slot lock: destruction calls into the host.
    Release(std::move(released));
}

void CNetworkCamera::Release(std::vector<boost::shared_ptr<INC_CommProtocol>> released) {
    released.erase(std::remove(released.begin(), released.end(), nullptr), released.end());
    if (CNCOwnThreadScope::Of(this) != nullptr) {
        if (released.empty()) return;
        boost::mutex::scoped_lock lock(m_slotMutex);
        for (auto& instance : released) m_releasedChannels.push_back(std::move(instance));
        return;
    }
    if (CNCDeferredNotices* queue = CNCDeferredNotices::For(this)) {
        // Inside a locked export: a module's delivery may be in a notice whose host callback waits for
        // the device mutex this thread holds, and the module's destroy waits for that delivery. They
        // go once the export has released the mutex, before it returns, and so do the put-off ones
        // that are free by then.
        try {
            queue->PushTeardown([this, released]() mutable { DestroyReleased(std::move(released), false); });
            return;
        } catch (...) {
            // No room to queue them: destroyed now, as before.
        }
    }
    DestroyReleased(std::move(released), false);
}

void CNetworkCamera::FinishReleases(bool all) { DestroyReleased({}, all); }

void CNetworkCamera::DestroyReleased(std::vector<boost::shared_ptr<INC_CommProtocol>> released, bool all) {
    // A copy is held only for one call into the module; a thread descheduled on a loaded machine gets
    // a while longer. The device's own end waits for every holder: its modules must stop first.
    constexpr auto kShortWait = std::chrono::seconds(2);
    constexpr auto kFinalWait = std::chrono::seconds(20);
    {
        // Put off earlier: destroyed now only when free, unless the device is going away.
        boost::mutex::scoped_lock lock(m_slotMutex);
        for (auto it = m_releasedChannels.begin(); it != m_releasedChannels.end();) {
            if (all || it->use_count() == 1) {
                released.push_back(std::move(*it));
                it = m_releasedChannels.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (released.empty()) {
        if (all) JoinReapers();
        return;
    }
    if (!all && InsideOwnDelivery()) {
        // A host rebuilding a stream from one of its module's notices: the module's destroy would wait
        // for this very delivery. Which module delivers here is not known for every kind of delivery,
        // so all of them go to threads of their own.
        for (auto& instance : released) Reap(std::move(instance));
        return;
    }
    const auto end = std::chrono::steady_clock::now() + (all ? kFinalWait : kShortWait);
    std::vector<boost::shared_ptr<INC_CommProtocol>> kept;
    for (auto& instance : released) {
        while (instance.use_count() > 1 && std::chrono::steady_clock::now() < end) {
            boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
        }
        if (instance.use_count() > 1 && !all) {
            kept.push_back(std::move(instance));
            continue;
        }
        instance.reset();
    }
    if (all) JoinReapers();
    if (kept.empty()) return;
    boost::mutex::scoped_lock lock(m_slotMutex);
    for (auto& instance : kept) m_releasedChannels.push_back(std::move(instance));
}

namespace {
thread_local const void* t_innerDelivery = nullptr;  // the innermost DeliveryScope of this thread
}  // namespace

CNetworkCamera::DeliveryScope::DeliveryScope(const CNetworkCamera* device)
    : m_device(device), m_outer(static_cast<DeliveryScope*>(const_cast<void*>(t_innerDelivery))) {
    t_innerDelivery = this;
}

CNetworkCamera::DeliveryScope::~DeliveryScope() { t_innerDelivery = m_outer; }

bool CNetworkCamera::DeliveryScope::Inside(const CNetworkCamera* device) {
    for (auto* s = static_cast<const DeliveryScope*>(t_innerDelivery); s != nullptr; s = s->m_outer)
        if (s->m_device == device) return true;
    return false;
}

namespace {

// Walks this thread's stack for a frame delivery shim: whether its frame is still below us.
struct FrameDeliverySearch {
    const void* shims[2];
    bool found = false;
    unsigned frames = 0;
};

_Unwind_Reason_Code FindFrameDelivery(struct _Unwind_Context* context, void* arg) {
    auto* search = static_cast<FrameDeliverySearch*>(arg);
    const uintptr_t ip = _Unwind_GetIP(context);
    if (ip != 0) {
        // ip is a return address: the call lies just before it.
        const void* function = _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(ip - 1));
        for (const void* shim : search->shims) {
            if (function != nullptr && function == shim) {
                search->found = true;
                return _URC_END_OF_STACK;
            }
        }
    }
    // Deeper than any host's call chain into a notice: give up, and destroy in place as always.
    return ++search->frames < 512 ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

bool CNetworkCamera::InsideOwnDelivery() const {
    if (DeliveryScope::Inside(this)) return true;
    // Only at a release, which is rare: the frame path itself pays nothing for this.
    FrameDeliverySearch search{{reinterpret_cast<const void*>(&CNetworkCamera::ProtVideoClbk),
                                reinterpret_cast<const void*>(&CNetworkCamera::ProtStreamDataClbk)}};
    (void)_Unwind_Backtrace(&FindFrameDelivery, &search);  // a stack it cannot walk answers no
    return search.found;
}

void CNetworkCamera::Reap(boost::shared_ptr<INC_CommProtocol> instance) {
    boost::mutex::scoped_lock lock(m_slotMutex);
    for (auto it = m_reapers.begin(); it != m_reapers.end();) {
        if (it->try_join_for(boost::chrono::milliseconds(0))) {
            it = m_reapers.erase(it);
        } else {
            ++it;
        }
    }
    try {
        m_reapers.emplace_back([instance]() mutable {
            // Waits for holders of a copy as the device's end does, so such a copy does not become
            // the last.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (instance.use_count() > 1 && std::chrono::steady_clock::now() < end)
                boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
            instance.reset();
        });
    } catch (...) {
        // No thread to be had: put off, destroyed by a later release or the device's end.
        m_releasedChannels.push_back(std::move(instance));
    }
}

void CNetworkCamera::JoinReapers() {
    std::vector<boost::thread> reapers;
    {
        boost::mutex::scoped_lock lock(m_slotMutex);
        reapers.swap(m_reapers);
    }
    for (auto& reaper : reapers) reaper.join();
}

NCResult CNetworkCamera::DeviceConnect() { return ENC_SUCCESSFUL; }

void CNetworkCamera::DeviceSetToDisconnect() {
    for (uint32_t n = 0; n < kNCStreamCount; ++n) SetToDisconnect(n);
}

NCResult CNetworkCamera::DeviceDisconnect() {
    StopAllChannels();
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::Connect(uint32_t channel) {
    if (channel >= kNCStreamCount) return ENC_INVALID_DATA;
    if (ResolveHost()) UpdateData();
    NCResult result = ENC_SUCCESSFUL;
    if (auto instance = GetChannel(channel)) {
        result = static_cast<NCResult>(instance->Start());
        if (result != ENC_SUCCESSFUL && result != ENC_NO_AUDIO_DATA) return result;
    }
    if (m_activeStreamMask.load() == 0) {
        StartMetaDataOutput(m_metadataGridWidth, m_metadataGridHeight);
        if (!m_monitorThread) {
            m_lastHousekeeping = 0;
            if (m_monitorThreadWanted) {
                m_monitorThread = std::make_unique<CNCMotionThread>(this);
                m_monitorThreadView = m_monitorThread.get();
            }
        }
        QueryPtzPosition();
    }
    m_activeStreamMask.fetch_or(1u << channel);
    if (auto engine = m_decoderAndAnalytics.Engine()) engine->StreamStarted(channel);
    return result;
}

void CNetworkCamera::SetToDisconnect(uint32_t channel) {
    if (auto instance = GetChannel(channel)) instance->SetToStop();
}

NCResult CNetworkCamera::Disconnect(uint32_t channel) {
    if (channel >= kNCStreamCount) return ENC_INVALID_DATA;
    if (auto engine = m_decoderAndAnalytics.Engine()) engine->StreamStopped(channel);
    SetToDisconnect(channel);
    NCResult result = ENC_SUCCESSFUL;
    if (auto instance = GetChannel(channel)) result = static_cast<NCResult>(instance->Stop());
    const uint32_t remaining = m_activeStreamMask.fetch_and(~(1u << channel)) & ~(1u << channel);
    if (remaining == 0) StopMonitorThread();
    return result;
}

void CNetworkCamera::StopMonitorThread() {
    // A thread stopped earlier from inside its own pass may still be using the device.
    if (m_stoppedMonitorThread && !m_stoppedMonitorThread->IsCurrentThread()) m_stoppedMonitorThread.reset();
    if (!m_monitorThread) return;
    m_monitorThread->RequestStop();
    if (m_monitorThread->IsCurrentThread()) {
        // Stopped from inside its own pass (the host called back from a notice): a thread cannot join
        // itself, so it ends at the pass's next stop check and is joined by a later stop or the destructor.
        m_monitorThreadView = nullptr;
        m_stoppedMonitorThread = std::move(m_monitorThread);
        return;
    }
    // The pass under way looks its thread up for the stop flag (the driver's checks between requests):
    // the thread stays published until it has ended.
    std::unique_ptr<CNCMotionThread> thread = std::move(m_monitorThread);
    thread.reset();  // joins
    m_monitorThreadView = nullptr;
}

NCResult CNetworkCamera::ForceKeyFrame(uint32_t channel) {
    auto instance = GetChannel(channel);
    if (!instance) return ENC_NOT_CONNECTED;
    return static_cast<NCResult>(instance->ForceKeyFrame());
}

uint32_t CNetworkCamera::IsConnected(uint32_t channel) {
    auto instance = GetChannel(channel);
    return instance ? instance->IsConnected() : 0;
}

bool CNetworkCamera::IsCamConnected() {
    for (uint32_t n = 0; n < kNCStreamCount; ++n) {
        if (IsConnected(n) != 0) return true;
    }
    return false;
}

void CNetworkCamera::MarkQuitting() { m_quitting = 1; }

void CNetworkCamera::ForgetHostCallbacks() {
    SetAlarmClbk(nullptr, nullptr, 0, 0);
    m_videoClbk.Store(DefaultVideoRecord());
    m_audioClbk.Store(DefaultDataRecord());
    m_metadataClbk.Store(DefaultDataRecord());
    for (NCSharedClbkRecord* record : {&m_disconnectClbk, &m_domeDataClbk, &m_auxStateClbk, &m_auxEventClbk,
                                       &m_configChangedClbk, &m_fwUploadClbk}) {
        record->Store(NCClbkRecord{});
    }
    SetErrorLogClbk(nullptr, nullptr);
    boost::mutex::scoped_lock lock(m_importMutex);
    m_importClbk = {};
}

NCResult CNetworkCamera::SendMsg(const char* message, uint32_t length, uintptr_t, uintptr_t, uintptr_t) {
    for (uint32_t n = 0; n < kNCStreamCount; ++n) {
        auto instance = GetChannel(n);
        if (instance && instance->IsConnected() != 0) return static_cast<NCResult>(instance->SendMsg(message, length));
    }
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::UpdateData() {
    ErrorLogClbk errorLogFn = nullptr;
    void* errorLogContext = nullptr;
    {
        boost::mutex::scoped_lock lock(m_errorLogMutex);
        errorLogFn = m_errorLogFn;
        errorLogContext = m_errorLogContext;
    }
    for (uint32_t n = 0; n < kNCStreamCount; ++n) {
        auto instance = GetChannel(n);
        if (!instance) continue;
        instance->SetVideoClbk(&CNetworkCamera::ProtVideoClbk, this);
        instance->SetAudioClbk(&CNetworkCamera::ProtAudioClbk, this);
        instance->SetAlarmClbks(&CNetworkCamera::ProtAlarmClbk, &CNetworkCamera::ProtAlarmStateClbk, this);
        instance->SetNotifyClbk(&CNetworkCamera::ProtDummyClbk, this);
        instance->SetAuxClbks(&CNetworkCamera::ProtAuxEventClbk, &CNetworkCamera::ProtAuxStateClbk, this);
        instance->SetDomeDataClbk(&CNetworkCamera::ProtDomeDataClbk, this);
        instance->SetMetaDataClbk(&CNetworkCamera::ProtMetaDataClbk, this);
        instance->SetConfigChangedClbk(&CNetworkCamera::ProtConfigChangedClbk, this);
        instance->SetErrorLogClbk(errorLogFn, errorLogContext);
    }
    NCSettingsRead built = m_passRead ? std::move(*m_passRead) : ReadSettings();
    m_passRead.reset();
    m_snapshot.swap(built.entries);
    m_snapVideoChannel = built.videoChannel;
    m_snapMountingType = built.mountingType;
    m_snapAudioChannel = built.audioChannel;
    m_addressChanged = 0;
    m_decoderAndAnalytics.RefreshAnalytics(m_aiEnabled);
    return ENC_SUCCESSFUL;
}

void CNetworkCamera::StopAllChannels() {
    for (uint32_t n = 0; n < kNCStreamCount; ++n) Disconnect(n);
    StopMonitorThread();
}

// ---- Stream and device settings ----

NCResult CNetworkCamera::SetCodec(uint32_t codec, uint32_t index) {
    if (index < kNCStreamCount) m_current[index].codec = codec;
    return ENC_SUCCESSFUL;  // also for an invalid index
}

NCResult CNetworkCamera::SetResolution(const char* text, uint32_t index) {
    if (index >= kNCStreamCount) return ENC_INVALID_DATA;
    const std::string t = OrEmpty(text);
    uint16_t width = 0;
    uint16_t height = 0;
    if (t == "High" || t == "Full") {
        width = height = 3;
    } else if (t == "Half") {
        width = height = 1;
    } else if (t == "Low") {
        width = height = 2;
    } else {
        const size_t x = t.find('x');
        if (x != std::string::npos) {
            width = static_cast<uint16_t>(LeadingLong(std::string_view(t).substr(0, x)));
            height = static_cast<uint16_t>(LeadingLong(std::string_view(t).substr(x + 1)));
        }
    }
    m_current[index].width = width;
    m_current[index].height = height;
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::SetProtocol(const char* transport, uint32_t index) {
    if (index >= kNCStreamCount) return ENC_INVALID_DATA;
    std::string text = OrEmpty(transport);
    boost::mutex::scoped_lock lock(m_textSettingsMutex);
    m_current[index].transport.swap(text);  // the old text is freed after the lock is released
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::SetUrl(const char* url, uint32_t index) {
    if (index >= kNCStreamCount) return ENC_INVALID_DATA;
    std::string text = OrEmpty(url);
    boost::mutex::scoped_lock lock(m_textSettingsMutex);
    m_urls[index].swap(text);
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::SetVideoChannel(uint16_t channel, uintptr_t) {
    m_videoChannel = channel;
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::SetAudioChannel(const char* channel, uint32_t flag) {
    const int32_t next =
        (channel != nullptr && flag != 0) ? static_cast<int32_t>(LeadingLong(channel)) : -1;
    if (static_cast<int32_t>(static_cast<uint32_t>(m_audioChannel.Load())) == next) {
        m_audioChannel = static_cast<uint16_t>(next);
        return ENC_SUCCESSFUL;
    }
    NCResult result = ENC_SUCCESSFUL;
    for (uint32_t n = 0; n < kNCStreamCount; ++n) {
        if (GetChannel(n) && IsAudioTransport(Transport(n))) {
            result = ENC_INVALID_DATA;  // the host must rebuild the stream that carries audio
            break;
        }
    }
    m_audioChannel = static_cast<uint16_t>(next);
    return result;
}

NCResult CNetworkCamera::SetAddInfo(uint32_t value, uint32_t index) {
    if (index >= kNCStreamCount) return ENC_INVALID_DATA;
    m_current[index].addInfo = value;
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::SetMountingType(uint32_t type) {
    m_mountingType = type;
    return ENC_SUCCESSFUL;
}

uint16_t CNetworkCamera::GetVideoPort(uint32_t index) {
    return index < kNCStreamCount ? m_current[index].videoPort.Load() : 0;
}

void CNetworkCamera::SetVideoPort(uint16_t port, uint32_t index) {
    if (index < kNCStreamCount) m_current[index].videoPort = port;
}

void CNetworkCamera::SetMotionEnabled(uint32_t enabled) {
    m_motionEnabled = enabled != 0 ? 1 : 0;
    if (auto engine = m_decoderAndAnalytics.Engine()) engine->SetMotionEnabled(enabled);
}

void CNetworkCamera::SetIOEnabled(uint32_t enabled) { m_ioEnabled = enabled; }

NCResult CNetworkCamera::SetAI_Enabled(uint8_t enabled) {
    m_aiEnabled = enabled;
    return ENC_SUCCESSFUL;
}

void CNetworkCamera::SetCapabilities(uintptr_t, uint64_t mask, uintptr_t) { m_capabilities = mask; }

void CNetworkCamera::SetSecureConnection(uint8_t secure, const char* certificateFile) {
    m_secure = secure;
    {
        boost::mutex::scoped_lock lock(m_secureMutex);
        m_certificateFile = OrEmpty(certificateFile);
    }
    m_certificateInvalid = 0;
}

std::string CNetworkCamera::GetSecureConnParam() const {
    boost::mutex::scoped_lock lock(m_secureMutex);
    return m_certificateFile;
}

std::string CNetworkCamera::Url(uint32_t index) const {
    if (index >= kNCStreamCount) return std::string();
    boost::mutex::scoped_lock lock(m_textSettingsMutex);
    return m_urls[index];
}

std::string CNetworkCamera::Transport(uint32_t index) const {
    if (index >= kNCStreamCount) return std::string();
    boost::mutex::scoped_lock lock(m_textSettingsMutex);
    return m_current[index].transport;
}

NCStreamSettings CNetworkCamera::CurrentSettingsCopy(uint32_t index) const {
    if (index >= kNCStreamCount) return NCStreamSettings();
    boost::mutex::scoped_lock lock(m_textSettingsMutex);
    return m_current[index];
}

CNetworkCamera::NCSettingsRead CNetworkCamera::ReadSettings() const {
    boost::mutex::scoped_lock lock(m_textSettingsMutex);
    return ReadSettingsLocked();
}

CNetworkCamera::NCSettingsRead CNetworkCamera::ReadSettingsLocked() const {
    NCSettingsRead read;
    read.entries = m_current;
    read.videoChannel = m_videoChannel;
    read.mountingType = m_mountingType;
    read.audioChannel = m_audioChannel;
    return read;
}

const char* CNetworkCamera::TransportText(uint32_t index) const {
    if (index >= kNCStreamCount) return nullptr;
    boost::mutex::scoped_lock lock(m_textSettingsMutex);
    return m_current[index].transport.c_str();
}

const char* CNetworkCamera::UrlText(uint32_t index) const {
    if (index >= kNCStreamCount) return "";
    boost::mutex::scoped_lock lock(m_textSettingsMutex);
    return m_urls[index].c_str();
}

const NCStreamSettings* CNetworkCamera::CurrentSettings(uint32_t index) const {
    return index < kNCStreamCount ? &m_current[index] : nullptr;
}

const NCStreamSettings* CNetworkCamera::SnapshotSettings(uint32_t index) const {
    return index < kNCStreamCount ? &m_snapshot[index] : nullptr;
}

// ---- PTZ (base behaviour records the request) ----

CNetworkCamera::NCPtzState CNetworkCamera::PtzState() {
    boost::mutex::scoped_lock lock(m_ptzMutex);
    return m_ptz;
}

NCResult CNetworkCamera::Stop() {
    boost::mutex::scoped_lock lock(m_ptzMutex);
    m_ptz.panSpeed = m_ptz.tiltSpeed = m_ptz.zoomSpeed = 0;
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::Move(uint32_t direction, uint32_t speed) {
    int32_t pan = 0;
    int32_t tilt = 0;
    {
        boost::mutex::scoped_lock lock(m_ptzMutex);
        uint32_t scaled = 0;
        if (speed != 0 && direction >= 2 && direction <= 5) {
            scaled = std::min(speed, 100u) * m_ptz.maxSpeed[direction - 2] / 100u;
            if (scaled == 0) scaled = 1;
        }
        const int32_t s = static_cast<int32_t>(scaled);
        switch (direction) {
            case 2: m_ptz.panSpeed = -s; break;
            case 3: m_ptz.panSpeed = s; break;
            case 4: m_ptz.tiltSpeed = s; break;
            case 5: m_ptz.tiltSpeed = -s; break;
            default: break;
        }
        if (m_ptz.waitingForSecondMove == 0) {
            m_ptz.waitingForSecondMove = 1;
            return ENC_PTZ_WAITING_SECOND_MOVE;
        }
        m_ptz.waitingForSecondMove = 0;
        pan = m_ptz.panSpeed;
        tilt = m_ptz.tiltSpeed;
    }
    // Outside the lock: a model's PanTilt sends a device request.
    return PanTilt(pan, tilt);
}

NCResult CNetworkCamera::PanTilt(int32_t pan, int32_t tilt) {
    boost::mutex::scoped_lock lock(m_ptzMutex);
    m_ptz.panSpeed = pan;
    m_ptz.tiltSpeed = tilt;
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::Zoom(uint32_t direction, uint32_t speed) {
    boost::mutex::scoped_lock lock(m_ptzMutex);
    // Held in the 32-bit range like the offsets: a speed of 2^31 or more neither wraps nor overflows.
    if (direction == 6) m_ptz.zoomSpeed = AddStep(0, speed);
    if (direction == 7) m_ptz.zoomSpeed = AddStep(0, -static_cast<int64_t>(speed));
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::SetAutoIris(uint32_t on) {
    boost::mutex::scoped_lock lock(m_ptzMutex);
    m_ptz.autoIris = on;
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::IncIris(uint32_t direction, uint32_t step) {
    bool automatic = false;
    {
        boost::mutex::scoped_lock lock(m_ptzMutex);
        automatic = m_ptz.autoIris != 0;
    }
    if (automatic) SetAutoIris(0);
    boost::mutex::scoped_lock lock(m_ptzMutex);
    if (direction == 10) m_ptz.irisOffset = AddStep(m_ptz.irisOffset, step);
    if (direction == 11) m_ptz.irisOffset = AddStep(m_ptz.irisOffset, -static_cast<int64_t>(step));
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::SetAutoFocus(uint32_t on) {
    boost::mutex::scoped_lock lock(m_ptzMutex);
    m_ptz.autoFocus = on;
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::IncFocus(uint32_t direction, uint32_t step) {
    bool automatic = false;
    {
        boost::mutex::scoped_lock lock(m_ptzMutex);
        automatic = m_ptz.autoFocus != 0;
    }
    if (automatic) SetAutoFocus(0);
    boost::mutex::scoped_lock lock(m_ptzMutex);
    if (direction == 13) m_ptz.focusOffset = AddStep(m_ptz.focusOffset, step);
    if (direction == 12) m_ptz.focusOffset = AddStep(m_ptz.focusOffset, -static_cast<int64_t>(step));
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::SavePreset(uint32_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::GoToPreset(uint32_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::SetDomeAuxState(uint32_t, uint32_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::SetWiperState(uintptr_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::SetWashDome(uintptr_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::SendOSDCommand(uintptr_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::SetThermalDome(uintptr_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::ScrollThermalDome() { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::PtzTour(uintptr_t, uintptr_t, uintptr_t) { return ENC_NOT_IMPLEMENTED; }

// ---- I/O, audio, configuration, firmware: provided by the models ----

NCResult CNetworkCamera::SetupMotionDetection() { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::SetAuxValue(uint32_t, uint32_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::GetConfigInfo(uintptr_t, uintptr_t, uintptr_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::ReadIOConfiguration() { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::SendTalk(uintptr_t, const uint8_t*, uint32_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::TalkTurnOnOff(uintptr_t, uint32_t, uint32_t*) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::HandleMetadataPacket(const uint8_t*, uint32_t, uint64_t, uint32_t, uint32_t) {
    return ENC_NOT_IMPLEMENTED;
}
NCResult CNetworkCamera::SET_DeviceBlob(uintptr_t, uintptr_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::SET_ChannelBlob(uintptr_t, uintptr_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::SET_EncoderBlob(uintptr_t, uintptr_t, uintptr_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::SET_ProtocolBlob(uintptr_t, uintptr_t, uintptr_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::GetConfiguration(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    return ENC_NOT_IMPLEMENTED;
}
NCResult CNetworkCamera::SendConfiguration(uintptr_t, uintptr_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::FirmwareUpgrade(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t) {
    return ENC_NOT_IMPLEMENTED;
}
NCResult CNetworkCamera::SendText(uintptr_t, uintptr_t, uintptr_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::ChangeDevicePwd(uintptr_t) { return ENC_NOT_IMPLEMENTED; }
NCResult CNetworkCamera::SendVideo(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                   uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    return ENC_NOT_IMPLEMENTED;
}
NCResult CNetworkCamera::SendAudioLocal(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                        uintptr_t) {
    return ENC_NOT_IMPLEMENTED;
}
uintptr_t CNetworkCamera::GetILocalView() { return 0; }

std::shared_ptr<INC_CameraDecoderFactory> CNetworkCamera::CreateDecoderFactory() { return {}; }
std::shared_ptr<INC_CameraAnalyticsFactory> CNetworkCamera::CreateAnalyticsFactory() { return {}; }
std::string CNetworkCamera::GetJsonDescription() { return "{}"; }

// ---- Recording import: no model enables it, so the requests answer 2 ----

uint64_t CNetworkCamera::GetDeviceClock() { return 0; }
NCResult CNetworkCamera::OpenRemoteRecording(uint32_t, uintptr_t, uint64_t, uint64_t, uint64_t, int32_t, uint32_t) {
    return ENC_SUCCESSFUL;
}
NCResult CNetworkCamera::ReadRemoteRecording(uint32_t, uintptr_t, uint64_t, uint64_t, int32_t, uint32_t, uint32_t*) {
    return ENC_INVALID_DATA;
}

void CNetworkCamera::SetImportClbk(uintptr_t w1, uintptr_t w2, uintptr_t w3, ImportClbk fn, uintptr_t first,
                                   uintptr_t second) {
    boost::mutex::scoped_lock lock(m_importMutex);  // a running worker reads the registration
    m_importWords[0] = w1;
    m_importWords[1] = w2;
    m_importWords[2] = w3;
    m_importClbk = {fn, first, second};
}

NCResult CNetworkCamera::StartImport(uint32_t importId, uintptr_t, uint64_t from, uint64_t to, int32_t bandwidth,
                                     uint32_t extra) {
    if (m_importSupported == 0) return ENC_NOT_IMPLEMENTED;
    boost::shared_ptr<CNCImportThread> previous;  // has ended; joined once the lock is released
    boost::mutex::scoped_lock lock(m_importMutex);
    if (m_importRunning.load() != 0) return ENC_IMPORT_IN_PROGRESS;
    m_importRunning.store(1);
    try {
        auto worker = boost::make_shared<CNCImportThread>(from, to, bandwidth < 1 ? 1 : bandwidth, extra, importId,
                                                          this);
        previous.swap(m_importWorker);
        m_importWorker = worker;
    } catch (...) {
        m_importRunning.store(0);  // no worker started, so none would clear it
        throw;
    }
    lock.unlock();
    return ENC_SUCCESSFUL;
}

boost::shared_ptr<CNCImportThread> CNetworkCamera::RunningImport(uint32_t importId) const {
    boost::mutex::scoped_lock lock(m_importMutex);
    if (m_importRunning.load() == 0 || !m_importWorker || m_importWorker->ImportId() != importId) return {};
    return m_importWorker;
}

NCResult CNetworkCamera::SetImportBandwidth(uint32_t importId, int32_t bandwidth) {
    if (m_importSupported == 0) return ENC_NOT_IMPLEMENTED;
    auto worker = RunningImport(importId);
    if (!worker) return ENC_INVALID_DATA;
    worker->SetBandwidth(bandwidth);
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::AbortImport(uint32_t importId) {
    if (m_importSupported == 0) return ENC_NOT_IMPLEMENTED;
    auto worker = RunningImport(importId);
    if (!worker) return ENC_INVALID_DATA;
    worker->Abort();
    return ENC_SUCCESSFUL;
}

NCResult CNetworkCamera::ImportCamRemoteRecording(uintptr_t, uintptr_t w2) {
    if (m_importSupported == 0) return ENC_NOT_IMPLEMENTED;
    m_importExtraWord.store(static_cast<int32_t>(w2));
    return ENC_SUCCESSFUL;
}

void CNetworkCamera::ReleaseImportWorker() {
    boost::shared_ptr<CNCImportThread> worker;
    {
        boost::mutex::scoped_lock lock(m_importMutex);
        if (m_importWorker && m_importWorker->IsCurrentThread()) {
            // Quit from the worker's own import callback: the worker still runs on its object. It ends
            // at its next check; the device, freed on that thread afterwards, takes the object with it.
            m_importWorker->Abort();
            return;
        }
        worker.swap(m_importWorker);
    }
    // A caller elsewhere may still hold it for a moment; the thread must have ended all the same.
    if (worker) worker->Join();
}

// ---- Auxiliary-event table ----

void CNetworkCamera::UpdateAuxEvent(uint32_t key, const std::string& text, uint8_t flag) {
    bool notify = false;
    {
        const auto order = PresenceOrderLock(m_auxNoticeOrder);
        boost::mutex::scoped_lock lock(m_auxMutex);
        const uint64_t now = NowFileTime();
        auto it = m_auxEvents.find(key);
        if (it != m_auxEvents.end()) {
            it->second.lastRefresh = now;
            if (it->second.text != text) {
                it->second.text = text;
                notify = true;
            }
        } else {
            // The presence notice tells the state.
            m_auxEvents.emplace(key, NCAuxEventInfo{text, flag, now, ++m_auxChanges});
            notify = true;
        }
    }
    if (!notify) return;
    const NCClbkRecord r = m_auxEventClbk.Load();
    if (!r.set) return;
    NCDeliverPresenceNotice(this, m_auxNoticeOrder, [r, key, text, flag] {
        r.As<AuxEventClbk>()(r.second, key, 1, text.c_str(), flag, r.first);
    });
}

void CNetworkCamera::RemoveAuxEvent(uint32_t key) {
    std::string text;
    {
        const auto order = PresenceOrderLock(m_auxNoticeOrder);
        boost::mutex::scoped_lock lock(m_auxMutex);
        auto it = m_auxEvents.find(key);
        if (it == m_auxEvents.end()) return;
        text = std::move(it->second.text);
        m_auxEvents.erase(it);
    }
    const NCClbkRecord r = m_auxEventClbk.Load();
    if (!r.set) return;
    NCDeliverPresenceNotice(this, m_auxNoticeOrder, [r, key, text] {
        r.As<AuxEventClbk>()(r.second, key, 0, text.c_str(), 0, r.first);
    });
}

void CNetworkCamera::SetAuxState(uint32_t key, uint8_t state) {
    if (CNCDeferredNotices* queue = CNCDeferredNotices::For(this)) {
        // Inside a locked export: as the alarm table's, told once the device mutex is released.
        uint64_t change = 0;
        {
            boost::mutex::scoped_lock lock(m_auxMutex);
            auto it = m_auxEvents.find(key);
            if (it == m_auxEvents.end()) return;
            it->second.state = state;
            change = ++m_auxChanges;
        }
        queue->Push([this, key, state, change] { TellHeldAuxState(key, state, change); });
        return;
    }
    // Every call notifies, changed or not, in call order.
    boost::recursive_mutex::scoped_lock order(m_auxNoticeOrder);
    {
        boost::mutex::scoped_lock lock(m_auxMutex);
        auto it = m_auxEvents.find(key);
        if (it == m_auxEvents.end()) return;
        it->second.state = state;
        it->second.toldChange = ++m_auxChanges;
    }
    if (CNCOwnThreadScope::QuitHere(this)) return;
    const NCClbkRecord r = m_auxStateClbk.Load();
    if (r.set) r.As<AuxStateClbk>()(r.second, state, key, r.first);
}

void CNetworkCamera::TellHeldAuxState(uint32_t key, uint8_t state, uint64_t change) {
    boost::recursive_mutex::scoped_lock order(m_auxNoticeOrder);
    {
        boost::mutex::scoped_lock lock(m_auxMutex);
        auto it = m_auxEvents.find(key);
        // Gone, or the host has heard a later change of it.
        if (it == m_auxEvents.end() || it->second.toldChange > change) return;
        it->second.toldChange = change;
    }
    const NCClbkRecord r = m_auxStateClbk.Load();
    if (r.set) r.As<AuxStateClbk>()(r.second, state, key, r.first);
}

void CNetworkCamera::ExpireAuxEvents(uint64_t limit, const std::function<bool()>& stopRequested) {
    // As the alarm expiry: each search goes on behind the last removal, and a stop ends the walk.
    bool started = false;
    uint32_t key = 0;
    for (;;) {
        if (stopRequested && stopRequested()) return;
        std::string text;
        bool found = false;
        {
            const auto order = PresenceOrderLock(m_auxNoticeOrder);
            boost::mutex::scoped_lock lock(m_auxMutex);
            for (auto it = started ? m_auxEvents.upper_bound(key) : m_auxEvents.begin(); it != m_auxEvents.end();
                 ++it) {
                if (static_cast<int64_t>(it->second.lastRefresh) < static_cast<int64_t>(limit)) {
                    key = it->first;
                    text = std::move(it->second.text);
                    m_auxEvents.erase(it);
                    found = true;
                    break;
                }
            }
        }
        if (!found) return;
        started = true;
        const NCClbkRecord r = m_auxEventClbk.Load();
        if (!r.set) continue;
        NCDeliverPresenceNotice(this, m_auxNoticeOrder, [r, key, text] {
            r.As<AuxEventClbk>()(r.second, key, 0, text.c_str(), 0, r.first);
        });
    }
}

bool CNetworkCamera::GetAuxEvent(uint32_t key, NCAuxEventInfo* out) {
    boost::mutex::scoped_lock lock(m_auxMutex);
    auto it = m_auxEvents.find(key);
    if (it == m_auxEvents.end()) return false;
    if (out != nullptr) *out = it->second;
    return true;
}

void CNetworkCamera::SetMotionAlarmValue(uint32_t value, int32_t id) {
    if ((m_capabilities & NC_CAP_MOTION_LEVEL) == 0) return;
    CallAlarmFunction(id, [value](NCAlarmsInfo& alarm) { alarm.value = value; });
}

// ---- Monitor pass ----

bool CNetworkCamera::BeginPass(CNCMotionThread* thread) {
    // An older thread stopped from inside its own pass may still be finishing it. Not a blocking lock:
    // a stop of this thread must not wait for that pass, whose notice may be waiting for the stopper.
    while (!m_passMutex.try_lock()) {
        if (thread->IsStopRequested()) return false;
        boost::this_thread::sleep_for(boost::chrono::milliseconds(2));
    }
    m_passThread = thread;
    return true;
}

void CNetworkCamera::EndPass() {
    m_passThread = nullptr;
    m_passMutex.unlock();
}

void CNetworkCamera::Housekeeping(CNCMotionThread* thread) {
    if (thread == nullptr || thread->IsStopRequested()) return;
    if (!IsCamConnected()) {
        m_lastHousekeeping = 0;
        return;
    }
    if (static_cast<int64_t>(m_lastHousekeeping) < static_cast<int64_t>(NowFileTime()) - kFiveSeconds) {
        // After a (re)connection the block runs on two consecutive passes, then every 5 seconds.
        m_lastHousekeeping = m_lastHousekeeping == 0 ? 1 : NowFileTime();
        if (m_ioEnabled) ReadIOConfiguration();
        if (thread->IsStopRequested()) return;
        if (m_motionEnabled) SetupMotionDetection();
        m_decoderAndAnalytics.DecoderAnalyticsTick();
        if (thread->IsStopRequested()) return;
        // A stop request ends a long expiry between two removals: Disconnect waits for this thread.
        ExpireAlarms(NowFileTime() - kExpiryAge, [thread] { return thread->IsStopRequested(); });
        if (m_auxExpiryEnabled) {
            ExpireAuxEvents(NowFileTime() - kExpiryAge, [thread] { return thread->IsStopRequested(); });
        }
        if (thread->IsStopRequested()) return;
        const NCClbkRecord configChanged = m_configChangedClbk.Load();
        if (m_configSignaturePeriod != 0 && configChanged.set) {
            if (++m_configSignatureCounter >= m_configSignaturePeriod) {
                std::string text;
                if (GetConfigSignature(text) && text != m_configSignature) {
                    NCDeliverNotice(this, [configChanged, text] {
                        configChanged.As<ConfigChangedClbk>()(configChanged.second, text.c_str(), configChanged.first);
                    });
                    m_configSignature = text;
                }
                m_configSignatureCounter = 0;
            }
        }
        UpdateCertificateAlarm();
        // The certificate notice may have led the host to stop this thread.
        if (thread->IsStopRequested()) return;
    }
    if (m_motionEnabled && IsCamConnected()) {
        PollMotionStatus();
        if (thread->IsStopRequested()) return;
    }
    if (m_ioEnabled && IsCamConnected()) PollIOStates();
}

void CNetworkCamera::UpdateCertificateAlarm() {
    if (GetSecureConnParam().empty()) return;
    UpdateAlarm(1008, "Invalid Camera Certificate", ENC_ALARM_INVALID_CERTIFICATE, 0);
    SetAlarmState(1000, ENC_ALARM_INVALID_CERTIFICATE, m_certificateInvalid ? 1 : 0, 0, 0,
                  reinterpret_cast<uintptr_t>(""));
}

