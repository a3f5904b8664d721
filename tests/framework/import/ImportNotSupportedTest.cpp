// Devices whose model does not offer import answer 2 to every import request and never report.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ImportFixture.h"
#include "TestModelExports.h"

namespace importtest {
namespace {

// Every import request of one device; returns the answers in order.
std::vector<int32_t> AskEverything(const nchost::PluginExports& api, NCDeviceHandle device) {
    const uint64_t to = kNow;
    return {
        api.StartImport(1, 0, to - 10 * kSecond, to, 100, 0, device),
        api.SetImportBandwidth(1, 100, device),
        api.SetImportBandwidth(1, 0, device),
        api.AbortImport(1, device),
        api.ImportCamRemoteRecording(0, 5, device),
    };
}

const std::vector<int32_t> kAllNotImplemented(5, ENC_NOT_IMPLEMENTED);

TEST(ImportNotSupported, TheTestModelAnswersNotImplemented) {
    static nchost::PluginLibrary library(NC_TESTMODEL_PATH);
    auto create = reinterpret_cast<TestModel_Create_Fn>(library.Symbol("TestModel_Create"));
    ASSERT_NE(create, nullptr);
    NCDeviceHandle device = create(1, "root", "pass", 80, "127.0.0.1");
    StatusRecorder recorder;
    library.Api().SetImportClbk(0, 0, 0, &StatusRecorder::Clbk, StatusRecorder::kFirstContext,
                                reinterpret_cast<uintptr_t>(&recorder), device);
    EXPECT_EQ(AskEverything(library.Api(), device), kAllNotImplemented);
    library.Api().Quit(device);
    EXPECT_TRUE(recorder.Statuses().empty());
}

#ifdef NC_PLUGIN_PATH
TEST(ImportNotSupported, EveryAxisModelAnswersNotImplemented) {
    nchost::PluginLibrary library(NC_PLUGIN_PATH);
    const nchost::PluginExports& api = library.Api();
    uint8_t a = 0, b = 0;
    api.registerPlugin(&a, &b);
    using Create = NCDeviceHandle (*)(uint32_t, const char*, const char*, uint32_t, const char*);
    const Create creates[6] = {api.createDevice_0, api.createDevice_1, api.createDevice_2,
                               api.createDevice_3, api.createDevice_4, api.createDevice_5};
    for (int model = 0; model < 6; ++model) {
        SCOPED_TRACE(model);
        ASSERT_NE(creates[model], nullptr);
        NCDeviceHandle device = creates[model](1, "root", "pass", 80, "127.0.0.1");
        ASSERT_NE(device, nullptr);
        StatusRecorder recorder;
        api.SetImportClbk(0, 0, 0, &StatusRecorder::Clbk, StatusRecorder::kFirstContext,
                          reinterpret_cast<uintptr_t>(&recorder), device);
        EXPECT_EQ(AskEverything(api, device), kAllNotImplemented);
        api.Quit(device);
        EXPECT_TRUE(recorder.Statuses().empty());
    }
}
#endif

}  // namespace
}  // namespace importtest
