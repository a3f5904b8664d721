// A delivered frame costs no heap allocation: this program counts allocations (its own and the
// dlopen'ed library's) around the framework's frame callbacks, from the module's call to the host's
// callback.
#include <gtest/gtest.h>

#include <vector>

#include "CountingAllocator.h"
#include "H264Builder.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginLibrary.h"
#include "TestModelExports.h"

namespace {

// The library is loaded on the first call and shared by the tests of this program, because a
// function-local static is built once. Its handle outlives every fixture, so function pointers
// taken from it stay valid between tests.
nchost::PluginLibrary& Library() {
    static nchost::PluginLibrary library(NC_TESTMODEL_PATH);
    return library;
}

// The device carries the address of this object as the callback's context word. The test sets
// expected before each delivery, and the callback compares against it.
struct HostSide {
    const uint8_t* expected = nullptr;
    uint64_t frames = 0;
    uint64_t wrongPointer = 0;
};

// Only integers are touched here. A gtest assertion or a container in this callback could allocate
// inside the counted section and spoil the result, so a mismatch is tallied and judged after the
// loop.
uint32_t NC_STDCALL HostVideo(uintptr_t, const uint8_t* data, uint32_t, uintptr_t, uint64_t, NCFrameInfo*, int32_t,
                              uintptr_t first) {
    auto* host = reinterpret_cast<HostSide*>(first);
    ++host->frames;
    if (data != host->expected) ++host->wrongPointer;
    return 0;
}

using Counting = nctest::CountingScope;

}  // namespace

class FrameAllocation : public ::testing::Test {
protected:
    // Two streams are configured on one device, since the two callbacks under test are handed over
    // differently: the video callback is registered on the instance of stream 0, while the frame
    // callback is read from the instance of stream 1. Both are taken from the fake module after
    // UpdateData, so the test calls the same pointers a module would.
    void SetUp() override {
        module_.Install(api());
        device_ = reinterpret_cast<TestModel_Create_Fn>(Library().Symbol("TestModel_Create"))(1, "u", "p", 80,
                                                                                               "10.0.0.5");
        ASSERT_NE(device_, nullptr);
        api().SetVideoClbk(&HostVideo, reinterpret_cast<uintptr_t>(&host_), 0, device_);
        api().SetProtocol("RTSP", 0, device_);
        api().SetCodec(6, 0, device_);
        api().SetResolution("1280x720", 0, device_);
        api().SetProtocol("Web based", 1, device_);
        api().SetCodec(8, 1, device_);
        ASSERT_EQ(api().UpdateData(device_), 0);
        const auto rtsp = module_.Instance(module_.LiveHandle(0));
        const auto web = module_.Instance(module_.LiveHandle(1));
        ASSERT_TRUE(rtsp && web);
        video_ = rtsp->registered.video;
        videoContext_ = rtsp->registered.videoContext;
        streamData_ = web->frameCallback;
        streamContext_ = web->frameContext;
        ASSERT_NE(video_, nullptr);
        ASSERT_NE(streamData_, nullptr);
    }
    // gtest runs this even after a failed ASSERT in SetUp, hence the null check. The device goes
    // first, because its instances give their tables back through the binding in force at that
    // moment.
    void TearDown() override {
        if (device_ != nullptr) api().Quit(device_);
        api().SetProtInt(nullptr, nullptr, nullptr);
    }
    const nchost::PluginExports& api() { return Library().Api(); }

    nchost::FakeProtocolModule module_;
    NCDeviceHandle device_ = nullptr;
    HostSide host_;
    NCProtVideoClbk video_ = nullptr;
    void* videoContext_ = nullptr;
    NCStreamDataClbk streamData_ = nullptr;
    void* streamContext_ = nullptr;
};

TEST_F(FrameAllocation, TheCounterSeesAllocationsInTheLibrary) {
    Counting counting;
    api().SetUrl("rtsp://a-stream-address-long-enough-to-leave-the-small-string-buffer/media.amp", 0, device_);
    EXPECT_GT(counting.Stop(), 0u) << "without this the zero below would prove nothing";
}

TEST_F(FrameAllocation, NoHeapAllocationPerDeliveredFrame) {
    kftest::Sps sps;
    // H.264 counts size in macroblocks of 16 pixels, less one: (119 + 1) * 16 = 1920 wide and (67
    // + 1) * 16 = 1088 high.
    sps.widthMbsMinus1 = 119;
    sps.heightMapUnitsMinus1 = 67;
    sps.crop = true;
    sps.cropBottom = 4;
    const std::vector<uint8_t> idr = kftest::KeyFrame(sps);
    const std::vector<uint8_t> pframe = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03, 0x04, 0x05};
    const std::vector<uint8_t> hevcIdr = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01, 0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x00};
    const std::vector<uint8_t> mpeg4 = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30};
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x02, 0xD0, 0x05, 0x00, 0x03,
                                       0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    struct Frame {
        const std::vector<uint8_t>* data;
        uint32_t codec;
    };
    const Frame frames[] = {{&idr, 0}, {&pframe, 6}, {&hevcIdr, 14}, {&mpeg4, 4}, {&jpeg, 8}};
    constexpr int kRounds = 2000;
    // Counting starts once the sample vectors exist. Started earlier, it would include their
    // buffers and the final zero could not hold.
    Counting counting;
    for (int r = 0; r < kRounds; ++r) {
        for (const Frame& f : frames) {
            // A fresh structure for each delivery keeps a key flag written during one call from
            // reaching the next. It lives on the stack and so adds nothing to the count.
            NCFrameInfo info{};
            info.keyFlag = -1;
            info.codec = f.codec;
            host_.expected = f.data->data();
            video_(f.data->data(), uint32_t(f.data->size()), 0, 0, 0, &info, 0, videoContext_);
        }
        // The sixth delivery of a round takes the other callback. Five video frames plus this one,
        // over 2000 rounds, give the 12000 frames expected below.
        host_.expected = jpeg.data();
        streamData_(jpeg.data(), uint32_t(jpeg.size()), 1, 0, streamContext_, 8);
    }
    EXPECT_EQ(counting.Stop(), 0u);
    EXPECT_EQ(host_.frames, uint64_t(kRounds) * 6);
    EXPECT_EQ(host_.wrongPointer, 0u) << "the host gets the module's data pointer";
}
