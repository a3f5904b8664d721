// The Axis driver's metadata decoder on arbitrary packets. The first byte selects what the rest is:
// bits 0-1 the packet kind (0 JPEG frame, 1 record block, 2 single record, 3 metadata-stream XML),
// bit 2 motion boxes available, bit 3 the 360 model's tampering key, bit 6 a topic text for the
// event-topic registration instead of a packet. The packet is copied to a buffer of exactly its size,
// so any read past the length the decoder was given is an address-sanitizer crash.
#include <curl/curl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CAxisModels.h"
#include "FuzzChecks.h"
#include "NCCallbacks.h"

namespace {

uint32_t NC_STDCALL IgnoreMetadata(uintptr_t, const char* text, uint32_t length, uint64_t, uint32_t, uint32_t,
                                   uintptr_t) {
    // Touch every byte handed over: a plate text must lie inside what the callback was told.
    volatile char sink = 0;
    for (uint32_t i = 0; i < length; ++i) sink = static_cast<char>(sink ^ text[i]);
    return 0;
}

class FuzzCamera : public CAxisGenericCamera {
public:
    FuzzCamera() : CAxisGenericCamera(1, "root", "pass", 9, "127.0.0.1") {
        SetMetaDataClbk(MakeClbkRecord(&IgnoreMetadata, nullptr, 0, 0));
        SetCapabilities(0, NC_CAP_MOTION_LEVEL | NC_CAP_MOTION_BOXES, 0);
        SetVideoChannel(1, 0);
        m_vmd3Topic = "tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_2";
        m_motionBoxesAvailable = 1;
        StartMetaDataOutput(10000, 10000);
        m_rotationMatrices[1] = {{0, -1, 1, 0}};
        // Alarms that the named rules drive, so that state changes run too.
        for (uint32_t key : {0u, 1u, 8u, 9u, 10u, 88u, 208u, 209u, 508u, 2030u, 2040u}) {
            UpdateAlarm(key, "fuzz", key < 8 || key >= 2000 ? 0 : 4, 0);
        }
        ParseEventInstances({"<tns1:Device aev:NiceName=\"Device\"><tnsaxis:Sensor><PIR wstop:topic=\"true\" "
                             "aev:NiceName=\"PIR\"><aev:MessageInstance aev:isProperty=\"true\"><aev:SourceInstance>"
                             "<aev:SimpleItemInstance Name=\"sensor\"><aev:Value>0</aev:Value><aev:Value>1</aev:Value>"
                             "</aev:SimpleItemInstance></aev:SourceInstance><aev:DataInstance><aev:SimpleItemInstance "
                             "Name=\"state\" Type=\"xsd:boolean\" isPropertyState=\"true\"/></aev:DataInstance>"
                             "</aev:MessageInstance></PIR></tnsaxis:Sensor></tns1:Device>"});
    }
    ~FuzzCamera() override { DeviceDisconnect(); }

    // The learnt tables only grow; a fresh device keeps a long run within memory limits.
    bool Grown() const { return m_eventIds.size() > 4096 || m_topicMap.size() > 4096; }

    void Select(uint8_t selector) {
        m_motionBoxesAvailable = (selector & 0x04) != 0 ? 1 : 0;
        m_is360 = (selector & 0x08) != 0 ? 1 : 0;
    }
};

FuzzCamera& Camera() {
    static const bool curl = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    static std::unique_ptr<FuzzCamera> camera;
    (void)curl;
    if (!camera || camera->Grown()) {
        camera.reset();
        camera = std::make_unique<FuzzCamera>();
    }
    return *camera;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    FuzzCamera& camera = Camera();
    const uint8_t selector = data[0];
    camera.Select(selector);
    if ((selector & 0x40) != 0) {
        camera.ParseEventInstances({std::string(reinterpret_cast<const char*>(data + 1), size - 1)});
        return 0;
    }
    const size_t length = size - 1;
    const std::unique_ptr<uint8_t[]> packet = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
    if (length != 0) std::memcpy(packet.get(), data + 1, length);
    const int32_t answer = camera.HandleMetadataPacket(length == 0 ? nullptr : packet.get(),
                                                       static_cast<uint32_t>(length), 0, 1, selector & 0x03);
    fuzzchecks::Check(answer == 0 || answer == 65535);
    return 0;
}
