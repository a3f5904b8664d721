// The device's attachment for the host's decoders and analytics engine. Holds the host's factories and
// the objects they made; splices them in front of the host's video and metadata callbacks.
// No lock of its own: the host changes factories, decoders and the engine only while the device is not
// streaming. Owned (embedded) by its device.
#pragma once

#include <array>
#include <memory>

#include "INC_CameraAnalytics.h"
#include "NCCallbacks.h"
#include "NCStreamSettings.h"

class CNetworkCamera;

class CNC_DecoderAndAnalytics {
public:
    explicit CNC_DecoderAndAnalytics(CNetworkCamera* owner) : m_owner(owner) {}
    virtual ~CNC_DecoderAndAnalytics();
    CNC_DecoderAndAnalytics(const CNC_DecoderAndAnalytics&) = delete;
    CNC_DecoderAndAnalytics& operator=(const CNC_DecoderAndAnalytics&) = delete;

    void SetDecoderFactory(std::shared_ptr<INC_CameraDecoderFactory> factory) { m_decoderFactory = std::move(factory); }
    void SetAnalyticsFactory(std::shared_ptr<INC_CameraAnalyticsFactory> factory) {
        m_analyticsFactory = std::move(factory);
    }

    // Run by UpdateData: takes a copy of the device's log sink and makes the engine once a factory is set.
    void RefreshAnalytics(uint8_t aiEnabled);

    // A decoder for channel 0 to 3 in front of the host's video callback. False without a factory, for a
    // channel out of range or already decoded, or when the factory makes nothing.
    bool StartVideoDecoding(uint32_t channel, uintptr_t word);
    // Stops the decoder with that id and takes its hook out of the video callback chain.
    bool StopVideoDecoding(uint32_t id);
    // The engine in front of the host's metadata callback; false without an engine or while it runs.
    bool StartAnalytics(uintptr_t word);
    bool StopAnalytics();

    // Monitor pass, 5-second block: ticks the engine, then every decoder.
    void DecoderAnalyticsTick();

    // A counted reference to the engine, or empty.
    std::shared_ptr<INC_CameraAnalytics> Engine() const { return m_engine; }

    const NCErrorLogSink& LogSink() const { return m_logSink; }

    // The hooks installed into the device's callback records (host callback forms; first context is the
    // decoder or the engine).
    static uint32_t NC_STDCALL DecoderVideoHook(uintptr_t second, const uint8_t* data, uint32_t length,
                                                uintptr_t moduleWord, uint64_t time, NCFrameInfo* info,
                                                int32_t streamIndex, uintptr_t first);
    static uint32_t NC_STDCALL AnalyticsMetadataHook(uintptr_t second, const char* text, uint32_t length,
                                                     uint64_t time, uint32_t word, uint32_t kind, uintptr_t first);

private:
    std::shared_ptr<INC_CameraDecoderFactory> m_decoderFactory;
    std::shared_ptr<INC_CameraAnalyticsFactory> m_analyticsFactory;
    std::array<std::shared_ptr<INC_CameraDecoder>, kNCStreamCount> m_decoders;
    std::shared_ptr<INC_CameraAnalytics> m_engine;
    CNetworkCamera* m_owner;  // the device that embeds this attachment
    NCErrorLogSink m_logSink;
    uint32_t m_version = 1;
    bool m_analyticsRunning = false;  // the engine's hook is in the metadata chain
};
