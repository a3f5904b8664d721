#include "CNC_DecoderAndAnalytics.h"

#include "CNetworkCamera.h"

namespace {

bool IsDecoderHookOf(const NCClbkRecord& record, const INC_CameraDecoder* decoder) {
    return record.set && record.function == reinterpret_cast<void*>(&CNC_DecoderAndAnalytics::DecoderVideoHook) &&
           record.first == reinterpret_cast<uintptr_t>(decoder);
}

}  // namespace

CNC_DecoderAndAnalytics::~CNC_DecoderAndAnalytics() {
    // The device is going away with its callback records; nothing is put back.
    for (const auto& decoder : m_decoders) {
        if (decoder) decoder->Stop();
    }
    if (m_engine) m_engine->Stop();
    m_engine.reset();
    for (auto& decoder : m_decoders) decoder.reset();
    m_analyticsFactory.reset();
    m_decoderFactory.reset();
}

void CNC_DecoderAndAnalytics::RefreshAnalytics(uint8_t aiEnabled) {
    m_logSink = m_owner->ErrorLogSink();
    // One engine for the life of the device, whatever later calls pass.
    if (!m_engine && m_analyticsFactory) m_engine = m_analyticsFactory->Create(m_version, aiEnabled, this, &m_logSink);
}

bool CNC_DecoderAndAnalytics::StartVideoDecoding(uint32_t channel, uintptr_t word) {
    if (channel >= kNCStreamCount || !m_decoderFactory) return false;
    // A second decoder on a channel would chain a hook to a decoder about to be released.
    if (m_decoders[channel]) return false;
    std::shared_ptr<INC_CameraDecoder> decoder = m_decoderFactory->Create(m_version, channel, word, this, &m_logSink);
    if (!decoder) return false;
    m_decoders[channel] = decoder;
    decoder->savedVideoRecord = m_owner->VideoRecord();
    NCClbkRecord hook;
    hook.function = reinterpret_cast<void*>(&DecoderVideoHook);
    hook.first = reinterpret_cast<uintptr_t>(decoder.get());
    hook.second = 0;
    hook.set = true;
    m_owner->SetVideoClbk(hook);
    decoder->Start();
    return true;
}

bool CNC_DecoderAndAnalytics::StopVideoDecoding(uint32_t id) {
    for (auto& slot : m_decoders) {
        if (!slot || slot->id != id) continue;
        if (IsDecoderHookOf(m_owner->VideoRecord(), slot.get())) {
            m_owner->SetVideoClbk(slot->savedVideoRecord);
        } else {
            // Stopped out of order: the decoder started after it holds its hook; unlink it there.
            for (const auto& other : m_decoders) {
                if (other && other != slot && IsDecoderHookOf(other->savedVideoRecord, slot.get())) {
                    other->savedVideoRecord = slot->savedVideoRecord;
                }
            }
        }
        slot->Stop();
        slot.reset();
        return true;
    }
    return false;
}

bool CNC_DecoderAndAnalytics::StartAnalytics(uintptr_t word) {
    if (!m_engine || m_analyticsRunning) return false;
    m_engine->savedMetadataRecord = m_owner->MetadataRecord();
    NCClbkRecord hook;
    hook.function = reinterpret_cast<void*>(&AnalyticsMetadataHook);
    hook.first = reinterpret_cast<uintptr_t>(m_engine.get());
    hook.second = 0;
    hook.set = true;
    m_owner->SetMetaDataClbk(hook);
    m_analyticsRunning = true;
    m_engine->Start(word);
    return true;
}

bool CNC_DecoderAndAnalytics::StopAnalytics() {
    if (!m_engine) return false;
    if (m_analyticsRunning) {
        m_owner->SetMetaDataClbk(m_engine->savedMetadataRecord);
        m_analyticsRunning = false;
    }
    m_engine->Stop();
    return true;
}

void CNC_DecoderAndAnalytics::DecoderAnalyticsTick() {
    if (m_engine) m_engine->Tick();
    for (const auto& decoder : m_decoders) {
        if (decoder) decoder->Tick();
    }
}

uint32_t NC_STDCALL CNC_DecoderAndAnalytics::DecoderVideoHook(uintptr_t, const uint8_t* data, uint32_t length,
                                                              uintptr_t moduleWord, uint64_t time, NCFrameInfo* info,
                                                              int32_t streamIndex, uintptr_t first) {
    auto* decoder = reinterpret_cast<INC_CameraDecoder*>(first);
    if (decoder == nullptr) return 0;
    if (static_cast<int64_t>(decoder->channel) == streamIndex) decoder->OnFrame(data, length, moduleWord, time, info);
    const NCClbkRecord& saved = decoder->savedVideoRecord;
    if (!saved.set || saved.function == nullptr) return 0;
    return saved.As<VideoClbk>()(saved.second, data, length, moduleWord, time, info, streamIndex, saved.first);
}

uint32_t NC_STDCALL CNC_DecoderAndAnalytics::AnalyticsMetadataHook(uintptr_t, const char* text, uint32_t length,
                                                                   uint64_t time, uint32_t word, uint32_t kind,
                                                                   uintptr_t first) {
    auto* engine = reinterpret_cast<INC_CameraAnalytics*>(first);
    if (engine == nullptr) return 0;
    if (engine->OnMetaData(reinterpret_cast<uintptr_t>(text), length, static_cast<uintptr_t>(time & 0xFFFFFFFFu),
                           static_cast<uintptr_t>(time >> 32), word, kind)) {
        return 0;  // consumed by the engine
    }
    const NCClbkRecord& saved = engine->savedMetadataRecord;
    if (!saved.set || saved.function == nullptr) return 0;
    return saved.As<MetaDataClbk>()(saved.second, text, length, time, word, kind, saved.first);
}
