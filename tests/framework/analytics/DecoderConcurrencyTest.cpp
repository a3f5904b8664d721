// Decoders started and stopped by the host while the protocol modules' threads deliver frames, through
// the loaded library as the host drives it. The host's decoders count every frame that reaches them
// before their Start or after their Stop, and every Stop or release that meets one of their frames under
// way; under ASan and TSan a frame reaching a released decoder, or a hook reading a record while it is
// rewritten, shows as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CheckedHostObjects.h"
#include "NCDecoderAnalyticsApi.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginLibrary.h"
#include "TestModelExports.h"

namespace {

using namespace std::chrono_literals;

nchost::PluginLibrary& Library() {
    static nchost::PluginLibrary library(NC_TESTMODEL_PATH);
    return library;
}

template <typename Fn>
Fn Export(nchost::UntypedExport address) {
    return reinterpret_cast<Fn>(address);
}

// What the host's video callback saw, per stream index.
struct HostFrames {
    std::array<std::atomic<uint64_t>, 4> frames{};
    std::atomic<uint64_t> wrongContext{0};
};

constexpr uintptr_t kHostSecond = 7;

uint32_t NC_STDCALL HostVideo(uintptr_t second, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo*,
                              int32_t streamIndex, uintptr_t first) {
    auto* host = reinterpret_cast<HostFrames*>(first);
    if (streamIndex >= 0 && streamIndex < 4) ++host->frames[static_cast<size_t>(streamIndex)];
    if (second != kHostSecond) ++host->wrongContext;
    return 3;
}

// Start orders and stop orders of the four channels: all permutations, stops paired with starts so that
// most rounds stop out of order.
std::vector<std::array<uint32_t, 4>> Orders() {
    std::vector<std::array<uint32_t, 4>> orders;
    std::array<uint32_t, 4> p = {0, 1, 2, 3};
    do orders.push_back(p);
    while (std::next_permutation(p.begin(), p.end()));
    return orders;
}

class DecodingWhileFramesFlow : public ::testing::Test {
protected:
    void SetUp() override {
        module_.Install(api());
        device_ = reinterpret_cast<TestModel_Create_Fn>(Library().Symbol("TestModel_Create"))(3, "u", "p", 80,
                                                                                               "10.0.0.9");
        ASSERT_NE(device_, nullptr);
        api().SetVideoClbk(&HostVideo, reinterpret_cast<uintptr_t>(&host_), kHostSecond, device_);
        for (uint32_t n = 0; n < 4; ++n) {
            api().SetProtocol("RTSP", n, device_);
            api().SetCodec(6, n, device_);
        }
        ASSERT_EQ(api().UpdateData(device_), 0);
        for (uint32_t n = 0; n < 4; ++n) {
            handles_[n] = module_.LiveHandle(n);
            ASSERT_NE(handles_[n], 0u);
        }
        setDecoderFactory_ = Export<decltype(&::SetDecoderFactory)>(api().SetDecoderFactory);
        start_ = Export<decltype(&::StartVideoDecoding)>(api().StartVideoDecoding);
        stop_ = Export<decltype(&::StopVideoDecoding)>(api().StopVideoDecoding);
    }
    void TearDown() override {
        module_.StopThreads();
        if (device_ != nullptr) api().Quit(device_);
        api().SetProtInt(nullptr, nullptr, nullptr);
        EXPECT_TRUE(module_.Faults().empty());
    }
    const nchost::PluginExports& api() { return Library().Api(); }

    // One module thread per stream index; the stream index also rides in the record's last word, where
    // the decoders check it.
    void StartFrames() {
        module_.StartThreads(4, [this](unsigned n, uint64_t) {
            static const uint8_t kFrame[24] = {0, 0, 0, 1, 0x41, 0x9A};
            NCFrameInfo info{};
            info.keyFlag = 0;  // not tested: keeps the module threads on the delivery path
            info.moduleWords[3] = n;
            if (module_.DeliverVideo(handles_[n], kFrame, sizeof kFrame, &info, int32_t(n))) ++delivered_[n];
        });
    }

    void ExpectEveryFrameReachedTheHostOnce() {
        for (size_t n = 0; n < 4; ++n) EXPECT_EQ(host_.frames[n].load(), delivered_[n].load()) << "stream " << n;
        EXPECT_EQ(host_.wrongContext.load(), 0u);
    }

    void ExpectSound() {
        EXPECT_EQ(v_.notStarted.load(), 0u) << "frames before Start";
        EXPECT_EQ(v_.afterStop.load(), 0u) << "frames after Stop";
        EXPECT_EQ(v_.stopDuring.load(), 0u) << "Stop or release while a frame was under way";
        EXPECT_EQ(v_.wrongChannel.load(), 0u) << "another channel's frame";
        EXPECT_EQ(v_.live.load(), 0) << "decoders left alive";
    }

    checked::Violations v_;  // outlives the device and the host objects it holds
    nchost::FakeProtocolModule module_;
    NCDeviceHandle device_ = nullptr;
    HostFrames host_;
    std::array<uintptr_t, 4> handles_{};
    std::array<std::atomic<uint64_t>, 4> delivered_{};
    decltype(&::SetDecoderFactory) setDecoderFactory_ = nullptr;
    decltype(&::StartVideoDecoding) start_ = nullptr;
    decltype(&::StopVideoDecoding) stop_ = nullptr;
};

TEST_F(DecodingWhileFramesFlow, StartsAndStopsInEveryOrderAreSound) {
    auto factory = std::make_shared<checked::CheckedDecoderFactory>(&v_, 3us);
    setDecoderFactory_(factory, device_);
    StartFrames();

    const auto orders = Orders();
    uint64_t refused = 0;
    size_t round = 0;
    const auto until = std::chrono::steady_clock::now() + 400ms;
    for (; round < 48 || std::chrono::steady_clock::now() < until; ++round) {
        const auto& starts = orders[round % orders.size()];
        const auto& stops = orders[(round * 7 + 5) % orders.size()];
        // A round runs one to four decoders, so the chains differ in length too.
        const size_t count = 1 + round % 4;
        for (size_t k = 0; k < count; ++k) {
            if (!start_(starts[k], uintptr_t(round), device_)) ++refused;
        }
        const uint64_t seen = v_.calls.load();
        // Let frames reach the chain before it changes again.
        const auto wait = std::chrono::steady_clock::now() + 2ms;
        while (v_.calls.load() == seen && std::chrono::steady_clock::now() < wait) std::this_thread::yield();
        for (uint32_t channel : stops) {
            if (std::find(starts.begin(), starts.begin() + long(count), channel) == starts.begin() + long(count))
                continue;
            if (!stop_(factory->lastId[channel].load(), device_)) ++refused;
        }
    }
    module_.StopThreads();

    EXPECT_EQ(refused, 0u);
    EXPECT_GT(v_.calls.load(), 0u) << "no decoder saw a frame: the test proved nothing";
    ExpectSound();
    ExpectEveryFrameReachedTheHostOnce();

    // Every decoder is gone; the host's callback is the whole path again.
    const uint64_t decoded = v_.calls.load();
    for (uint32_t n = 0; n < 4; ++n) {
        NCFrameInfo info{};
        info.keyFlag = 0;
        info.moduleWords[3] = n;
        const uint8_t frame[8] = {0, 0, 0, 1, 0x41};
        ASSERT_TRUE(module_.DeliverVideo(handles_[n], frame, sizeof frame, &info, int32_t(n)));
        ++delivered_[n];
    }
    EXPECT_EQ(v_.calls.load(), decoded);
    ExpectEveryFrameReachedTheHostOnce();
    RecordProperty("rounds", int(round));
}

// The device goes away with decoders on every channel while frames flow: the streams end first, so no
// decoder is stopped or released under a frame.
TEST_F(DecodingWhileFramesFlow, QuitWithDecodersRunning) {
    setDecoderFactory_(std::make_shared<checked::CheckedDecoderFactory>(&v_, 3us), device_);
    for (uint32_t n = 0; n < 4; ++n) ASSERT_TRUE(start_(n, 0, device_));
    StartFrames();
    const auto wait = std::chrono::steady_clock::now() + 1s;
    while (v_.calls.load() < 50 && std::chrono::steady_clock::now() < wait) std::this_thread::yield();
    EXPECT_GE(v_.calls.load(), 50u);
    api().Quit(device_);
    device_ = nullptr;
    module_.StopThreads();
    ExpectSound();
}

}  // namespace
