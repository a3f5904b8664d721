#include "CNC_DecoderAndAnalytics.h"

#include <thread>
#include <utility>

#include "CNetworkCamera.h"

namespace {

template <typename Hook>
NCClbkRecord HookRecord(Hook hook, const void* slot) {
    NCClbkRecord record;
    record.function = reinterpret_cast<void*>(hook);
    record.first = reinterpret_cast<uintptr_t>(slot);
    record.second = 0;
    record.set = true;
    return record;
}

bool SameSink(const NCErrorLogSink& a, const NCErrorLogSink& b) {
    return a.function == b.function && a.context == b.context && a.set == b.set && a.text == b.text;
}

}  // namespace

// The count-in and the publication are sequentially consistent on both sides: either Retire sees this
// user counted in and waits for it, or this user sees the slot already emptied.
template <typename T>
CNC_DecoderAndAnalytics::SlotUse<T>::SlotUse(HookSlot<T>& slot) : m_slot(slot) {
    m_slot.users.fetch_add(1, std::memory_order_seq_cst);
    m_object = m_slot.active.load(std::memory_order_seq_cst);
}

template <typename T>
void CNC_DecoderAndAnalytics::Retire(HookSlot<T>& slot) {
    slot.active.store(nullptr, std::memory_order_seq_cst);
    // Those counted in now may have read the object; later ones cannot. Their calls are short (a frame,
    // a tick), and nobody waits here while holding something they need.
    while (slot.users.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

CNC_DecoderAndAnalytics::~CNC_DecoderAndAnalytics() {
    // The device is going away with its callback records; nothing is put back. Its streams and its
    // monitor thread have ended, so the waits below find nobody.
    for (auto& slot : m_decoders) Retire(slot);
    Retire(m_engineSlot);
    for (const auto& slot : m_decoders) {
        if (slot.decoder) slot.decoder->Stop();
    }
    if (m_engine) m_engine->Stop();
    m_engine.reset();
    for (auto& slot : m_decoders) slot.decoder.reset();
    m_analyticsFactory.reset();
    m_decoderFactory.reset();
}

// The previous factory goes with the argument, outside the lock.
void CNC_DecoderAndAnalytics::SetDecoderFactory(std::shared_ptr<INC_CameraDecoderFactory> factory) {
    boost::mutex::scoped_lock lock(m_mutex);
    m_decoderFactory.swap(factory);
}

void CNC_DecoderAndAnalytics::SetAnalyticsFactory(std::shared_ptr<INC_CameraAnalyticsFactory> factory) {
    boost::mutex::scoped_lock lock(m_mutex);
    m_analyticsFactory.swap(factory);
}

void CNC_DecoderAndAnalytics::RefreshAnalytics(uint8_t aiEnabled) {
    boost::mutex::scoped_lock lock(m_mutex);
    // The host's objects hold a pointer to the sink and may be logging through it: rewrite it only
    // when the device's registration changed.
    const NCErrorLogSink deviceSink = m_owner->ErrorLogSink();
    if (!SameSink(m_logSink, deviceSink)) m_logSink = deviceSink;
    // One engine for the life of the device, whatever later calls pass.
    if (m_engineMade.load(std::memory_order_relaxed) || !m_analyticsFactory) return;
    m_engine = m_analyticsFactory->Create(m_version, aiEnabled, this, &m_logSink);
    if (m_engine) m_engineMade.store(true, std::memory_order_release);
}

std::shared_ptr<INC_CameraAnalytics> CNC_DecoderAndAnalytics::Engine() const {
    if (!m_engineMade.load(std::memory_order_acquire)) return {};
    return m_engine;
}

bool CNC_DecoderAndAnalytics::IsHookOf(const NCClbkRecord& record, void* hook, const void* slot) {
    return record.set && record.function == hook && record.first == reinterpret_cast<uintptr_t>(slot);
}

bool CNC_DecoderAndAnalytics::StartVideoDecoding(uint32_t channel, uintptr_t word) {
    boost::mutex::scoped_lock lock(m_mutex);
    if (channel >= kNCStreamCount || !m_decoderFactory) return false;
    DecoderSlot& slot = m_decoders[channel];
    // A second decoder on a channel would chain a hook to a decoder about to be released.
    if (slot.decoder) return false;
    std::shared_ptr<INC_CameraDecoder> decoder = m_decoderFactory->Create(m_version, channel, word, this, &m_logSink);
    if (!decoder) return false;
    slot.decoder = decoder;
    const NCClbkRecord current = m_owner->VideoRecord();
    decoder->savedVideoRecord = current;
    slot.next.Store(current);
    m_owner->SetVideoClbk(HookRecord(&DecoderVideoHook, &slot));
    try {
        decoder->Start();
    } catch (...) {
        UnlinkDecoder(slot);
        slot.decoder.reset();
        throw;
    }
    // Frames reach the decoder only once it has started.
    slot.active.store(decoder.get(), std::memory_order_seq_cst);
    return true;
}

void CNC_DecoderAndAnalytics::UnlinkDecoder(DecoderSlot& slot) {
    void* hook = reinterpret_cast<void*>(&DecoderVideoHook);
    const NCClbkRecord next = slot.next.Load();
    if (IsHookOf(m_owner->VideoRecord(), hook, &slot)) {
        m_owner->SetVideoClbk(next);
        return;
    }
    // Stopped out of order: the decoder started after it passes frames on to it; skip it there.
    for (auto& other : m_decoders) {
        if (&other == &slot || !other.decoder || !IsHookOf(other.next.Load(), hook, &slot)) continue;
        other.next.Store(next);
        other.decoder->savedVideoRecord = next;
    }
}

bool CNC_DecoderAndAnalytics::StopVideoDecoding(uint32_t id) {
    boost::mutex::scoped_lock lock(m_mutex);
    for (auto& slot : m_decoders) {
        if (!slot.decoder || slot.decoder->id != id) continue;
        UnlinkDecoder(slot);
        Retire(slot);
        std::shared_ptr<INC_CameraDecoder> decoder = std::move(slot.decoder);
        decoder->Stop();
        return true;
    }
    return false;
}

bool CNC_DecoderAndAnalytics::StartAnalytics(uintptr_t word) {
    boost::mutex::scoped_lock lock(m_mutex);
    if (!m_engine || m_analyticsRunning) return false;
    const NCClbkRecord current = m_owner->MetadataRecord();
    m_engine->savedMetadataRecord = current;
    m_engineSlot.next.Store(current);
    m_owner->SetMetaDataClbk(HookRecord(&AnalyticsMetadataHook, &m_engineSlot));
    try {
        m_engine->Start(word);
    } catch (...) {
        UnlinkEngine();
        throw;
    }
    m_analyticsRunning = true;
    // Documents reach the engine only once it has started.
    m_engineSlot.active.store(m_engine.get(), std::memory_order_seq_cst);
    return true;
}

void CNC_DecoderAndAnalytics::UnlinkEngine() {
    // A registration that the host made since the start stays.
    if (IsHookOf(m_owner->MetadataRecord(), reinterpret_cast<void*>(&AnalyticsMetadataHook), &m_engineSlot)) {
        m_owner->SetMetaDataClbk(m_engineSlot.next.Load());
    }
}

bool CNC_DecoderAndAnalytics::StopAnalytics() {
    boost::mutex::scoped_lock lock(m_mutex);
    if (!m_engine) return false;
    if (m_analyticsRunning) {
        UnlinkEngine();
        m_analyticsRunning = false;
    }
    Retire(m_engineSlot);
    m_engine->Stop();
    return true;
}

void CNC_DecoderAndAnalytics::DecoderAnalyticsTick() {
    if (const auto engine = Engine()) engine->Tick();
    for (auto& slot : m_decoders) {
        SlotUse<INC_CameraDecoder> use(slot);
        if (use.Object() != nullptr) use.Object()->Tick();
    }
}

uint32_t NC_STDCALL CNC_DecoderAndAnalytics::DecoderVideoHook(uintptr_t, const uint8_t* data, uint32_t length,
                                                              uintptr_t moduleWord, uint64_t time, NCFrameInfo* info,
                                                              int32_t streamIndex, uintptr_t first) {
    auto* slot = reinterpret_cast<DecoderSlot*>(first);
    if (slot == nullptr) return 0;
    {
        SlotUse<INC_CameraDecoder> use(*slot);
        INC_CameraDecoder* decoder = use.Object();
        if (decoder != nullptr && static_cast<int64_t>(decoder->channel) == streamIndex) {
            decoder->OnFrame(data, length, moduleWord, time, info);
        }
    }
    const NCClbkRecord next = slot->next.Load();
    if (!next.set || next.function == nullptr) return 0;
    return next.As<VideoClbk>()(next.second, data, length, moduleWord, time, info, streamIndex, next.first);
}

uint32_t NC_STDCALL CNC_DecoderAndAnalytics::AnalyticsMetadataHook(uintptr_t, const char* text, uint32_t length,
                                                                   uint64_t time, uint32_t word, uint32_t kind,
                                                                   uintptr_t first) {
    auto* slot = reinterpret_cast<EngineSlot*>(first);
    if (slot == nullptr) return 0;
    {
        SlotUse<INC_CameraAnalytics> use(*slot);
        INC_CameraAnalytics* engine = use.Object();
        if (engine != nullptr &&
            engine->OnMetaData(reinterpret_cast<uintptr_t>(text), length, static_cast<uintptr_t>(time & 0xFFFFFFFFu),
                               static_cast<uintptr_t>(time >> 32), word, kind)) {
            return 0;  // consumed by the engine
        }
    }
    const NCClbkRecord next = slot->next.Load();
    if (!next.set || next.function == nullptr) return 0;
    return next.As<MetaDataClbk>()(next.second, text, length, time, word, kind, next.first);
}
