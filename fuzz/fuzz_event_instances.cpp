// The event-topic registration on arbitrary topic sets, on a thread with the monitor thread's 256 KiB
// stack (the query runs there): the input is split at 0x1E bytes (record separator) into topic texts, each handed over as
// the event-service query hands the topic set's children. Inputs reach 1 MB (the seeds set the size).
#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CAxisModels.h"
#include "FuzzStack.h"

namespace {

class FuzzCamera : public CAxisGenericCamera {
public:
    FuzzCamera() : CAxisGenericCamera(1, "root", "pass", 9, "127.0.0.1") {}
    ~FuzzCamera() override { DeviceDisconnect(); }
    void SetVmd4(bool on) { m_vmd4LevelAvailable = on ? 1 : 0; }
    bool Grown() const { return m_eventIds.size() > 4096 || m_topicMap.size() > 4096; }
};

std::vector<std::string> Texts(const uint8_t* data, size_t size) {
    std::vector<std::string> texts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x1E) {
            texts.emplace_back();
        } else {
            texts.back() += static_cast<char>(data[i]);
        }
    }
    return texts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    curl_global_init(CURL_GLOBAL_ALL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<FuzzCamera> camera;
    if (!camera || camera->Grown()) camera = std::make_unique<FuzzCamera>();
    const std::vector<std::string> texts = Texts(data, size);
    camera->SetVmd4(size > 0 && (data[0] & 1) != 0);
    fuzzstack::RunOnWorkerStack([&] { camera->ParseEventInstances(texts); });
    return 0;
}
