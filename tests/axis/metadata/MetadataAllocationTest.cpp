// The metadata a stream carries costs no heap allocation on the frame path: the real plug-in loaded
// through dlopen, a Camera whose Motion JPEG stream hands its frames back with the metadata flag, and
// trigger data longer than a small-string buffer holds, in JPEG comments, record blocks and single
// records. This program counts allocations (its own and the library's).
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "AxisDriverFixture.h"
#include "CountingAllocator.h"

namespace axistest {
namespace {

using Bytes = std::vector<uint8_t>;

struct HostSide {
    uint64_t frames = 0;
    uint64_t states = 0;
    uint64_t documents = 0;
};

uint32_t NC_STDCALL HostVideo(uintptr_t, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo*, int32_t,
                              uintptr_t first) {
    ++reinterpret_cast<HostSide*>(first)->frames;
    return 0;
}

uint32_t NC_STDCALL HostMetadata(uintptr_t, const char*, uint32_t, uint64_t, uint32_t, uint32_t, uintptr_t first) {
    ++reinterpret_cast<HostSide*>(first)->documents;
    return 0;
}

uint32_t NC_STDCALL HostAlarm(uintptr_t, uint32_t, uint32_t, const char*, uint32_t, uint32_t, uintptr_t) { return 0; }

uint32_t NC_STDCALL HostAlarmState(uintptr_t, uint32_t, uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t,
                                   uintptr_t first) {
    ++reinterpret_cast<HostSide*>(first)->states;
    return 0;
}

// Switches motion window 0, input 0 and tampering of channel 0 on or off; well over 15 characters.
std::string Trigger(bool on) {
    const char* v = on ? "1" : "0";
    return std::string("M0:") + v + ";ML0:" + (on ? "55" : "0") + ";IO0:" + v + ";T0:" + v + ";IO1:0;M1:0;";
}

// The parts one after another in a vector sized once: GCC 12 at -O3 warns falsely (array-bounds) about
// the reallocation inside vector::insert onto a short vector.
Bytes Joined(std::initializer_list<Bytes> parts) {
    size_t size = 0;
    for (const Bytes& part : parts) size += part.size();
    Bytes out(size);
    auto at = out.begin();
    for (const Bytes& part : parts) at = std::copy(part.begin(), part.end(), at);
    return out;
}

Bytes JpegWithTrigger(const std::string& text) {
    const size_t length = text.size() + 4;
    return Joined({{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xFE, static_cast<uint8_t>(length >> 8),
                    static_cast<uint8_t>(length), 0x0A, 0x03},
                   Bytes(text.begin(), text.end()),
                   {0xFF, 0xDA, 0x00, 0x04, 0x00, 0x00, 0x5A, 0x5A, 0xFF, 0xD9}});
}

Bytes BlockWithTrigger(const std::string& text) {
    const size_t length = text.size() + 2;
    return Joined({Bytes(16, 0xAA),
                   {0x00, 0x04, 0x0A, 0x01, 0x00, 0x00},
                   {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x0A, 0x03},
                   Bytes(text.begin(), text.end())});
}

Bytes SingleWithTrigger(const std::string& text) {
    return Joined({{0x0A, 0x03, static_cast<uint8_t>(text.size())}, Bytes(text.begin(), text.end())});
}

class MetadataAllocation : public AxisDriver {
protected:
    void SetUp() override {
        AxisDriver::SetUp();
        device_ = Create(kCamera);
        ASSERT_NE(device_, nullptr);
        const uintptr_t host = reinterpret_cast<uintptr_t>(&host_);
        Api().SetVideoClbk(&HostVideo, host, 0, device_);
        Api().SetMetaDataClbk(&HostMetadata, host, 0, device_);
        Api().SetAlarmClbk(&HostAlarm, &HostAlarmState, host, 0, device_);
        Api().SetVideoChannel(0, 0, device_);
        SetStream(device_, 0, NC_CODEC_JPEG, "Motion Jpeg");
        ASSERT_EQ(Api().UpdateData(device_), 0);
        handle_ = module_->LiveHandle(0);
        const auto instance = module_->Instance(handle_);
        ASSERT_TRUE(instance.has_value());
        frame_ = instance->frameCallback;
        frameContext_ = instance->frameContext;
        metadata_ = instance->registered.metadata;
        metadataContext_ = instance->registered.metadataContext;
        ASSERT_NE(frame_, nullptr) << "the Motion JPEG stream hands its frames back";
        ASSERT_NE(metadata_, nullptr);
        // The alarms the trigger data drives, filed as the module or the discovery would.
        for (uint32_t key : {0u, 1u, 9u, 10u, 88u}) {
            ASSERT_TRUE(module_->DeliverAlarm(handle_, key, 1, "alarm", 0, key < 8 ? 0 : key == 88 ? 3 : 2).has_value());
        }
    }

    // Runs the three framings through the module's callbacks, alternating the states; answers the
    // allocations counted.
    uint64_t CountedRounds(int rounds) {
        const Bytes jpeg[2] = {JpegWithTrigger(Trigger(false)), JpegWithTrigger(Trigger(true))};
        const Bytes block[2] = {BlockWithTrigger(Trigger(false)), BlockWithTrigger(Trigger(true))};
        const Bytes single[2] = {SingleWithTrigger(Trigger(false)), SingleWithTrigger(Trigger(true))};
        nctest::CountingScope counting;
        int on = 0;
        for (int r = 0; r < rounds; ++r) {
            frame_(jpeg[on].data(), static_cast<uint32_t>(jpeg[on].size()), 0, 1, frameContext_, NC_CODEC_JPEG);
            on ^= 1;
            metadata_(block[on].data(), static_cast<uint32_t>(block[on].size()), 1, 0, 1, metadataContext_);
            on ^= 1;
            metadata_(single[on].data(), static_cast<uint32_t>(single[on].size()), 1, 0, 2, metadataContext_);
            on ^= 1;
        }
        return counting.Stop();
    }

    NCDeviceHandle device_ = nullptr;
    HostSide host_;
    uintptr_t handle_ = 0;
    NCStreamDataClbk frame_ = nullptr;
    void* frameContext_ = nullptr;
    NCProtMetaDataClbk metadata_ = nullptr;
    void* metadataContext_ = nullptr;
};

TEST_F(MetadataAllocation, TheCounterSeesAllocationsInTheLibrary) {
    nctest::CountingScope counting;
    Api().SetUrl("rtsp://a-stream-address-long-enough-to-leave-the-small-string-buffer/media.amp", 0, device_);
    EXPECT_GT(counting.Stop(), 0u) << "without this the zero below would prove nothing";
}

TEST_F(MetadataAllocation, TriggerDataInEveryFramingAllocatesNothing) {
    constexpr int kRounds = 1000;
    EXPECT_EQ(CountedRounds(kRounds), 0u);
    EXPECT_EQ(host_.frames, uint64_t(kRounds)) << "every flagged frame is still a video frame";
    // Every packet switches motion 0, input 0 and tampering; the first finds them off already.
    EXPECT_EQ(host_.states, (uint64_t(kRounds) * 3 - 1) * 3);
}

}  // namespace
}  // namespace axistest
