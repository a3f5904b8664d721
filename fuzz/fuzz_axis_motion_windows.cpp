// The motion-window reader on arbitrary parameter lists: the first byte selects the video channel (low
// five bits) and the 360 model (bit 5); the rest is the Motion group's answer. Afterwards the window
// count can only be one of the eight windows. Runs on the monitor thread's stack size.
#include <cstdint>
#include <string>

#include "CAxisModels.h"
#include "FuzzChecks.h"

namespace {

class FuzzCamera : public CAxisGenericCamera {
public:
    FuzzCamera() : CAxisGenericCamera(1, "root", "pass", 9, "127.0.0.1") {}
    ~FuzzCamera() override { DeviceDisconnect(); }
    void Select(uint8_t selector) {
        SetVideoChannel(selector & 0x1F, 0);
        m_is360 = (selector & 0x20) != 0 ? 1 : 0;
    }
};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    FuzzCamera& camera = fuzzchecks::OneCamera<FuzzCamera>();
    camera.Select(data[0]);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzzchecks::RunOnMonitorStack([&] { camera.ReadMotionWindows(text); });
    fuzzchecks::Check(camera.MotionWindowCount() <= 8);
    return 0;
}
