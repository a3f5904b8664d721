// The device classes linked directly: which class each create export builds and what its constructor
// sets, the shared helpers, the credentials and TLS settings the HTTP clients carry to a real device
// (the simulated one), and the encoders' key-frame request.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "CAxisModels.h"
#include "CCharBuffer.h"
#include "CDeviceSim.h"
#include "CNCMotionThread.h"
#include "CTestCertificates.h"
#include "CurlEnvironment.h"
#include "NCCallbackRecorder.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginApi.h"

namespace {

// A device as the host holds it: made by its create export, ended by Quit.
struct QuitDevice {
    void operator()(CNetworkCamera* device) const { Quit(reinterpret_cast<NCDeviceHandle>(device)); }
};
using Device = std::unique_ptr<CNetworkCamera, QuitDevice>;

Device Create(int index, const char* user, const char* password, uint16_t port, const char* address = "127.0.0.1") {
    using CreateFn = NCDeviceHandle (*)(uint32_t, const char*, const char*, uint32_t, const char*);
    const CreateFn table[6] = {createDevice_0, createDevice_1, createDevice_2,
                               createDevice_3, createDevice_4, createDevice_5};
    return Device(reinterpret_cast<CNetworkCamera*>(table[index](1, user, password, port, address)));
}

template <typename T>
bool Is(CNetworkCamera* device) {
    return dynamic_cast<T*>(device) != nullptr;
}

TEST(DeviceClasses, CreateExportsBuildTheirModelClass) {
    struct Row {
        int index;
        bool generic, dome, encoders, is360, megaJpeg, speaker;
        bool monitorThread;
    };
    const Row rows[] = {
        {0, true, false, false, false, false, false, true},  // Camera
        {1, true, true, false, false, false, false, true},   // Dome
        {2, false, false, false, false, true, false, false}, // Mega Jpeg
        {3, true, true, true, false, false, false, true},    // Encoders
        {4, true, true, true, true, false, false, true},     // 360: an encoder in every other respect
        {5, true, false, false, false, false, true, false},  // Speaker
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        Device device = Create(row.index, "root", "pass", 80);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(Is<CAxisGenericCamera>(device.get()), row.generic);
        EXPECT_EQ(Is<CAxisDomeCamera>(device.get()), row.dome);
        EXPECT_EQ(Is<CAxisEncodersCamera>(device.get()), row.encoders);
        EXPECT_EQ(Is<CAxis360Camera>(device.get()), row.is360);
        EXPECT_EQ(Is<CAxisMegaJpegCamera>(device.get()), row.megaJpeg);
        EXPECT_EQ(Is<CAxisSpeaker>(device.get()), row.speaker);

        auto* axis = dynamic_cast<CAxisCamera*>(device.get());
        ASSERT_NE(axis, nullptr);
        EXPECT_EQ(axis->Is360(), row.is360);
        EXPECT_EQ(axis->MonitorThreadWanted(), row.monitorThread);
        // Start values the connect probe and stream set-up rely on.
        EXPECT_TRUE(axis->ProbePending());
        EXPECT_FALSE(axis->EventMode());
        EXPECT_FALSE(axis->OldApiUser());
        EXPECT_EQ(axis->ApiLevel(), 0xFFFFu);
        EXPECT_EQ(axis->DiscoveryCounter(), 6u);
        for (uint32_t i = 0; i < kNCStreamCount; ++i) EXPECT_TRUE(axis->OwnResolution(i));
        EXPECT_NE(axis->MainClient(), nullptr);
        EXPECT_NE(axis->SecondClient(), nullptr);
        EXPECT_NE(axis->MainClient(), axis->SecondClient());
        if (auto* dome = dynamic_cast<CAxisDomeCamera*>(device.get())) {
            EXPECT_NE(dome->PtzClient(), nullptr);
        }
    }
}

TEST(DeviceClasses, FirmwareAtLeast) {
    struct Row {
        const char* firmware;
        int major, minor;
        bool atLeast;
    };
    const Row rows[] = {
        {"5.50", 5, 50, true},   {"5.50.1", 5, 50, true}, {"5.51.7", 5, 50, true}, {"5.40", 5, 50, false},
        {"5.5", 5, 50, false},   {"6.10", 5, 50, true},   {"6.x", 5, 50, true},    {"5", 5, 50, false},
        {"5.x1", 5, 50, false},  {"", 5, 50, false},      {".", 5, 50, false},     {"5.", 5, 50, false},
        {"5..50", 5, 50, false}, {"x.60", 5, 50, false},  {" 6.0", 5, 50, false},  {"+6.0", 5, 50, true},
        {"-6.0", 5, 50, false},  {"5.50beta", 5, 50, false},
        {"9.80.2.2", 9, 50, true}, {"9.50", 9, 50, true}, {"9.40", 9, 50, false}, {"10.beta", 9, 50, true},
        {"4.99", 5, 50, false},
        // A major number beyond every integer type is still newer, not garbage.
        {"99999999999999999999999.0", 9, 50, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CAxisCamera::FirmwareAtLeast(row.firmware, row.major, row.minor), row.atLeast)
            << '"' << row.firmware << "\" against " << row.major << '.' << row.minor;
    }
}

TEST(DeviceClasses, MacFromSerial) {
    const std::pair<const char*, const char*> rows[] = {
        {"00408C1A2B3C", "00:40:8C:1A:2B:3C"},
        {"ABC", "AB:C"},
        {"AB", "AB"},
        {"A", "A"},
        {"", ""},
        {"ABCDE", "AB:CD:E"},
        {"00408C1A2B3C4D5E", "00:40:8C:1A:2B:3C"},  // at most 17 characters
        {"00:40:8c:1a:2b:3c", "00:40:8c:1a:2b:3c"},  // already a MAC text: unchanged
        {"AB:CDEFGHIJKLMNOP", "AB:CDEFGHIJKLMNOP"},
    };
    for (const auto& [serial, mac] : rows) EXPECT_EQ(CAxisCamera::MacFromSerial(serial), mac) << serial;
}

// ---- Against the simulated device ----

devicesim::SimOptions DigestDevice() {
    devicesim::SimOptions options;
    options.user = "root";
    options.password = "pass";
    options.auth = devicesim::AuthMode::Digest;
    return options;
}

int32_t StatusOf(CHttpClient* client, const std::string& path = "/axis-cgi/ping.cgi") {
    int32_t status = -1;
    client->Get(path, nullptr, &status);
    return status;
}

// Every client of the device carries the user name without ":oldAPI" to the device.
TEST(DeviceClasses, OldApiSuffixNeverReachesTheDevice) {
    devicesim::CDeviceSim sim(DigestDevice());
    ASSERT_TRUE(sim.Start());
    sim.SetRoute("GET", "/axis-cgi/ping.cgi", devicesim::MakeAnswer(200, "text/plain", "ok"));
    struct Row {
        const char* user;
        bool oldApi;
        int32_t status;
    };
    const Row rows[] = {
        {"root:oldAPI", true, 200},
        {"root", false, 200},
        {"root:oldapi", false, 401},  // not the marker: sent as configured, and refused
    };
    for (int index : {0, 1, 2, 3, 4, 5}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::to_string(index) + " " + row.user);
            Device device = Create(index, row.user, "pass", sim.Port());
            auto* axis = dynamic_cast<CAxisCamera*>(device.get());
            ASSERT_NE(axis, nullptr);
            EXPECT_EQ(axis->OldApiUser(), row.oldApi);
            EXPECT_EQ(StatusOf(axis->MainClient()), row.status);
            EXPECT_EQ(StatusOf(axis->SecondClient()), row.status);
            if (auto* dome = dynamic_cast<CAxisDomeCamera*>(device.get())) {
                EXPECT_EQ(StatusOf(dome->PtzClient()), row.status);
            }
        }
    }
}

class TlsSettings : public ::testing::Test {
protected:
    void SetUp() override {
        m_certs = std::make_unique<devicesim::CTestCertificates>(NC_BINARY_DIR);
        ASSERT_TRUE(m_certs->Make());
        devicesim::SimOptions options;
        options.certFile = m_certs->Device().cert;
        options.keyFile = m_certs->Device().key;
        m_sim = std::make_unique<devicesim::CDeviceSim>(options);
        ASSERT_TRUE(m_sim->Start());
        ASSERT_TRUE(m_sim->IsHttps());
        m_sim->SetRoute("GET", "/axis-cgi/ping.cgi", devicesim::MakeAnswer(200, "text/plain", "ok"));
    }
    // The clients ApplyHttpSettings serves: the main and second client, and the dome's PTZ client.
    static std::vector<CHttpClient*> Clients(CNetworkCamera* device) {
        auto* axis = dynamic_cast<CAxisCamera*>(device);
        std::vector<CHttpClient*> clients = {axis->MainClient(), axis->SecondClient()};
        if (auto* dome = dynamic_cast<CAxisDomeCamera*>(device)) clients.push_back(dome->PtzClient());
        return clients;
    }
    std::unique_ptr<devicesim::CTestCertificates> m_certs;
    std::unique_ptr<devicesim::CDeviceSim> m_sim;
};

TEST_F(TlsSettings, ApplyHttpSettingsGivesEveryClientTheCertificateFile) {
    for (int index : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(index);
        Device device = Create(index, "root", "pass", m_sim->Port());
        const std::vector<CHttpClient*> clients = Clients(device.get());
        EXPECT_EQ(clients.size(), (index == 1 || index == 3 || index == 4) ? 3u : 2u);

        // A file that does not vouch for the device: every client refuses it.
        device->SetSecureConnection(1, m_certs->SelfSigned().cert.c_str());
        device->ApplyHttpSettings();
        for (CHttpClient* client : clients) {
            EXPECT_EQ(StatusOf(client), 0);
            EXPECT_TRUE(client->VerificationFailed());
        }

        // The right file: verified, and the earlier failure record is gone before any request.
        device->SetSecureConnection(1, m_certs->CaFile().c_str());
        device->ApplyHttpSettings();
        for (CHttpClient* client : clients) {
            EXPECT_FALSE(client->VerificationFailed());
            EXPECT_EQ(StatusOf(client), 200);
            EXPECT_EQ(client->BuildUrl("/x").rfind("https://127.0.0.1:", 0), 0u);
        }

        // No file: HTTPS without verification, which the device's own certificate passes.
        device->SetSecureConnection(1, "");
        device->ApplyHttpSettings();
        for (CHttpClient* client : clients) EXPECT_EQ(StatusOf(client), 200);

        // HTTPS switched off: plain HTTP, which this device does not speak.
        device->SetSecureConnection(0, "");
        device->ApplyHttpSettings();
        for (CHttpClient* client : clients) {
            EXPECT_EQ(client->BuildUrl("/x").rfind("http://127.0.0.1:", 0), 0u);
            EXPECT_NE(StatusOf(client), 200);
        }
    }
}

// The host's error log reaches the clients that carry the driver's requests at UpdateData: the main and
// second client of every streaming model, and the PTZ client of the dome and of the two models built on
// it, whose UpdateData bodies are their own. An answer too long for the caller's buffer is a text every
// client writes, so each client is made to overflow once.
TEST(DeviceClasses, UpdateDataGivesEveryClientTheHostsErrorLog) {
    devicesim::CDeviceSim sim;
    ASSERT_TRUE(sim.Start());
    const std::string path = "/axis-cgi/param.cgi?action=list&group=root.Brand";
    sim.SetRoute("GET", path, devicesim::MakeAnswer(200, "text/plain", std::string(64, 'x')));
    const std::string overflow =
        "Http Client Buffer Overflow, URL: http://127.0.0.1:" + std::to_string(sim.Port()) + path;
    nchost::FakeProtocolModule modules;
    SetProtInt(modules.HostContext(), &nchost::FakeProtocolModule::GetTable, &nchost::FakeProtocolModule::ReleaseTable);

    struct Client {
        const char* name;
        CHttpClient* client;
    };
    // Texts the host received from one overflowing request on each client, in order.
    auto texts = [&](nchost::CallbackRecorder& recorder, const std::vector<Client>& clients) {
        std::vector<std::string> out;
        for (const Client& c : clients) {
            recorder.Clear();
            char buffer[8];
            uint32_t length = sizeof buffer;
            HttpClient::CCharBuffer sink(buffer, &length);
            EXPECT_FALSE(c.client->Get(path, &sink, nullptr)) << c.name;
            for (const nchost::RecordedCall& call : recorder.Calls(nchost::CallKind::ErrorLog)) {
                EXPECT_EQ(call.level, 100) << c.name;
                out.push_back(std::string(c.name) + ": " + call.text);
            }
        }
        return out;
    };

    for (int index : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(index);
        Device device = Create(index, "root", "pass", sim.Port());
        auto* axis = dynamic_cast<CAxisCamera*>(device.get());
        ASSERT_NE(axis, nullptr);
        std::vector<Client> clients = {{"main", axis->MainClient()}, {"second", axis->SecondClient()}};
        if (auto* dome = dynamic_cast<CAxisDomeCamera*>(device.get())) clients.push_back({"ptz", dome->PtzClient()});
        std::vector<std::string> expected;
        for (const Client& c : clients) expected.push_back(std::string(c.name) + ": " + overflow);

        nchost::CallbackRecorder recorder;
        device->SetErrorLogClbk(&nchost::CallbackRecorder::OnErrorLog, &recorder);
        EXPECT_EQ(texts(recorder, clients), std::vector<std::string>()) << "not before the next UpdateData";
        {
            boost::lock_guard<boost::mutex> lock(device->DeviceMutex());
            EXPECT_EQ(device->UpdateData(), 0);
        }
        EXPECT_EQ(texts(recorder, clients), expected);

        // A registration of the null function silences the clients, again from the next UpdateData.
        device->SetErrorLogClbk(nullptr, nullptr);
        {
            boost::lock_guard<boost::mutex> lock(device->DeviceMutex());
            EXPECT_EQ(device->UpdateData(), 0);
        }
        EXPECT_EQ(texts(recorder, clients), std::vector<std::string>());
    }
}

// Only the streaming camera models run a monitor thread, from their first started stream.
TEST(DeviceClasses, MonitorThreadRunsForStreamingModelsOnly) {
    devicesim::CDeviceSim sim;  // answers 404 to everything: the probe goes on without information
    ASSERT_TRUE(sim.Start());
    nchost::FakeProtocolModule modules;
    SetProtInt(modules.HostContext(), &nchost::FakeProtocolModule::GetTable, &nchost::FakeProtocolModule::ReleaseTable);
    const bool expected[6] = {true, true, false, true, true, false};
    for (int index = 0; index < 6; ++index) {
        SCOPED_TRACE(index);
        Device device = Create(index, "root", "pass", sim.Port());
        device->SetCodec(NC_CODEC_JPEG, 0);
        device->SetProtocol("Web based", 0);
        device->SetResolution("640x480", 0);
        device->SetVideoChannel(0, 0);
        {
            boost::lock_guard<boost::mutex> lock(device->DeviceMutex());
            device->UpdateData();
            device->Connect(0);
        }
        EXPECT_EQ(device->MonitorThread() != nullptr, expected[index]);
        device->SetToDisconnect(0);
        {
            boost::lock_guard<boost::mutex> lock(device->DeviceMutex());
            device->Disconnect(0);
        }
        EXPECT_EQ(device->MonitorThread(), nullptr);
    }
}

// The VMD3 motion topic follows the model and, on an encoder, the configured video channel.
TEST(DeviceClasses, UpdateDataNamesTheVmd3TopicOfTheModel) {
    nchost::FakeProtocolModule modules;
    SetProtInt(modules.HostContext(), &nchost::FakeProtocolModule::GetTable, &nchost::FakeProtocolModule::ReleaseTable);
    struct Row {
        int index;
        int videoChannel;  // -1: never set
        const char* topic;
    };
    const Row rows[] = {
        {0, 2, "tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_1"},
        {1, 2, "tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_1"},
        {3, 2, "tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_3"},
        {3, -1, "tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_65536"},
        {4, 3, "tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.index) + " channel " + std::to_string(row.videoChannel));
        Device device = Create(row.index, "root", "pass", 80);
        if (row.videoChannel >= 0) device->SetVideoChannel(static_cast<uint16_t>(row.videoChannel), 0);
        boost::lock_guard<boost::mutex> lock(device->DeviceMutex());
        EXPECT_EQ(device->UpdateData(), 0);
        EXPECT_EQ(dynamic_cast<CAxisCamera*>(device.get())->Vmd3Topic(), row.topic);
    }
}

// ---- The encoders' key-frame request ----

TEST(DeviceClasses, EncodersForceKeyFrameRestartsTheConfiguredChannel) {
    devicesim::CDeviceSim sim;
    ASSERT_TRUE(sim.Start());
    for (int index : {3, 4}) {
        SCOPED_TRACE(index);
        Device device = Create(index, "root", "pass", sim.Port());
        device->SetVideoChannel(2, 0);
        device->SetCodec(NC_CODEC_MPEG4, 1);
        device->SetCodec(NC_CODEC_JPEG, 2);
        device->SetCodec(NC_CODEC_H264, 3);
        sim.ClearLog();

        // Any answer of the device counts, even one without a route.
        EXPECT_EQ(device->ForceKeyFrame(1), ENC_SUCCESSFUL);
        ASSERT_EQ(sim.Requests().size(), 1u);
        EXPECT_EQ(sim.Requests()[0].target, "/axis-cgi/mpeg4/restart_stream.cgi?camera=3");

        // JPEG, and H.264 outside event mode, have no way to ask for a key frame; a bad index neither.
        EXPECT_EQ(device->ForceKeyFrame(2), ENC_NOT_CONNECTED);
        EXPECT_EQ(device->ForceKeyFrame(3), ENC_NOT_CONNECTED);
        EXPECT_EQ(device->ForceKeyFrame(4), ENC_NOT_CONNECTED);
        EXPECT_EQ(device->ForceKeyFrame(0xFFFFFFFFu), ENC_NOT_CONNECTED);
        EXPECT_EQ(sim.Requests().size(), 1u);
    }
    // A device that does not answer: the request fails.
    Device device = Create(3, "root", "pass", sim.Port());
    device->SetCodec(NC_CODEC_MPEG4, 0);
    sim.Stop();
    EXPECT_EQ(device->ForceKeyFrame(0), ENC_NOT_CONNECTED);
}

}  // namespace
