// A device whose address resolves differently than before (its host name now names another machine):
// the next UpdateData rebuilds every stream entry with the new address and otherwise unchanged
// settings. No export changes the configured address, so the device classes are linked directly and a
// small subclass plays the name service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CAxisModels.h"
#include "CurlEnvironment.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginApi.h"
#include "NCTextUtil.h"
#include "RelocatableDevice.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

uint32_t NC_STDCALL IgnoreMetadata(uintptr_t, const char*, uint32_t, uint64_t, uint32_t, uint32_t, uintptr_t) {
    return 0;
}

struct TestDevice {
    std::unique_ptr<CNetworkCamera, QuitDevice> object;
    std::function<void(const char*)> relocate;
    NCDeviceHandle Handle() const { return reinterpret_cast<NCDeviceHandle>(object.get()); }
};

template <typename Model>
TestDevice Make() {
    auto* device = new Relocatable<Model>();
    return TestDevice{std::unique_ptr<CNetworkCamera, QuitDevice>(device),
                      [device](const char* address) { device->Relocate(address); }};
}

class AddressChange : public ::testing::Test {
protected:
    void SetUp() override {
        SetProtInt(m_modules.HostContext(), &nchost::FakeProtocolModule::GetTable,
                   &nchost::FakeProtocolModule::ReleaseTable);
    }
    void TearDown() override {
        m_devices.clear();
        EXPECT_THAT(m_modules.Faults(), IsEmpty());
        EXPECT_EQ(m_modules.LiveCount(), 0u);
        SetProtInt(nullptr, nullptr, nullptr);
    }

    NCDeviceHandle Keep(TestDevice device) {
        m_devices.push_back(std::move(device));
        return m_devices.back().Handle();
    }

    // Instances created by one call, in creation order.
    std::vector<nchost::FakeInstanceInfo> CreatedBy(const std::function<void()>& call) {
        const size_t before = m_modules.Instances().size();
        call();
        const std::vector<nchost::FakeInstanceInfo> all = m_modules.Instances();
        return std::vector<nchost::FakeInstanceInfo>(all.begin() + static_cast<long>(std::min(before, all.size())),
                                                     all.end());
    }

    nchost::FakeProtocolModule m_modules;  // outlives the devices: declared first, destroyed last
    std::vector<TestDevice> m_devices;
};

struct Model {
    const char* name;
    TestDevice (*make)();
};
// The generic camera and the three models built on the dome.
const Model kModels[] = {
    {"Camera", &Make<CAxisGenericCamera>},
    {"Dome", &Make<CAxisDomeCamera>},
    {"Encoders", &Make<CAxisEncodersCamera>},
    {"360", &Make<CAxis360Camera>},
};

TEST_F(AddressChange, EveryEntryIsRebuiltWithTheNewAddressAndItsOwnSettings) {
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.name);
        TestDevice made = model.make();
        CNetworkCamera* object = made.object.get();
        const std::function<void(const char*)> relocate = made.relocate;
        const NCDeviceHandle device = Keep(std::move(made));
        SetVideoChannel(1, 0, device);
        SetAudioChannel("0", 1, device);
        SetMetaDataClbk(&IgnoreMetadata, 1, 2, device);
        const struct {
            uint32_t codec;
            const char* transport;
            const char* resolution;
            uint32_t addInfo;
        } entries[] = {
            {NC_CODEC_H264, "RTSP", "640x480", 15},
            {NC_CODEC_STREAM_PROFILE, "RTSP/RTP over HTTP", "Camera Settings", 1},
            {NC_CODEC_JPEG, "Web based", "640x480", 0},
            {NC_CODEC_JPEG, "Motion Jpeg", "Camera Settings", 0},
        };
        for (uint32_t i = 0; i < 4; ++i) {
            SetCodec(entries[i].codec, i, device);
            SetProtocol(entries[i].transport, i, device);
            SetResolution(entries[i].resolution, i, device);
            SetAddInfo(entries[i].addInfo, i, device);
            SetVideoPort(8554 + i, i, device);
        }
        const std::vector<nchost::FakeInstanceInfo> before = CreatedBy([&] { EXPECT_EQ(UpdateData(device), 0); });
        ASSERT_EQ(before.size(), 4u);
        EXPECT_EQ(before[0].creation.words[1], 0x4A0u) << "both offers on the first RTSP entry";

        // The same name, the same address: nothing to rebuild.
        EXPECT_FALSE(object->ResolveHost());
        EXPECT_THAT(CreatedBy([&] { UpdateData(device); }), IsEmpty());

        relocate("127.0.0.2");
        ASSERT_TRUE(object->ResolveHost());
        const std::vector<nchost::FakeInstanceInfo> after = CreatedBy([&] { EXPECT_EQ(UpdateData(device), 0); });
        ASSERT_EQ(after.size(), 4u);
        for (uint32_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const nchost::FakeInstanceInfo& old = before[i];
            const nchost::FakeInstanceInfo& now = after[i];
            EXPECT_EQ(now.streamIndex, i);
            EXPECT_EQ(now.module, old.module);
            EXPECT_EQ(now.creation.streamAddress, ReplaceAll(old.creation.streamAddress, "127.0.0.1", "127.0.0.2"));
            EXPECT_EQ(now.creation.words[0], inet_addr("127.0.0.2"));
            for (size_t w = 1; w < now.creation.words.size(); ++w) {
                if (w == 4) continue;  // the address text's pointer
                EXPECT_EQ(now.creation.words[w], old.creation.words[w]) << "creation word " << w + 1;
            }
            EXPECT_TRUE(m_modules.Instance(old.handle)->destroyed);
        }
        EXPECT_NE(after[0].creation.streamAddress.find("rtsp://127.0.0.2/"), std::string::npos);

        // The change is used up by that pass.
        EXPECT_THAT(CreatedBy([&] { UpdateData(device); }), IsEmpty());
    }
}

TEST_F(AddressChange, MegaJpegEmptiesSlotZeroFirstAndRebuildsItWithTheSameTransport) {
    struct Case {
        const char* transport;
        std::string address;
        bool frameCallback;
    };
    const Case cases[] = {
        {"Web based", "/axis-cgi/jpg/image.cgi?camera=1&resolution=640x480", false},
        {"Motion Jpeg", "/mjpg/1/video.mjpg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        TestDevice made = Make<CAxisMegaJpegCamera>();
        const std::function<void(const char*)> relocate = made.relocate;
        const NCDeviceHandle device = Keep(std::move(made));
        SetVideoChannel(0, 0, device);
        SetCodec(NC_CODEC_JPEG, 0, device);
        SetProtocol(c.transport, 0, device);
        SetResolution("640x480", 0, device);
        const std::vector<nchost::FakeInstanceInfo> first = CreatedBy([&] { EXPECT_EQ(UpdateData(device), 0); });
        ASSERT_EQ(first.size(), 1u);

        // The Connect that resolves the new address runs the set-up before it starts the stream.
        relocate("127.0.0.2");
        m_modules.ClearCalls();
        const std::vector<nchost::FakeInstanceInfo> second = CreatedBy([&] { EXPECT_EQ(Connect(device, 0), 0); });
        ASSERT_EQ(second.size(), 1u);
        const nchost::FakeInstanceInfo& now = second[0];
        EXPECT_EQ(now.module, "Web based");
        EXPECT_EQ(now.streamIndex, 0u);
        EXPECT_EQ(now.creation.streamAddress, c.address);
        EXPECT_EQ(now.creation.words[0], inet_addr("127.0.0.2"));
        EXPECT_EQ(now.creation.words[1], 0u);
        EXPECT_EQ(now.frameCallback != nullptr, c.frameCallback);
        EXPECT_TRUE(m_modules.Instance(now.handle)->running);

        // Unlike the other models, slot 0 is emptied before its successor is made; the old instance is
        // destroyed once the Connect has released the device mutex, before it returns.
        std::vector<int> order;
        for (const nchost::FakeEntryCall& call : m_modules.Calls()) {
            if (call.entry == nchost::kEntryDestroy && call.handle == first[0].handle) order.push_back(11);
            if (call.entry == nchost::kEntryCreate && call.handle == now.handle) order.push_back(0);
        }
        EXPECT_THAT(order, ElementsAre(0, 11));
    }
}

// The dome's PTZ client takes the device's current address (and scheme) at every Connect, before the
// probe: after a Connect that resolved a new address, the next one points the PTZ requests there. The
// main client keeps the address of creation. No device listens, so each probe fails at once.
TEST_F(AddressChange, PtzClientTakesTheCurrentAddressAtTheNextConnect) {
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.name);
        TestDevice made = model.make();
        auto* dome = dynamic_cast<CAxisDomeCamera*>(made.object.get());
        if (dome == nullptr) continue;  // the generic camera has no PTZ client
        const std::function<void(const char*)> relocate = made.relocate;
        const NCDeviceHandle device = Keep(std::move(made));
        ASSERT_NE(dome->PtzClient(), nullptr);
        EXPECT_EQ(dome->PtzClient()->BuildUrl("/p"), "http://127.0.0.1:80/p");

        relocate("127.0.0.2");
        ASSERT_TRUE(dome->ResolveHost());
        EXPECT_EQ(dome->PtzClient()->BuildUrl("/p"), "http://127.0.0.1:80/p") << "only a Connect moves it";
        EXPECT_NE(Connect(device, 0), ENC_SUCCESSFUL);
        EXPECT_EQ(dome->PtzClient()->BuildUrl("/p"), "http://127.0.0.2:80/p");
        EXPECT_EQ(dome->MainClient()->BuildUrl("/p"), "http://127.0.0.1:80/p");

        ASSERT_EQ(SetSecureConn(device, 1, ""), ENC_SUCCESSFUL);
        EXPECT_NE(Connect(device, 0), ENC_SUCCESSFUL);
        EXPECT_EQ(dome->PtzClient()->BuildUrl("/p"), "https://127.0.0.2:80/p");
    }
}

}  // namespace
