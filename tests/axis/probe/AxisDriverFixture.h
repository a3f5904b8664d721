// Shared by the probe and stream tests of the Axis driver: the plug-in loaded through dlopen and
// registered as the host does it, the substitute host's protocol modules bound through SetProtInt, a
// simulated device on 127.0.0.1, and devices of any model created against it. TearDown quits every
// device and checks what the modules saw: no fault, one release per table get, no live instance.
//
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CDeviceSim.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginLibrary.h"
#include "ScriptedDevice.h"

namespace axistest {

enum Model : int { kCamera = 0, kDome = 1, kMegaJpeg = 2, kEncoders = 3, k360 = 4, kSpeaker = 5 };

inline const char* ModelName(int model) {
    static const char* const names[] = {"Camera", "Dome", "Mega Jpeg", "Encoders", "360", "Speaker"};
    return names[model];
}

inline const std::vector<std::string>& ModuleNames() {
    static const std::vector<std::string> names = {"RTSP", "RTSP GStreamer", "Web based"};
    return names;
}

// One load for the whole program: registration is process-wide, as in the host.
inline nchost::PluginLibrary& Library() {
    static nchost::PluginLibrary library(NC_PLUGIN_PATH);
    static const bool registered = [] {
        uint8_t first = 0, second = 0;
        library.Api().registerPlugin(&first, &second);
        return true;
    }();
    (void)registered;
    return library;
}

inline uint32_t NC_STDCALL IgnoreMetadata(uintptr_t, const char*, uint32_t, uint64_t, uint32_t, uint32_t,
                                          uintptr_t) {
    return 0;
}

struct DeviceInfo {
    std::string vendor, model, firmware, serial, description;
};

class AxisDriver : public ::testing::Test {
protected:
    static constexpr const char* kUser = "root";
    static constexpr const char* kPassword = "pass";

    const nchost::PluginExports& Api() const { return Library().Api(); }

    void SetUp() override {
        module_ = std::make_unique<nchost::FakeProtocolModule>();
        module_->Install(Api());
    }

    void TearDown() override {
        for (NCDeviceHandle device : devices_) Api().Quit(device);
        devices_.clear();
        EXPECT_THAT(module_->Faults(), ::testing::IsEmpty());
        for (const std::string& name : ModuleNames()) {
            EXPECT_EQ(module_->TableGets(name), module_->TableReleases(name)) << name;
        }
        EXPECT_EQ(module_->LiveCount(), 0u);
        Api().SetProtInt(nullptr, nullptr, nullptr);
        if (sim_) sim_->Stop();
    }

    // Without authentication the log holds exactly the driver's requests, no challenges.
    devicesim::CDeviceSim& StartDevice(devicesim::AuthMode auth = devicesim::AuthMode::None,
                                       const std::string& cert = std::string(), const std::string& key = std::string()) {
        devicesim::SimOptions options;
        options.user = kUser;
        options.password = kPassword;
        options.auth = auth;
        options.certFile = cert;
        options.keyFile = key;
        sim_ = std::make_unique<devicesim::CDeviceSim>(options);
        EXPECT_TRUE(sim_->Start());
        return *sim_;
    }

    NCDeviceHandle Create(int model, const char* user = kUser, const char* password = kPassword) {
        using CreateFn = NCDeviceHandle (*)(uint32_t, const char*, const char*, uint32_t, const char*);
        const CreateFn create[6] = {Api().createDevice_0, Api().createDevice_1, Api().createDevice_2,
                                    Api().createDevice_3, Api().createDevice_4, Api().createDevice_5};
        const uint32_t port = sim_ ? sim_->Port() : 9;  // 9: nothing listens there
        NCDeviceHandle device = create[model](1, user, password, port, "127.0.0.1");
        EXPECT_NE(device, nullptr);
        if (device != nullptr) devices_.push_back(device);
        return device;
    }

    void Quit(NCDeviceHandle device) {
        for (auto it = devices_.begin(); it != devices_.end(); ++it) {
            if (*it == device) {
                devices_.erase(it);
                break;
            }
        }
        Api().Quit(device);
    }

    // Stream entry settings as the host sets them from the device description.
    void SetStream(NCDeviceHandle device, uint32_t index, uint32_t codec, const char* transport,
                   const char* resolution = "Camera Settings", uint32_t addInfo = 0) {
        Api().SetCodec(codec, index, device);
        Api().SetProtocol(transport, index, device);
        Api().SetResolution(resolution, index, device);
        Api().SetAddInfo(addInfo, index, device);
    }

    // A Camera-model device with one H.264 stream entry over RTSP, brought in line by UpdateData.
    NCDeviceHandle H264Camera() {
        NCDeviceHandle device = Create(kCamera);
        Api().SetVideoChannel(0, 0, device);
        SetStream(device, 0, NC_CODEC_H264, "RTSP");
        EXPECT_EQ(Api().UpdateData(device), 0);
        return device;
    }

    void RegisterMetadata(NCDeviceHandle device) { Api().SetMetaDataClbk(&IgnoreMetadata, 1, 2, device); }

    DeviceInfo Info(NCDeviceHandle device) const {
        char vendor[100], model[100], firmware[100], serial[100], description[2048];
        EXPECT_EQ(Api().GetDeviceInformation(vendor, model, firmware, serial, description, device), 0);
        return DeviceInfo{vendor, model, firmware, serial, description};
    }

    // Targets the device received, in order.
    std::vector<std::string> Targets() const {
        std::vector<std::string> out;
        if (!sim_) return out;
        for (const devicesim::SimRequest& r : sim_->Requests()) out.push_back(r.target);
        return out;
    }
    std::unique_ptr<nchost::FakeProtocolModule> module_;
    std::unique_ptr<devicesim::CDeviceSim> sim_;
    std::vector<NCDeviceHandle> devices_;
};

}  // namespace axistest
