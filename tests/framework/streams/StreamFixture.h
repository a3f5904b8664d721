// A test-model device behind the exported interface, with the substitute host's protocol modules bound
// through SetProtInt and a callback recorder registered as the host's callbacks. TearDown quits the
// device and then checks what every stream test must leave behind: no fault seen by the modules and
// one table release per table get, per module name.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NCCallbackRecorder.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginLibrary.h"
#include "TestModelExports.h"

namespace streamtest {

inline const std::vector<std::string>& ModuleNames() {
    static const std::vector<std::string> names = {"RTSP", "RTSP GStreamer", "Web based"};
    return names;
}

inline nchost::PluginLibrary& Library() {
    static nchost::PluginLibrary library(NC_TESTMODEL_PATH);
    return library;
}

template <typename Fn>
Fn Hook(const char* name) {
    return reinterpret_cast<Fn>(Library().Symbol(name));
}

class StreamDevice : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = std::make_unique<nchost::FakeProtocolModule>();
        module_->Install(api());
        auto create = Hook<TestModel_Create_Fn>("TestModel_Create");
        ASSERT_NE(create, nullptr);
        device_ = create(42, "root", "secret", 80, "10.0.0.5");
        ASSERT_NE(device_, nullptr);
        recorder_.Register(api(), device_);
    }

    void TearDown() override {
        QuitDevice();
        module_->StopThreads();
        EXPECT_THAT(module_->Faults(), ::testing::IsEmpty());
        for (const std::string& name : ModuleNames()) {
            EXPECT_EQ(module_->TableGets(name), module_->TableReleases(name)) << name;
        }
        EXPECT_EQ(module_->LiveCount(), 0u);
        api().SetProtInt(nullptr, nullptr, nullptr);
    }

    void QuitDevice() {
        if (device_ != nullptr) api().Quit(device_);
        device_ = nullptr;
    }

    const nchost::PluginExports& api() { return Library().Api(); }

    // Stream entry index: transport (module name), codec and "WxH".
    void Stream(uint32_t index, const char* transport, uint32_t codec = 6, const char* resolution = "1280x720") {
        api().SetProtocol(transport, index, device_);
        api().SetCodec(codec, index, device_);
        api().SetResolution(resolution, index, device_);
    }

    // The live instance of stream index, after an UpdateData built it.
    uintptr_t Handle(uint32_t index) { return module_->LiveHandle(index); }

    uint32_t ActiveMask() { return Hook<uint32_t (*)(NCDeviceHandle)>("TestModel_ActiveStreamMask")(device_); }
    bool HasMonitorThread() { return Hook<int32_t (*)(NCDeviceHandle)>("TestModel_HasMonitorThread")(device_) != 0; }

    std::unique_ptr<nchost::FakeProtocolModule> module_;
    nchost::CallbackRecorder recorder_;
    NCDeviceHandle device_ = nullptr;
};

}  // namespace streamtest
