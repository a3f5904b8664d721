// Frames through decoder hooks cost no heap allocation either: this program counts allocations (its
// own and the loaded library's) from the module's call, through two chained decoder hooks, to the
// host's callback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "CheckedHostObjects.h"
#include "CountingAllocator.h"
#include "NCDecoderAnalyticsApi.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginLibrary.h"
#include "TestModelExports.h"

namespace {

// Built on the first call, which the test makes before it starts counting, so setting up the
// library object stays out of the count.
nchost::PluginLibrary& Library() {
    static nchost::PluginLibrary library(NC_TESTMODEL_PATH);
    return library;
}

template <typename Fn>
Fn Export(nchost::UntypedExport address) {
    return reinterpret_cast<Fn>(address);
}

// The first context is the address of the test's own counter, so the callback can count without
// allocating anything itself.
uint32_t NC_STDCALL HostVideo(uintptr_t, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo*, int32_t,
                              uintptr_t first) {
    ++*reinterpret_cast<uint64_t*>(first);
    return 0;
}

}  // namespace

TEST(HookAllocation, NoHeapAllocationPerFrameThroughDecoders) {
    const nchost::PluginExports& api = Library().Api();
    nchost::FakeProtocolModule module;
    module.Install(api);
    NCDeviceHandle device =
        reinterpret_cast<TestModel_Create_Fn>(Library().Symbol("TestModel_Create"))(1, "u", "p", 80, "10.0.0.5");
    ASSERT_NE(device, nullptr);
    uint64_t hostFrames = 0;
    api.SetVideoClbk(&HostVideo, reinterpret_cast<uintptr_t>(&hostFrames), 0, device);
    api.SetProtocol("RTSP", 0, device);
    api.SetCodec(6, 0, device);
    api.SetProtocol("Web based", 1, device);
    api.SetCodec(8, 1, device);
    ASSERT_EQ(api.UpdateData(device), 0);
    const auto rtsp = module.Instance(module.LiveHandle(0));
    const auto web = module.Instance(module.LiveHandle(1));
    // The loop calls through these pointers without a check, because a gtest assertion inside the
    // counted stretch could allocate and spoil the result.
    ASSERT_TRUE(rtsp && web);
    ASSERT_NE(rtsp->registered.video, nullptr);
    ASSERT_NE(web->frameCallback, nullptr);

    checked::Violations v;
    Export<decltype(&::SetDecoderFactory)>(api.SetDecoderFactory)(
        std::make_shared<checked::CheckedDecoderFactory>(&v, std::chrono::nanoseconds(0)), device);
    const auto start = Export<decltype(&::StartVideoDecoding)>(api.StartVideoDecoding);
    // Each start makes the factory build a decoder, and its scratch memory is allocated in the
    // constructor. Both starts must therefore come before StartCounting.
    ASSERT_TRUE(start(0, 0, device));
    ASSERT_TRUE(start(1, 0, device));

    const uint8_t pframe[] = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03, 0x04, 0x05};
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};
    constexpr int kRounds = 2000;
    // Just the frame loop lies between StartCounting and StopCounting; the setup above allocates
    // freely.
    nctest::StartCounting();
    for (int r = 0; r < kRounds; ++r) {
        NCFrameInfo info{};
        info.keyFlag = -1;
        rtsp->registered.video(pframe, sizeof pframe, 0, 0, 0, &info, 0, rtsp->registered.videoContext);
        web->frameCallback(jpeg, sizeof jpeg, 1, 0, web->frameContext, 8);
    }
    EXPECT_EQ(nctest::StopCounting(), 0u);
    EXPECT_EQ(hostFrames, uint64_t(kRounds) * 2);
    // Both decoders count into the same record: 2000 rounds with one frame per stream give 4000
    // calls. If each frame went through both decoders it would be 8000.
    EXPECT_EQ(v.calls.load(), uint64_t(kRounds) * 2) << "each decoder saw its own stream's frames";
    // Quit comes while v and hostFrames are still in scope, since a decoder writes to v from its
    // destructor.
    api.Quit(device);
    api.SetProtInt(nullptr, nullptr, nullptr);
}
