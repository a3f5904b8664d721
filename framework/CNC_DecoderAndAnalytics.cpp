#include "CNC_DecoderAndAnalytics.h"

#include "CNetworkCamera.h"

CNC_DecoderAndAnalytics::~CNC_DecoderAndAnalytics() {
    if (m_engine) m_engine->Stop();
}

void CNC_DecoderAndAnalytics::RefreshAnalytics(uint8_t) { m_logSink = m_owner->ErrorLogSink(); }

void CNC_DecoderAndAnalytics::DecoderAnalyticsTick() {
    if (m_engine) m_engine->Tick();
}
