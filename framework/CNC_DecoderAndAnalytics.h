// The device's attachment for the host's decoders and analytics engine. Holds the host's factories and
// the objects they made; splices them in front of the host's video and metadata callbacks.
// No lock of its own: the host changes factories, decoders and the engine only while the device is not
// streaming. Owned (embedded) by its device.
#pragma once

#include <memory>

#include "INC_CameraAnalytics.h"
#include "NCCallbacks.h"

class CNetworkCamera;

class CNC_DecoderAndAnalytics {
public:
    explicit CNC_DecoderAndAnalytics(CNetworkCamera* owner) : m_owner(owner) {}
    virtual ~CNC_DecoderAndAnalytics();
    CNC_DecoderAndAnalytics(const CNC_DecoderAndAnalytics&) = delete;
    CNC_DecoderAndAnalytics& operator=(const CNC_DecoderAndAnalytics&) = delete;

    // Run by UpdateData: takes a copy of the device's log sink.
    void RefreshAnalytics(uint8_t aiEnabled);

    // Monitor pass, 5-second block: ticks the engine.
    void DecoderAnalyticsTick();

    // A counted reference to the engine, or empty.
    std::shared_ptr<INC_CameraAnalytics> Engine() const { return m_engine; }

    const NCErrorLogSink& LogSink() const { return m_logSink; }

private:
    std::shared_ptr<INC_CameraAnalyticsFactory> m_analyticsFactory;
    std::shared_ptr<INC_CameraAnalytics> m_engine;
    CNetworkCamera* m_owner;  // the device that embeds this attachment
    NCErrorLogSink m_logSink;
    uint32_t m_version = 1;
};
