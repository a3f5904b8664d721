// The answers of the I/O polling on arbitrary text: the first byte selects the port-state answer
// (even) or an input-check answer (odd, for the input id in bits 1 to 3); the rest is the
// answer, copied to a string of exactly its length. Runs on the monitor thread's stack size.
#include <cstdint>
#include <string>

#include "CAxisModels.h"
#include "FuzzChecks.h"

namespace {

class FuzzCamera : public CAxisGenericCamera {
public:
    FuzzCamera() : CAxisGenericCamera(1, "root", "pass", 9, "127.0.0.1") {
        for (uint32_t key = 9; key < 14; ++key) UpdateAlarm(key, "Physical connector", 2, 0);
    }
    ~FuzzCamera() override { DeviceDisconnect(); }
};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    FuzzCamera& camera = fuzzchecks::OneCamera<FuzzCamera>();
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzzchecks::RunOnMonitorStack([&] {
        if ((data[0] & 1) == 0) {
            camera.ApplyPortStates(answer);
        } else {
            (void)camera.ApplyInputCheck((data[0] >> 1) % 8, answer);
        }
    });
    return 0;
}
