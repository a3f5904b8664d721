// Unlocked getters and setters on one host thread while a locked export runs on another: what the
// locked export writes (the resolved address) or reads (the own-resolution flag behind the stream
// addresses) is shared without a data race, and the values read are always whole. The sanitizer
// builds show a race; the plain build checks the values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CAxisModels.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginApi.h"
#include "RelocatableDevice.h"
#include "RepeatOnThread.h"

namespace {

using ::testing::IsEmpty;

NCDeviceHandle Handle(CNetworkCamera* device) { return reinterpret_cast<NCDeviceHandle>(device); }

constexpr auto kRun = std::chrono::milliseconds(300);

class ConcurrentSettings : public ::testing::Test {
protected:
    void SetUp() override {
        SetProtInt(m_modules.HostContext(), &nchost::FakeProtocolModule::GetTable,
                   &nchost::FakeProtocolModule::ReleaseTable);
        m_modules.SetRecording(false);
    }
    void TearDown() override {
        EXPECT_THAT(m_modules.Faults(), IsEmpty());
        EXPECT_EQ(m_modules.LiveCount(), 0u);
        SetProtInt(nullptr, nullptr, nullptr);
    }

    nchost::FakeProtocolModule m_modules;  // outlives the devices
};

TEST_F(ConcurrentSettings, AddressGettersReadWholeValuesWhileConnectResolvesAgain) {
    // The Mega Jpeg camera's Connect is the framework's own: it resolves the name and rebuilds.
    auto* raw = new Relocatable<CAxisMegaJpegCamera>();
    std::unique_ptr<CNetworkCamera, QuitDevice> owner(raw);
    const NCDeviceHandle device = Handle(raw);
    SetCodec(NC_CODEC_JPEG, 0, device);
    SetProtocol("Web based", 0, device);
    const uint32_t one = inet_addr("127.0.0.1");
    const uint32_t two = inet_addr("127.0.0.2");

    std::atomic<uint64_t> torn{0};
    RepeatOnThread reader([&] {
        const uint32_t word = GetIP(device);
        if (word != one && word != two) ++torn;
        // The text itself may be rewritten by the next resolution, so only the pointer is taken here.
        if (GetIPAddr(device) == nullptr) ++torn;
    });
    const auto end = std::chrono::steady_clock::now() + kRun;
    int connects = 0;
    while (std::chrono::steady_clock::now() < end || reader.Rounds() < 10) {
        raw->Relocate(connects % 2 == 0 ? "127.0.0.2" : "127.0.0.1");
        EXPECT_EQ(Connect(device, 0), 0);
        EXPECT_EQ(Disconnect(device, 0), 0);
        ++connects;
    }
    reader.Stop();
    EXPECT_EQ(torn.load(), 0u);
    // Read after the overlap: the last resolution, as text and as word.
    const bool lastWasTwo = connects % 2 == 1;
    EXPECT_EQ(GetIP(device), lastWasTwo ? two : one);
    EXPECT_STREQ(GetIPAddr(device), lastWasTwo ? "127.0.0.2" : "127.0.0.1");
}

TEST_F(ConcurrentSettings, ResolutionSetterRunsAlongsideTheStreamAddressesOfUpdateData) {
    struct Case {
        const char* name;
        uint32_t codec;
        const char* transport;
    };
    // The two addresses that leave the resolution to the camera when the host asks for that.
    const Case cases[] = {
        {"H.264 over RTSP", NC_CODEC_H264, "RTSP"},
        {"JPEG pictures", NC_CODEC_JPEG, "Web based"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* raw = new Relocatable<CAxisGenericCamera>();
        std::unique_ptr<CNetworkCamera, QuitDevice> owner(raw);
        const NCDeviceHandle device = Handle(raw);
        SetCodec(c.codec, 0, device);
        SetProtocol(c.transport, 0, device);

        int sets = 0;
        RepeatOnThread updater([&] { EXPECT_EQ(UpdateData(device), 0); });
        const auto end = std::chrono::steady_clock::now() + kRun;
        while (std::chrono::steady_clock::now() < end || updater.Rounds() < 10) {
            EXPECT_EQ(SetResolution(sets % 2 == 0 ? "640x480" : "Camera Settings", 0, device), 0);
            ++sets;
        }
        updater.Stop();

        // Settled: the next change reaches the address as asked.
        EXPECT_EQ(SetResolution("800x600", 0, device), 0);
        m_modules.SetRecording(true);
        EXPECT_EQ(UpdateData(device), 0);
        const std::vector<nchost::FakeInstanceInfo> instances = m_modules.Instances();
        ASSERT_FALSE(instances.empty());
        EXPECT_NE(instances.back().creation.streamAddress.find("resolution=800x600"), std::string::npos)
            << instances.back().creation.streamAddress;
        m_modules.SetRecording(false);
    }
}

TEST_F(ConcurrentSettings, TwoHostThreadsRegisterEveryCallbackAtOnce) {
    auto* raw = new Relocatable<CAxisGenericCamera>();
    std::unique_ptr<CNetworkCamera, QuitDevice> owner(raw);
    const NCDeviceHandle device = Handle(raw);
    // Each thread registers null functions with contexts of its own; nothing is ever called.
    auto registerAll = [device](uintptr_t first) {
        SetVideoClbk(nullptr, first, first + 1, device);
        SetAudioClbk(nullptr, first, first + 1, device);
        SetMetaDataClbk(nullptr, first, first + 1, device);
        SetAlarmClbk(nullptr, nullptr, first, first + 1, device);
        SetAuxClbk(nullptr, nullptr, first, first + 1, device);
        SetDomeDataClbk(nullptr, first, first + 1, device);
        SetConfigChangedClbk(nullptr, first, first + 1, device);
        SetFwUploadClbk(nullptr, first, first + 1, device);
        SetDisconnectClbk(nullptr, first, first + 1, device);
        SetErrorLogClbk(nullptr, reinterpret_cast<void*>(first), device);
        SetImportClbk(0, 0, 0, nullptr, first, first + 1, device);
    };
    RepeatOnThread other([&] { registerAll(20); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < end || other.Rounds() < 10) registerAll(10);
    other.Stop();
    EXPECT_GE(other.Rounds(), 10u);
}

TEST_F(ConcurrentSettings, SetterLandingWhileUpdateDataBuildsReachesTheNextUpdateData) {
    // The fake module's create runs inside UpdateData on the same thread: a setter called from it lands
    // after the entry was read and before the pass ends, as a second host thread's setter can.
    struct Case {
        const char* name;
        std::function<CNetworkCamera*()> make;
        uint32_t codec;
        const char* transport;
        std::function<void(NCDeviceHandle)> during;  // lands while stream 0 is created
        const char* has;                              // in the rebuilt stream 0's address
        const char* lacks;                            // not in it; null: nothing checked
        uint32_t videoPort;                           // the rebuilt one's creation word; 0: not checked
    };
    auto generic = [] { return new Relocatable<CAxisGenericCamera>(); };
    auto dome = [] { return new Relocatable<CAxisDomeCamera>(); };
    auto encoders = [] { return new Relocatable<CAxisEncodersCamera>(); };
    auto camera360 = [] { return new Relocatable<CAxis360Camera>(); };
    auto megaJpeg = [] { return new Relocatable<CAxisMegaJpegCamera>(); };
    const Case cases[] = {
        {"width", generic, NC_CODEC_H264, "RTSP", [](NCDeviceHandle d) { SetResolution("800x600", 0, d); },
         "resolution=800x600", nullptr, 0},
        {"width on the dome", dome, NC_CODEC_H264, "RTSP",
         [](NCDeviceHandle d) { SetResolution("800x600", 0, d); }, "resolution=800x600", nullptr, 0},
        {"width on the encoders", encoders, NC_CODEC_H264, "RTSP",
         [](NCDeviceHandle d) { SetResolution("800x600", 0, d); }, "resolution=800x600", nullptr, 0},
        {"own resolution", generic, NC_CODEC_H264, "RTSP",
         [](NCDeviceHandle d) { SetResolution("Camera Settings", 0, d); }, "videocodec=h264&audio=", "resolution=", 0},
        {"own resolution of JPEG pictures", generic, NC_CODEC_JPEG, "Web based",
         [](NCDeviceHandle d) { SetResolution("Camera Settings", 0, d); }, "image.cgi?camera=1", "resolution=", 0},
        {"frame rate", generic, NC_CODEC_H264, "RTSP", [](NCDeviceHandle d) { SetAddInfo(25, 0, d); }, "&fps=25",
         nullptr, 0},
        {"video port", generic, NC_CODEC_H264, "RTSP", [](NCDeviceHandle d) { SetVideoPort(5004, 0, d); },
         "resolution=640x480", nullptr, 5004},
        {"audio channel", generic, NC_CODEC_H264, "RTSP", [](NCDeviceHandle d) { SetAudioChannel("0", 1, d); },
         "&audio=1", nullptr, 0},
        {"video channel of the encoders", encoders, NC_CODEC_H264, "RTSP",
         [](NCDeviceHandle d) { SetVideoChannel(1, 0, d); }, "&camera=2", nullptr, 0},
        {"video channel of the 360 camera", camera360, NC_CODEC_H264, "RTSP",
         [](NCDeviceHandle d) { SetVideoChannel(1, 0, d); }, "&camera=2", nullptr, 0},
        {"transport of the Mega Jpeg camera", megaJpeg, NC_CODEC_JPEG, "Web based",
         [](NCDeviceHandle d) { SetProtocol("Motion Jpeg", 0, d); }, "/mjpg/1/video.mjpg", nullptr, 0},
    };
    m_modules.SetRecording(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CNetworkCamera, QuitDevice> owner(c.make());
        const NCDeviceHandle device = Handle(owner.get());
        SetVideoChannel(0, 0, device);
        SetCodec(c.codec, 0, device);
        SetProtocol(c.transport, 0, device);
        SetResolution("640x480", 0, device);

        std::atomic<bool> fired{false};
        m_modules.SetCreateHook([&](uint32_t index) {
            if (index == 0 && !fired.exchange(true)) c.during(device);
        });
        EXPECT_EQ(UpdateData(device), 0);
        m_modules.SetCreateHook(nullptr);
        EXPECT_TRUE(fired.load());

        auto streamZero = [this] {
            std::vector<nchost::FakeInstanceInfo> zero;
            for (const auto& instance : m_modules.Instances()) {
                if (instance.streamIndex == 0) zero.push_back(instance);
            }
            return zero;
        };
        const size_t built = streamZero().size();
        EXPECT_EQ(UpdateData(device), 0);
        const std::vector<nchost::FakeInstanceInfo> after = streamZero();
        EXPECT_EQ(after.size(), built + 1) << "the setting that landed during the pass was never built";
        if (after.size() != built + 1) continue;
        const std::string address = after.back().creation.streamAddress;
        EXPECT_NE(address.find(c.has), std::string::npos) << address;
        if (c.lacks != nullptr) {
            EXPECT_EQ(address.find(c.lacks), std::string::npos) << address;
        }
        if (c.videoPort != 0) {
            EXPECT_EQ(after.back().creation.words[5], c.videoPort);
        }

        // Settled: the pass after that has nothing left to rebuild.
        EXPECT_EQ(UpdateData(device), 0);
        EXPECT_EQ(streamZero().size(), built + 1);
    }
}

}  // namespace
