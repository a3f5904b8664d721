// The motion-data stream decoder on arbitrary chunks: the input is a sequence of chunks, each one length
// byte and that many bytes (the last one what is left). Each chunk is copied to a buffer of exactly its
// size, so a read past the chunk is an address-sanitizer crash; after every chunk the undecoded text
// must stay within its bound of 10000 bytes plus that chunk. Runs on the monitor thread's stack size.
#include <cstdint>
#include <cstring>
#include <memory>

#include "CAxisModels.h"
#include "FuzzChecks.h"
#include "NCCallbacks.h"

namespace {

uint32_t NC_STDCALL IgnoreMetadata(uintptr_t, const char*, uint32_t, uint64_t, uint32_t, uint32_t, uintptr_t) {
    return 0;
}

class FuzzCamera : public CAxisGenericCamera {
public:
    FuzzCamera() : CAxisGenericCamera(1, "root", "pass", 9, "127.0.0.1") {
        SetMetaDataClbk(MakeClbkRecord(&IgnoreMetadata, nullptr, 0, 0));
        SetCapabilities(0, NC_CAP_MOTION_LEVEL, 0);
        StartMetaDataOutput(100, 100);
        for (uint32_t key = 0; key < 8; ++key) UpdateAlarm(key, "Motion area", 0, 0);
    }
    ~FuzzCamera() override { DeviceDisconnect(); }
    void Forget() { m_motionDataText.clear(); }
};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    FuzzCamera& camera = fuzzchecks::OneCamera<FuzzCamera>();
    camera.Forget();
    fuzzchecks::RunOnMonitorStack([&] {
        size_t at = 0;
        while (at < size) {
            const size_t wanted = data[at++];
            const size_t length = wanted == 0 || wanted > size - at ? size - at : wanted;
            const std::unique_ptr<char[]> chunk = std::make_unique<char[]>(length == 0 ? 1 : length);
            if (length != 0) std::memcpy(chunk.get(), data + at, length);
            camera.ParseMotionData(length == 0 ? nullptr : chunk.get(), length);
            fuzzchecks::Check(camera.MotionDataTextSize() <= 10000 + length);
            at += length;
        }
    });
    return 0;
}
