// Cost per frame of the framework's frame path: a module's frame completed, key-frame tested and handed
// to the host's video callback (a callback that only counts). The device is a test-model device built
// directly; the frames are the small hand-made ones that each codec's test looks at.
#include <benchmark/benchmark.h>

#include <vector>

#include "CTestModelCamera.h"
#include "H264Builder.h"

namespace {

uint32_t NC_STDCALL CountFrame(uintptr_t, const uint8_t*, uint32_t, uintptr_t, uint64_t, NCFrameInfo* info, int32_t,
                               uintptr_t first) {
    *reinterpret_cast<uint64_t*>(first) += static_cast<uint64_t>(info->keyFlag + 1);
    return 0;
}

struct Device {
    CTestModelCamera camera{1, "u", "p", 80, "10.0.0.5"};
    uint64_t sink = 0;
    Device() {
        camera.SetVideoClbk(MakeClbkRecord(&CountFrame, reinterpret_cast<const void*>(&NullVideoClbk),
                                           reinterpret_cast<uintptr_t>(&sink), 0));
        camera.SetCodec(6, 0);
        camera.SetResolution("1920x1080", 0);
        camera.SetCodec(8, 1);
        camera.SetResolution("1280x720", 1);
    }
};

std::vector<uint8_t> H264Idr1080() {
    kftest::Sps sps;
    sps.profileIdc = 100;
    sps.writeChroma = true;
    sps.widthMbsMinus1 = 119;
    sps.heightMapUnitsMinus1 = 67;
    sps.crop = true;
    sps.cropBottom = 4;
    sps.vui = true;
    sps.aspectInfo = true;
    sps.aspectIdc = 1;
    return kftest::KeyFrame(sps);
}

void Deliver(benchmark::State& state, const std::vector<uint8_t>& frame, uint32_t codec, int32_t moduleKey) {
    Device d;
    void* context = static_cast<CNetworkCamera*>(&d.camera);
    for (auto _ : state) {
        NCFrameInfo info{};
        info.keyFlag = moduleKey;
        info.codec = codec;
        benchmark::DoNotOptimize(
            CNetworkCamera::ProtVideoClbk(frame.data(), uint32_t(frame.size()), 0, 0, 0, &info, 0, context));
    }
    benchmark::DoNotOptimize(d.sink);
    state.SetItemsProcessed(state.iterations());
}

void BM_VideoH264NonKey(benchmark::State& state) {
    static const std::vector<uint8_t> frame = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03, 0x04, 0x05};
    Deliver(state, frame, 0, -1);
}
void BM_VideoH264KeyWithSps(benchmark::State& state) {
    static const std::vector<uint8_t> frame = H264Idr1080();
    Deliver(state, frame, 0, -1);
}
void BM_VideoUntested(benchmark::State& state) {
    static const std::vector<uint8_t> frame = {0, 0, 0, 1, 0x41, 0x9A};
    Deliver(state, frame, 6, 0);
}
void BM_VideoH265(benchmark::State& state) {
    static const std::vector<uint8_t> frame = {0, 0, 0, 1, 0x02, 0x01, 0xD0, 0x00};
    Deliver(state, frame, 14, -1);
}

void BM_StreamDataJpeg(benchmark::State& state) {
    static const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x02, 0xD0, 0x05, 0x00, 0x03,
                                              0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    Device d;
    void* context = static_cast<CNetworkCamera*>(&d.camera);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CNetworkCamera::ProtStreamDataClbk(jpeg.data(), uint32_t(jpeg.size()), 1, 0, context, 8));
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_VideoH264NonKey);
BENCHMARK(BM_VideoH264KeyWithSps);
BENCHMARK(BM_VideoUntested);
BENCHMARK(BM_VideoH265);
BENCHMARK(BM_StreamDataJpeg);
BENCHMARK_MAIN();
