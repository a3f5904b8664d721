// The attachment's control calls against the threads that use what they change: the monitor pass's
// ticks while the host starts and stops decoders, metadata documents and ticks while the host starts and
// stops analytics, and the host's engine calls while UpdateData makes the engine. Run under ASan and
// TSan as well: a call reaching a released object, or a record or pointer read while it is rewritten,
// shows there.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "CTestModelCamera.h"
#include "CheckedHostObjects.h"
#include "NCDecoderAnalyticsApi.h"
#include "NCPluginApi.h"
#include "RepeatOnThread.h"
#include "TestModelExports.h"

namespace {

using namespace std::chrono_literals;

uint32_t NC_STDCALL CountingMetadata(uintptr_t, const char*, uint32_t, uint64_t, uint32_t, uint32_t, uintptr_t first) {
    ++*reinterpret_cast<std::atomic<uint64_t>*>(first);
    return 0;
}

class AttachmentConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        m_handle = TestModel_Create(5, "u", "p", 80, "127.0.0.1");
        ASSERT_NE(m_handle, nullptr);
        m_device = reinterpret_cast<CNetworkCamera*>(m_handle);
    }
    void TearDown() override {
        if (m_handle != nullptr) Quit(m_handle);
    }
    CNC_DecoderAndAnalytics& Attachment() { return m_device->DecoderAndAnalytics(); }
    // Runs round(n) until the time is up and at least minRounds have run.
    template <typename Fn>
    static void Repeat(Fn round, size_t minRounds = 40, std::chrono::milliseconds time = 250ms) {
        const auto until = std::chrono::steady_clock::now() + time;
        for (size_t n = 0; n < minRounds || std::chrono::steady_clock::now() < until; ++n) round(n);
    }

    checked::Violations m_v;  // outlives the device and the host objects it holds
    NCDeviceHandle m_handle = nullptr;
    CNetworkCamera* m_device = nullptr;
};

TEST_F(AttachmentConcurrency, TicksWhileTheHostStartsAndStopsDecoders) {
    auto factory = std::make_shared<checked::CheckedDecoderFactory>(&m_v, 2us);
    SetDecoderFactory(factory, m_handle);
    uint64_t refused = 0;
    {
        RepeatOnThread monitor([this] { Attachment().DecoderAnalyticsTick(); });
        Repeat([&](size_t n) {
            const uint32_t first = uint32_t(n % 4);
            const uint32_t second = uint32_t((n + 1 + n / 4) % 4);
            if (!StartVideoDecoding(first, 0, m_handle)) ++refused;
            if (second != first && !StartVideoDecoding(second, 0, m_handle)) ++refused;
            std::this_thread::sleep_for(20us);
            // Stopped in start order every other round: the first one's hook is then inside the chain.
            if (n % 2 == 0) {
                if (!StopVideoDecoding(factory->lastId[first], m_handle)) ++refused;
                if (second != first && !StopVideoDecoding(factory->lastId[second], m_handle)) ++refused;
            } else {
                if (second != first && !StopVideoDecoding(factory->lastId[second], m_handle)) ++refused;
                if (!StopVideoDecoding(factory->lastId[first], m_handle)) ++refused;
            }
        });
        monitor.Stop();
        EXPECT_GT(monitor.Rounds(), 0u);
    }
    EXPECT_EQ(refused, 0u);
    EXPECT_GT(m_v.calls.load(), 0u) << "no tick reached a decoder: the test proved nothing";
    EXPECT_EQ(m_v.Faults(), 0u) << "before start " << m_v.notStarted << ", after stop " << m_v.afterStop
                              << ", stop during a tick " << m_v.stopDuring;
    EXPECT_EQ(m_v.live.load(), 0);
}

TEST_F(AttachmentConcurrency, MetadataAndTicksWhileTheHostStartsAndStopsAnalytics) {
    auto factory = std::make_shared<checked::CheckedAnalyticsFactory>(&m_v);
    SetAnalyticFactory(factory, m_handle);
    ASSERT_EQ(UpdateData(m_handle), 0);
    const auto engine = factory->made.lock();
    ASSERT_NE(engine, nullptr);
    std::atomic<uint64_t> hostDocuments{0};
    SetMetaDataClbk(&CountingMetadata, reinterpret_cast<uintptr_t>(&hostDocuments), 0, m_handle);

    uint64_t sent = 0;
    uint64_t refused = 0;
    {
        // A configuration document per round, through the device's metadata record as the driver sends it.
        RepeatOnThread documents([this] { m_device->StartMetaDataOutput(100, 100); });
        RepeatOnThread monitor([this] { Attachment().DecoderAnalyticsTick(); });
        Repeat([&](size_t n) {
            if (!StartAnalytics(n, m_handle)) ++refused;
            const uint64_t seen = engine->documents.load();
            const auto wait = std::chrono::steady_clock::now() + 2ms;
            while (engine->documents.load() == seen && std::chrono::steady_clock::now() < wait) std::this_thread::yield();
            if (!StopAnalytics(m_handle)) ++refused;
        });
        documents.Stop();
        monitor.Stop();
        sent = documents.Rounds();
    }
    EXPECT_EQ(refused, 0u);
    EXPECT_GT(engine->documents.load(), 0u) << "the engine saw no document: the test proved nothing";
    EXPECT_GT(engine->ticks.load(), 0u);
    EXPECT_EQ(m_v.Faults(), 0u) << "before start " << m_v.notStarted << ", after stop " << m_v.afterStop
                              << ", stop during a document " << m_v.stopDuring;
    EXPECT_EQ(hostDocuments.load(), sent) << "the engine consumes nothing here: the host gets every document";
}

// The host asks for the engine (text exports, the motion switch) while another host thread hands over
// the factory and UpdateData makes the engine: one engine is made, and every call answers either "not
// implemented" or the engine's own result.
TEST_F(AttachmentConcurrency, EngineCallsWhileUpdateDataMakesTheEngine) {
    auto factory = std::make_shared<checked::CheckedAnalyticsFactory>(&m_v);
    std::atomic<uint64_t> odd{0};
    std::atomic<uint64_t> answered{0};
    bool sawEngine = false;  // the asker's own
    {
        RepeatOnThread asker([&] {
            // Each answer is 2 until the engine exists and the engine's own from then on.
            char out[32];
            const std::array<std::pair<int32_t, int32_t>, 3> answers = {
                std::make_pair(SendJSON_Kolvane("{}", out, sizeof out, m_handle), 17),
                std::make_pair(SendConfig_Kolvane(0, m_handle), 18),
                std::make_pair(GetConfig_Kolvane(out, sizeof out, m_handle), 19)};
            for (const auto& [answer, engines] : answers) {
                if (answer == engines) {
                    sawEngine = true;
                    ++answered;
                } else if (answer != ENC_NOT_IMPLEMENTED || sawEngine) {
                    ++odd;
                }
            }
            SetMotionEnabled(1, m_handle);
        });
        RepeatOnThread handOver([&] { SetAnalyticFactory(factory, m_handle); });
        Repeat([&](size_t) { UpdateData(m_handle); });
        const auto wait = std::chrono::steady_clock::now() + 2s;
        while (answered.load() == 0 && std::chrono::steady_clock::now() < wait) std::this_thread::yield();
    }
    EXPECT_EQ(factory->creates.load(), 1u);
    EXPECT_EQ(odd.load(), 0u);
    EXPECT_GT(answered.load(), 0u);
    const auto engine = factory->made.lock();
    ASSERT_NE(engine, nullptr);
    EXPECT_GT(engine->motionCalls.load(), 0u);
}

}  // namespace
