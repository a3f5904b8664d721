// Module threads deliver frames, alarms and auxiliary events while host threads connect, disconnect,
// query and rebuild the same device's streams. The modules catch any instance destroyed while one of
// its entries runs, any entry on a dead instance and any unpaired table release; run under TSan this
// also shows the callbacks, the slots and the tables free of data races.
#include "StreamFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "H264Builder.h"

using namespace streamtest;
using nchost::CallKind;

class StreamConcurrency : public StreamDevice {};

TEST_F(StreamConcurrency, DeliveriesWhileTheHostConnectsDisconnectsAndRebuilds) {
    Stream(0, "RTSP");
    Stream(1, "RTSP GStreamer");
    Stream(2, "Web based", 8);
    Stream(3, "RTSP");
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    // Entries that the host threads reach without the device mutex stay busy a little, so an instance
    // released under them would be caught.
    module_->SetEntryDelay(nchost::kEntryIsConnected, std::chrono::microseconds(50));
    module_->SetEntryDelay(nchost::kEntryForceKeyFrame, std::chrono::microseconds(50));
    module_->SetEntryDelay(nchost::kEntrySetToStop, std::chrono::microseconds(50));

    kftest::Sps sps;
    sps.widthMbsMinus1 = 19;
    sps.heightMapUnitsMinus1 = 14;
    const std::vector<uint8_t> idr = kftest::KeyFrame(sps);
    const std::vector<uint8_t> pframe = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};

    std::atomic<uint64_t> delivered{0};
    module_->StartThreads(4, [&](unsigned n, uint64_t i) {
        const uint32_t index = n;
        const uintptr_t h = Handle(index);
        if (h == 0) {
            std::this_thread::yield();
            return;
        }
        NCFrameInfo info{};
        info.keyFlag = -1;
        const auto& frame = i % 8 == 0 ? idr : pframe;
        if (module_->DeliverVideo(h, frame.data(), uint32_t(frame.size()), &info, int32_t(index))) ++delivered;
        if (index == 2) module_->DeliverStreamData(h, jpeg.data(), uint32_t(jpeg.size()), i % 2, 8);
        const uint32_t key = 100 + n * 10 + uint32_t(i % 5);
        module_->DeliverAlarm(h, key, i % 3 != 2, "alarm", uint32_t(i % 2), 2);
        module_->DeliverAlarmState(h, uint32_t(i % 2), key);
        module_->DeliverAuxEvent(h, n, i % 4 != 3, "relay", 0);
        module_->DeliverAuxState(h, uint32_t(i % 2), n);
    });

    std::atomic<bool> stop{false};
    // A second host thread: the unlocked queries and the locked connect/disconnect of channels 2, 3.
    std::thread other([&] {
        for (uint64_t i = 0; !stop.load(); ++i) {
            const uint32_t ch = 2 + uint32_t(i % 2);
            api().Connect(device_, ch);
            api().IsCamConnected(device_);
            api().ForceKeyFrame(device_, ch);
            api().SendMsg("k", 1, 0, 0, 0, device_);
            api().SetToDisconnect(device_, ch);
            api().Disconnect(device_, ch);
        }
    });
    // This thread: settings changes that force rebuilds, UpdateData, and channels 0 and 1.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    uint64_t rounds = 0;
    while (std::chrono::steady_clock::now() < until || rounds < 6) {
        const uint32_t ch = uint32_t(rounds % 2);
        api().Connect(device_, ch);
        api().SetUrl(rounds % 2 ? "rtsp://a/1" : "rtsp://a/2", uint32_t(rounds % 4), device_);
        api().UpdateData(device_);
        api().IsConnected(device_, ch);
        api().Disconnect(device_, ch);
        if (rounds % 3 == 0) api().DeviceDisconnect(device_);
        ++rounds;
    }
    stop = true;
    other.join();
    module_->StopThreads();

    EXPECT_GT(delivered.load(), 0u);
    EXPECT_GT(module_->Count(nchost::kEntryCreate), 4u) << "instances were replaced while in use";
    EXPECT_GT(recorder_.Count(CallKind::Video), 0u);
    QuitDevice();
    // TearDown checks the modules' fault list and the get/release pairs.
}

TEST_F(StreamConcurrency, QuitWhileModulesDeliver) {
    Stream(0, "RTSP");
    Stream(2, "Web based", 8);
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    ASSERT_EQ(api().Connect(device_, 2), ENC_SUCCESSFUL);
    const std::vector<uint8_t> pframe = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};
    std::atomic<uint64_t> delivered{0};
    module_->StartThreads(3, [&](unsigned n, uint64_t i) {
        const uintptr_t h = Handle(n == 2 ? 2 : 0);
        if (h == 0) {
            std::this_thread::yield();
            return;
        }
        NCFrameInfo info{};
        info.keyFlag = -1;
        if (n == 2 ? module_->DeliverStreamData(h, pframe.data(), uint32_t(pframe.size()), 0, 8).has_value()
                   : module_->DeliverVideo(h, pframe.data(), uint32_t(pframe.size()), &info, 0).has_value())
            ++delivered;
        module_->DeliverAlarm(h, 50 + n, i % 2, "a", 0, 3);
    });
    while (delivered.load() < 100) std::this_thread::yield();
    // The module's entry 11 waits for deliveries under way, as a real module stops its threads; after
    // the last instance is gone no callback can reach the device any more.
    QuitDevice();
    const uint64_t atQuit = recorder_.Count(CallKind::Video);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder_.Count(CallKind::Video), atQuit);
    module_->StopThreads();
}

// The video record is replaced while frames flow (a host registering again, a decoder redirecting the
// path): every frame must reach one registration whole, its function with its own two contexts.
TEST_F(StreamConcurrency, VideoRecordReplacedWhileFramesFlow) {
    Stream(0, "RTSP");
    Stream(1, "RTSP");
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    nchost::CallbackRecorder other;
    const std::vector<uint8_t> pframe = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};
    std::atomic<uint64_t> delivered{0};
    module_->StartThreads(2, [&](unsigned n, uint64_t) {
        const uintptr_t h = Handle(n);
        NCFrameInfo info{};
        info.keyFlag = -1;
        if (h != 0 && module_->DeliverVideo(h, pframe.data(), uint32_t(pframe.size()), &info, int32_t(n))) ++delivered;
    });
    // Each registration stands until a frame or two went through it, so frames keep meeting stores.
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < cap; ++i) {
        nchost::CallbackRecorder& r = i % 2 ? other : recorder_;
        api().SetVideoClbk(&nchost::CallbackRecorder::OnVideo, r.FirstContext(), r.SecondContext(), device_);
        const uint64_t seen = delivered.load();
        while (delivered.load() < seen + 2 && std::chrono::steady_clock::now() < cap) std::this_thread::yield();
    }
    module_->StopThreads();
    EXPECT_GT(recorder_.Count(CallKind::Video), 0u);
    EXPECT_GT(other.Count(CallKind::Video), 0u);
    for (const auto* r : {&recorder_, &other}) {
        for (const auto& c : r->Calls(CallKind::Video)) ASSERT_TRUE(c.contextsInPlace);
    }
    api().SetVideoClbk(nullptr, 0, 0, device_);
}

// The host sets the text settings on its own threads while UpdateData (under the device mutex) copies
// them into the snapshot and rebuilds from them. Texts longer than a small-string buffer live on the
// heap: a copy racing a write would read freed memory. Under TSan any unguarded access is reported.
TEST_F(StreamConcurrency, TextSettingsWhileUpdateDataCopiesThem) {
    const std::string transports[] = {"RTSP/RTP over HTTP", "RTP_RTSP_HTTP_TCP over a long tunnel", "RTSP"};
    const std::string urls[] = {"rtsp://10.0.0.5/axis-media/media.amp?videocodec=h264&resolution=1280x720",
                                "rtsp://10.0.0.5/axis-media/media.amp?videocodec=h264&camera=2", ""};
    Stream(0, "RTSP");
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> writes{0};
    std::thread setter([&] {
        for (uint64_t i = 0; !stop.load(); ++i) {
            const uint32_t index = uint32_t(i % 2);
            api().SetProtocol(transports[i % 3].c_str(), index, device_);
            api().SetUrl(urls[(i + 1) % 3].c_str(), index, device_);
            api().SetAudioChannel("1", uint32_t(i % 2), device_);
            api().SetErrorLogClbk(nullptr, nullptr, device_);
            ++writes;
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    uint64_t rounds = 0;
    while (std::chrono::steady_clock::now() < until || rounds < 50 || writes.load() < 50) {
        ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
        ++rounds;
    }
    stop = true;
    setter.join();
    // After the race the last values stand and the next UpdateData builds from them.
    api().SetProtocol(transports[1].c_str(), 0, device_);
    api().SetUrl(urls[0].c_str(), 0, device_);
    ASSERT_EQ(api().UpdateData(device_), ENC_SUCCESSFUL);
    EXPECT_EQ(std::string(api().GetProtocol(0, device_)), transports[1]);
    EXPECT_EQ(std::string(api().GetUrl(0, device_)), urls[0]);
    QuitDevice();
}
