// The substitute host's protocol modules on their own, driven through their table as a plug-in would:
// what they count, answer and report must be right before the plug-in's tests can lean on them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "NCFakeProtocolModule.h"

using nchost::FakeProtocolModule;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

uint32_t NC_STDCALL CountingVideo(const uint8_t*, uint32_t length, uintptr_t, uint64_t, uintptr_t, NCFrameInfo*,
                                  int32_t, void* context) {
    static_cast<std::atomic<uint32_t>*>(context)->fetch_add(length);
    return 1;
}

uintptr_t CreateOn(const NCProtocolTable* t, uint32_t streamIndex) {
    return t->Create(0x0100007F, 0, "u", "p", "/axis-media/media.amp", 554, 0, nullptr, streamIndex, nullptr);
}

}  // namespace

TEST(FakeModule, CountsGetsAndReleasesPerNameAndFlagsAnUnmatchedRelease) {
    FakeProtocolModule m;
    const NCProtocolTable* rtsp = FakeProtocolModule::GetTable(m.HostContext(), "RTSP");
    ASSERT_NE(rtsp, nullptr);
    EXPECT_EQ(FakeProtocolModule::GetTable(m.HostContext(), "HTTP"), nullptr);
    EXPECT_NE(FakeProtocolModule::GetTable(m.HostContext(), "Web based"), rtsp);
    EXPECT_EQ(m.GetterCalls("HTTP"), 1u);
    EXPECT_EQ(m.TableGets("HTTP"), 0u);
    EXPECT_EQ(m.TableGets("RTSP"), 1u);
    const uintptr_t h = CreateOn(rtsp, 0);
    rtsp->Destroy(h);
    FakeProtocolModule::ReleaseTable(m.HostContext(), "RTSP");
    EXPECT_THAT(m.Faults(), IsEmpty());
    FakeProtocolModule::ReleaseTable(m.HostContext(), "RTSP");
    EXPECT_EQ(m.TableReleases("RTSP"), 2u);
    ASSERT_EQ(m.Faults().size(), 1u);
    EXPECT_THAT(m.Faults()[0], HasSubstr("without a get"));
}

TEST(FakeModule, FlagsAReleaseBeforeTheInstanceIsDestroyed) {
    FakeProtocolModule m;
    const NCProtocolTable* t = FakeProtocolModule::GetTable(m.HostContext(), "Web based");
    const uintptr_t h = CreateOn(t, 3);
    FakeProtocolModule::ReleaseTable(m.HostContext(), "Web based");
    ASSERT_EQ(m.Faults().size(), 1u);
    EXPECT_THAT(m.Faults()[0], HasSubstr("before its instance was destroyed"));
    t->Destroy(h);
}

TEST(FakeModule, RecordsCreationWordsAndCopiesTheTexts) {
    FakeProtocolModule m;
    const NCProtocolTable* t = FakeProtocolModule::GetTable(m.HostContext(), "RTSP GStreamer");
    std::string url = "rtsp://h/x";
    const uintptr_t h = t->Create(7, 3, "user", "pw", url.c_str(), 8554, 0, nullptr, 2, nullptr);
    url.assign("overwritten");
    const auto calls = m.Calls(nchost::kEntryCreate);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handle, h);
    EXPECT_EQ(calls[0].module, "RTSP GStreamer");
    EXPECT_EQ(calls[0].words[0], 7u);
    EXPECT_EQ(calls[0].words[1], 3u);
    EXPECT_EQ(calls[0].words[5], 8554u);
    EXPECT_EQ(calls[0].words[8], 2u);
    EXPECT_EQ(calls[0].streamAddress, "rtsp://h/x");
    EXPECT_EQ(calls[0].user, "user");
    EXPECT_EQ(m.LiveHandle(2), h);
    t->Destroy(h);
}

TEST(FakeModule, ScriptedAnswersPreferHandleThenStreamThenAll) {
    FakeProtocolModule m;
    const NCProtocolTable* t = FakeProtocolModule::GetTable(m.HostContext(), "RTSP");
    const uintptr_t a = CreateOn(t, 0);
    const uintptr_t b = CreateOn(t, 1);
    const uintptr_t c = CreateOn(t, 2);
    m.SetAnswer(nchost::kEntryStart, 7);
    m.SetAnswerForStream(1, nchost::kEntryStart, 20);
    m.SetAnswerForHandle(c, nchost::kEntryStart, 9);
    EXPECT_EQ(t->Start(a), 7u);
    EXPECT_EQ(t->Start(b), 20u);
    EXPECT_EQ(t->Start(c), 9u);
    // Only a start that a plug-in takes for success makes the instance run.
    EXPECT_EQ(t->IsConnected(a), 0u);
    EXPECT_EQ(t->IsConnected(b), 1u);
    t->Stop(b);
    EXPECT_EQ(t->IsConnected(b), 0u);
    for (uintptr_t h : {a, b, c}) t->Destroy(h);
    EXPECT_THAT(m.Faults(), IsEmpty());
}

TEST(FakeModule, ReportsEntriesOnADestroyedHandleAndDeliversNothingThere) {
    FakeProtocolModule m;
    const NCProtocolTable* t = FakeProtocolModule::GetTable(m.HostContext(), "RTSP");
    const uintptr_t h = CreateOn(t, 0);
    std::atomic<uint32_t> bytes{0};
    t->SetVideoClbk(h, &CountingVideo, &bytes);
    const uint8_t frame[5] = {};
    NCFrameInfo info{};
    EXPECT_EQ(m.DeliverVideo(h, frame, 5, &info, 0), 1u);
    t->Destroy(h);
    EXPECT_EQ(m.DeliverVideo(h, frame, 5, &info, 0), std::nullopt);
    EXPECT_EQ(bytes.load(), 5u);
    t->Start(h);
    t->Destroy(h);
    const auto faults = m.Faults();
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_THAT(faults[0], HasSubstr("entry 7 on destroyed handle"));
    EXPECT_THAT(faults[1], HasSubstr("entry 11 on destroyed handle"));
}

TEST(FakeModule, DestroyWaitsForADeliveryUnderWayAndCatchesAConcurrentEntry) {
    FakeProtocolModule m;
    const NCProtocolTable* t = FakeProtocolModule::GetTable(m.HostContext(), "RTSP");
    const uintptr_t h = CreateOn(t, 0);
    m.SetEntryDelay(nchost::kEntryIsConnected, std::chrono::milliseconds(200));
    std::thread busy([&] { t->IsConnected(h); });
    // Let the delayed entry start before the instance goes; a loaded machine may start the thread late.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m.Count(nchost::kEntryIsConnected) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t->Destroy(h);
    busy.join();
    const auto faults = m.Faults();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_THAT(faults[0], HasSubstr("still run"));
}

TEST(FakeModule, ThreadsRunTheBodyUntilStopped) {
    FakeProtocolModule m;
    std::atomic<uint64_t> runs[2] = {};
    m.StartThreads(2, [&](unsigned n, uint64_t) {
        runs[n]++;
        std::this_thread::yield();
    });
    while (runs[0].load() == 0 || runs[1].load() == 0) std::this_thread::yield();
    m.StopThreads();
    const uint64_t after = runs[0].load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(runs[0].load(), after);
}
