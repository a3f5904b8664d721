// The six create exports through dlopen: each builds an independent device that keeps its identity and
// goes away with Quit; the ":oldAPI" suffix never reaches what the host reads back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "CDeviceSim.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginLibrary.h"
#include "RegistrationTestSupport.h"

namespace {

using regtest::kModels;

// Drives the plugin through its table of exported functions, the way a host does, and judges it by
// what those functions return or by the requests a simulated device logs. SetUp loads the library
// and registers it before a test creates a device. Each test gets its handles from a create
// export, passes them back through Api(), and ends them with Quit while the fixture still holds
// the library. Tests that need host modules or a device to talk to set these up before creating
// the handle.
class Models : public ::testing::Test {
protected:
    void SetUp() override {
        m_plugin = std::make_unique<nchost::PluginLibrary>(NC_PLUGIN_PATH);
        uint8_t a = 0, b = 0;
        Api().registerPlugin(&a, &b);
    }
    // The reference belongs to m_plugin and is good for as long as the fixture holds it.
    const nchost::PluginExports& Api() const { return m_plugin->Api(); }
    std::unique_ptr<nchost::PluginLibrary> m_plugin;
};

TEST_F(Models, EachCreateExportBuildsAnIndependentDeviceThatQuits) {
    for (const auto& row : kModels) {
        SCOPED_TRACE(row.name);
        const auto create = regtest::Create(Api(), row.index);
        ASSERT_NE(create, nullptr);
        // The id varies with the model, 7 for index 0 up to 12 for index 5, so a create export
        // that ignored its id argument would be noticed below.
        NCDeviceHandle first = create(7 + row.index, "viewer", "s3cret", 8080, "127.0.0.1");
        NCDeviceHandle second = create(7 + row.index, "viewer", "s3cret", 8080, "127.0.0.1");
        // Fatal, since the getters below would otherwise be called with a null handle.
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second) << "the same address still gives two devices";

        EXPECT_EQ(Api().GetId(first), static_cast<uint32_t>(7 + row.index));
        EXPECT_STREQ(Api().GetUser(first), "viewer");
        EXPECT_STREQ(Api().GetPwd(first), "s3cret");
        EXPECT_EQ(Api().GetSigPort(first), 8080u);
        EXPECT_STREQ(Api().GetIPAddr(first), "127.0.0.1");

        // The second device is ended first, so that the read that follows would expose state
        // shared between two devices with the same address and credentials.
        Api().Quit(second);
        // The first device is untouched by the other's end.
        EXPECT_STREQ(Api().GetUser(first), "viewer");
        Api().Quit(first);
    }
}

TEST_F(Models, OldApiSuffixIsCutFromTheStoredUserName) {
    // A user name as passed to the create export and as GetUser must return it.
    struct Case {
        const char* configured;
        const char* stored;
    };
    const Case cases[] = {
        {"root:oldAPI", "root"},
        {"root", "root"},
        {"operator:oldAPI:x", "operator"},  // cut at the marker, whatever follows
        {":oldAPI", ""},
        {"root:oldapi", "root:oldapi"},     // the marker is case-sensitive
        {"", ""},
    };
    for (const auto& row : kModels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row.name) + " / " + c.configured);
            // A new device for each case, because the user name is passed in at creation.
            NCDeviceHandle device = regtest::Create(Api(), row.index)(1, c.configured, "pw", 80, "127.0.0.1");
            ASSERT_NE(device, nullptr);
            EXPECT_STREQ(Api().GetUser(device), c.stored);
            // The cut applies to the user name alone; the password must come back as given.
            EXPECT_STREQ(Api().GetPwd(device), "pw");
            Api().Quit(device);
        }
    }
}

TEST_F(Models, NullCredentialsAndAddressStillBuildADevice) {
    for (const auto& row : kModels) {
        SCOPED_TRACE(row.name);
        NCDeviceHandle device = regtest::Create(Api(), row.index)(2, nullptr, nullptr, 0, nullptr);
        ASSERT_NE(device, nullptr);
        // EXPECT_STREQ tells null from "", so a null user name has to be read back as an empty
        // string and not as null.
        EXPECT_STREQ(Api().GetUser(device), "");
        Api().Quit(device);
    }
}

// The speaker has no stream instances: with every stream set, UpdateData answers 0 and asks the host's
// modules for nothing.
TEST_F(Models, SpeakerUpdateDataBuildsNoStream) {
    nchost::FakeProtocolModule modules;
    // Installed before the device exists, so that a request for a module during creation or
    // UpdateData would be recorded.
    modules.Install(Api());
    NCDeviceHandle speaker = Api().createDevice_5(1, "root", "pass", 80, "127.0.0.1");
    ASSERT_NE(speaker, nullptr);
    // All four streams get a codec, a protocol and a resolution, so the empty instance list below
    // cannot be put down to missing settings.
    for (uint32_t index = 0; index < 4; ++index) {
        Api().SetCodec(NC_CODEC_H264, index, speaker);
        Api().SetProtocol("RTSP", index, speaker);
        Api().SetResolution("640x480", index, speaker);
    }
    EXPECT_EQ(Api().UpdateData(speaker), 0);
    // The second call shows that a repeated update does not build a stream late either.
    EXPECT_EQ(Api().UpdateData(speaker), 0);
    EXPECT_TRUE(modules.Instances().empty());
    EXPECT_EQ(modules.Count(0), 0u);
    Api().Quit(speaker);
}

// A probing Connect of a user configured with ":oldAPI" authenticates as the name before it.
TEST_F(Models, OldApiUserConnectsWithTheShortenedName) {
    devicesim::SimOptions options;
    options.user = "root";
    options.password = "pass";
    options.auth = devicesim::AuthMode::Basic;  // the name travels in every authorised request
    devicesim::CDeviceSim sim(options);
    ASSERT_TRUE(sim.Start());
    nchost::FakeProtocolModule modules;
    modules.Install(Api());
    for (int index : {0, 1, 3, 4}) {  // the models that probe
        SCOPED_TRACE(kModels[index].name);
        // The simulated device serves all four models; clearing the log ties the requests read
        // below to this device.
        sim.ClearLog();
        NCDeviceHandle device = regtest::Create(Api(), index)(1, "root:oldAPI", "pass", sim.Port(), "127.0.0.1");
        ASSERT_NE(device, nullptr);
        Api().SetVideoChannel(0, 0, device);
        // The result is not looked at: the test is about the credentials in the logged requests,
        // not about a stream starting.
        Api().Connect(device, 0);
        // Counts the requests that carried credentials. Without the final check on it, the loop
        // would also pass if no request had been authorised at all.
        size_t authenticated = 0;
        for (const devicesim::SimRequest& request : sim.Requests()) {
            const std::string authorization = request.Header("Authorization");
            // A request without the header says nothing about the user name and is passed over,
            // whatever its status.
            if (authorization.empty()) continue;
            ++authenticated;
            // Compares the complete header. Basic encodes name and password together, so a name
            // that still held the suffix would give a different text.
            EXPECT_EQ(authorization, "Basic cm9vdDpwYXNz") << request.target << ": root:pass";
            EXPECT_NE(request.status, 401) << request.target;
        }
        EXPECT_GT(authenticated, 0u);
        Api().Quit(device);
    }
}

// No Axis model brings its own decoder or analytics: the factory exports answer null and the engine's
// text exports answer "Not Implemented" until the host attaches an engine.
TEST_F(Models, NoModelHasFactoriesOrAnEngineOfItsOwn) {
    using BoxFn = void* (*)(NCDeviceHandle);
    using DeleteFn = void (*)(void*);
    using TextFn = int32_t (*)(const char*, char*, uint32_t, NCDeviceHandle);
    // The casts give the table entries the signatures used in this test; they must agree with the
    // plugin's exports, as the compiler cannot check a reinterpret_cast.
    const auto decoderFactory = reinterpret_cast<BoxFn>(Api().CreateDecoderFactory);
    const auto analyticsFactory = reinterpret_cast<BoxFn>(Api().CreateAnalyticsFactory);
    const auto deleteFactory = reinterpret_cast<DeleteFn>(Api().DeleteFactory);
    const auto sendJson = reinterpret_cast<TextFn>(Api().SendJSON_Kolvane);
    // Checks all four before the first call, since calling an absent export would mean calling
    // through null.
    ASSERT_TRUE(decoderFactory && analyticsFactory && deleteFactory && sendJson);
    // Null is what the factory exports return here, so a host may pass it straight on; deleting it
    // must do nothing harmful.
    deleteFactory(nullptr);
    for (const auto& row : kModels) {
        SCOPED_TRACE(row.name);
        NCDeviceHandle device = regtest::Create(Api(), row.index)(1, "root", "pass", 80, "127.0.0.1");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(decoderFactory(device), nullptr);
        EXPECT_EQ(analyticsFactory(device), nullptr);
        char out[12];
        // Fills the buffer with a known letter so that bytes the export leaves alone can be
        // recognised.
        std::memset(out, 'X', sizeof out);
        // The buffer holds 12 bytes but the call is told 8. "Not Implemented" must therefore be
        // cut to seven characters plus the terminator, "Not Imp", and out[8], the first byte past
        // the stated size, must still be 'X'.
        EXPECT_EQ(sendJson("{}", out, 8, device), 2);
        EXPECT_STREQ(out, "Not Imp");
        EXPECT_EQ(out[8], 'X');
        Api().Quit(device);
    }
}

// Every optional export that a model does not provide answers 2 ("Not Implemented") on that model, and
// only there: a model that lost one of its operations would answer 2 where it should act. The device
// behind the address refuses every connection, so the operations a model does provide fail otherwise.
TEST_F(Models, ExportsAModelLacksAnswerNotImplemented) {
    using Call = std::function<int32_t(const nchost::PluginExports&, NCDeviceHandle)>;
    // One export with a call that supplies its arguments, and the set of models on which it has to
    // answer "Not Implemented".
    struct Row {
        const char* name;
        Call call;
        uint32_t lacking;  // bit n: the model of createDevice_n lacks the operation
    };
    // Bits 0 to 5, one for each of the six models.
    constexpr uint32_t kAll = 0x3F;
    // Bits 0, 2 and 5 make 0x25. The clear bits 1, 3 and 4 are Dome, Encoders and 360, which do
    // provide these operations.
    constexpr uint32_t kNoPtz = 1u << 0 | 1u << 2 | 1u << 5;  // Camera, Mega Jpeg, Speaker
    // Static so that the lambdas can name it without capturing it.
    static uint32_t format[4] = {};
    // Rows run in this order on the same device. The numbers mostly just fill the signatures, as
    // only the answer code is examined. A mask of 0 means that every model provides the operation.
    // A new export that some models lack needs a row with their bits set.
    const Row rows[] = {
        {"PtzTour", [](const auto& a, NCDeviceHandle d) { return a.PtzTour(1, 2, 3, d); }, kAll},
        {"SetWiperState", [](const auto& a, NCDeviceHandle d) { return a.SetWiperState(1, d); }, kAll},
        {"SetWashDome", [](const auto& a, NCDeviceHandle d) { return a.SetWashDome(1, d); }, kAll},
        {"SendOSDCommand", [](const auto& a, NCDeviceHandle d) { return a.SendOSDCommand(1, d); }, kAll},
        {"SetThermalDome", [](const auto& a, NCDeviceHandle d) { return a.SetThermalDome(1, d); }, kAll},
        {"ScrollThermalDome", [](const auto& a, NCDeviceHandle d) { return a.ScrollThermalDome(d); }, kAll},
        {"SendAudioLocal", [](const auto& a, NCDeviceHandle d) { return a.SendAudioLocal(1, 2, 3, 4, 5, 6, 7, d); },
         kAll},
        {"SendVideo",
         [](const auto& a, NCDeviceHandle d) { return a.SendVideo(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, d); },
         kAll},
        {"SendText", [](const auto& a, NCDeviceHandle d) { return a.SendText(1, 2, 3, d); }, kAll},
        {"GetConfigInfo", [](const auto& a, NCDeviceHandle d) { return a.GetConfigInfo(1, 2, 3, d); }, kAll},
        {"GetConfiguration", [](const auto& a, NCDeviceHandle d) { return a.GetConfiguration(1, 2, 3, 4, 5, 6, d); },
         kAll},
        {"SendConfiguration", [](const auto& a, NCDeviceHandle d) { return a.SendConfiguration(1, 2, d); }, kAll},
        {"SET_DeviceBlob", [](const auto& a, NCDeviceHandle d) { return a.SET_DeviceBlob(1, 2, d); }, kAll},
        {"SET_ChannelBlob", [](const auto& a, NCDeviceHandle d) { return a.SET_ChannelBlob(1, 2, d); }, kAll},
        {"SET_EncoderBlob", [](const auto& a, NCDeviceHandle d) { return a.SET_EncoderBlob(1, 2, 3, d); }, kAll},
        {"SET_ProtocolBlob", [](const auto& a, NCDeviceHandle d) { return a.SET_ProtocolBlob(1, 2, 3, d); }, kAll},
        {"ChangeDevicePwd", [](const auto& a, NCDeviceHandle d) { return a.ChangeDevicePwd(1, d); }, kAll},
        {"StartImport", [](const auto& a, NCDeviceHandle d) { return a.StartImport(1, 0, 100, 200, 10, 0, d); }, kAll},
        {"SetImportBandwidth", [](const auto& a, NCDeviceHandle d) { return a.SetImportBandwidth(1, 10, d); }, kAll},
        {"AbortImport", [](const auto& a, NCDeviceHandle d) { return a.AbortImport(1, d); }, kAll},
        {"ImportCamRemoteRecording", [](const auto& a, NCDeviceHandle d) { return a.ImportCamRemoteRecording(1, 2, d); },
         kAll},
        {"SavePreset", [](const auto& a, NCDeviceHandle d) { return a.SavePreset(1, d); }, kNoPtz},
        {"GoToPreset", [](const auto& a, NCDeviceHandle d) { return a.GoToPreset(1, d); }, kNoPtz},
        {"SetDomeAuxState", [](const auto& a, NCDeviceHandle d) { return a.SetDomeAuxState(1, 1, d); }, kNoPtz},
        {"TalkTurnOnOff", [](const auto& a, NCDeviceHandle d) { return a.TalkTurnOnOff(0, 1, format, d); }, 0},
        {"SetAuxValue", [](const auto& a, NCDeviceHandle d) { return a.SetAuxValue(1, 1, d); }, 0},
        {"FirmwareUpgrade abort", [](const auto& a, NCDeviceHandle d) { return a.FirmwareUpgrade(nullptr, 0, 0, 1, 0, d); },
         0},
    };
    for (const auto& model : kModels) {
        SCOPED_TRACE(model.name);
        NCDeviceHandle device = regtest::Create(Api(), model.index)(1, "root", "pass", 9, "127.0.0.1");
        ASSERT_NE(device, nullptr);
        Api().SetVideoChannel(0, 0, device);
        for (const Row& row : rows) {
            // The shift binds tighter than the &, so this picks the model's bit. For kNoPtz, 0x25,
            // model 2 gives 0x25 >> 2 = 9, whose lowest bit is 1: lacking. Model 1 gives 0x12,
            // lowest bit 0: provided.
            const bool lacks = (row.lacking >> model.index & 1u) != 0;
            const int32_t answer = row.call(Api(), device);
            if (lacks) {
                // Not fatal, so one wrong answer does not hide the remaining rows; the row name
                // tells which export it was.
                EXPECT_EQ(answer, ENC_NOT_IMPLEMENTED) << row.name;
            } else {
                // Any other answer passes, success or failure: this shows that the operation
                // exists on the model, not that it worked.
                EXPECT_NE(answer, ENC_NOT_IMPLEMENTED) << row.name;
            }
        }
        Api().Quit(device);
    }
}

}  // namespace
