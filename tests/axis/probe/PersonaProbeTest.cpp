// The connect probe of each model against the simulated device's VAPIX personas: Connect's answer, the
// probe's requests in the device's log, the device information the host reads and the mode chosen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "AxisDriverFixture.h"
#include "AxisPersonas.h"

namespace axistest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// One row of the persona table. The persona, model and videoChannel are set up and the other
// fields are expected. eventMode is checked through ForceKeyFrame, which answers 0 with it and 3
// without, and motionBoxes through the JSON description.
struct PersonaCase {
    const char* persona;
    int model;
    uint32_t videoChannel;
    int answer;
    bool eventMode;
    bool motionBoxes;
    std::vector<std::string> probe;  // the probe's requests, in order
};

// The rotation request comes only in rows with motionBoxes, so the dome lacks it although it is in
// event mode. A missing image size adds the older path, and refused device information ends the
// probe with 11. Parameter updates follow the image group: the trigger row then also restarts the
// device and answers 5, while the tampering row still answers 0.
std::vector<PersonaCase> Cases() {
    // Video channels count from 0 but the camera argument from 1: channel 0 asks for camera=1, and
    // the encoder's channel 2 for camera=3. The rotation path takes the channel unchanged.
    const std::string size1 = std::string(kImageSizePath) + "?camera=1";
    return {
        {devicesim::persona::kCamera980, kCamera, 0, 0, true, true,
         {size1, kApiPath, kInfoPath, RotationPath("0"), kImageGroupPath}},
        {devicesim::persona::kCamera540, kCamera, 0, 0, false, false, {size1, kApiPath, kInfoPath, kImageGroupPath}},
        {devicesim::persona::kImageSize404, kCamera, 0, 0, true, true,
         {size1, std::string(kOldImageSizePath) + "?camera=1", kApiPath, kInfoPath, RotationPath("0"),
          kImageGroupPath}},
        {devicesim::persona::kTriggerOff, kCamera, 0, 5, true, true,
         {size1, kApiPath, kInfoPath, RotationPath("0"), kImageGroupPath, UpdatePath("0"), kRestartPath}},
        {devicesim::persona::kTamperingOff, kCamera, 0, 0, true, true,
         {size1, kApiPath, kInfoPath, RotationPath("0"), kImageGroupPath, UpdatePath("0")}},
        {devicesim::persona::kDeviceInfo401, kCamera, 0, 11, false, false, {size1, kApiPath, kInfoPath}},
        {devicesim::persona::kDome, kDome, 0, 0, true, false, {size1, kApiPath, kInfoPath, kImageGroupPath}},
        {devicesim::persona::kEncoder, kEncoders, 2, 0, true, true,
         {std::string(kImageSizePath) + "?camera=3", kApiPath, kInfoPath, RotationPath("2"), kImageGroupPath}},
        {devicesim::persona::kCamera360, k360, 0, 0, true, true,
         {size1, kApiPath, kInfoPath, RotationPath("0"), kImageGroupPath}},
        {devicesim::persona::kMegaJpeg, kMegaJpeg, 0, 0, false, false, {}},
    };
}

class PersonaProbe : public AxisDriver {
protected:
    // The log without requests of other parts of the driver (motion set-up, event service).
    std::vector<std::string> ProbeTargets() const {
        std::vector<std::string> out;
        for (const devicesim::SimRequest& r : sim_->Requests()) {
            const std::string& t = r.target;
            // Here rfind(x, 0) == 0 tests for a prefix. An image-size request for the wrong camera
            // or an unexpected parameter update thus stays in the list and fails the comparison
            // instead of being dropped. The rotation needs two tests because the channel number
            // stands between its fixed parts.
            const bool probe = r.method == "GET" &&
                               (t.rfind(kImageSizePath, 0) == 0 || t.rfind(kOldImageSizePath, 0) == 0 ||
                                t == kApiPath || t == kInfoPath || t == kImageGroupPath || t == kRestartPath ||
                                t.rfind("/axis-cgi/param.cgi?action=update&", 0) == 0 ||
                                (t.rfind("/axis-cgi/param.cgi?action=list&group=root.Image.I", 0) == 0 &&
                                 t.find(".Appearance.Rotation") != std::string::npos));
            if (probe) out.push_back(t);
        }
        return out;
    }

    std::string Json(const devicesim::PersonaFacts& facts, const char* motionBoxes) const {
        std::string mac;
        for (size_t i = 0; i < facts.serial.size(); ++i) {
            // A colon goes before each pair of digits but the first: ACCC8E000000 gets one at i =
            // 2, 4, 6, 8 and 10 and becomes AC:CC:8E:00:00:00.
            if (i > 0 && i % 2 == 0) mac += ':';
            mac += facts.serial[i];
        }
        return "{\n\"MAC\":\"" + mac + "\",\n\"HostName\":\"" + facts.hostName + "\",\n\"MotionBoxesSupported\":\"" +
               motionBoxes + "\"\n}";
    }
};

TEST_F(PersonaProbe, EachPersonaIsProbedAsItsModelAndFirmwareRequire) {
    for (const PersonaCase& c : Cases()) {
        SCOPED_TRACE(std::string(c.persona) + " as " + ModelName(c.model));
        const devicesim::DevicePersona* persona = devicesim::FindPersona(c.persona);
        const devicesim::PersonaFacts* facts = devicesim::FindPersonaFacts(c.persona);
        ASSERT_NE(persona, nullptr);
        ASSERT_NE(facts, nullptr);
        StartDevice();
        sim_->LoadPersona(*persona);

        NCDeviceHandle device = Create(c.model);
        Api().SetVideoChannel(c.videoChannel, 0, device);
        if (c.model == kMegaJpeg) {
            SetStream(device, 0, NC_CODEC_JPEG, "Web based");
        } else {
            SetStream(device, 0, NC_CODEC_H264, "RTSP");
        }
        Api().UpdateData(device);
        // Requests made by the set-up calls would otherwise count as the probe's.
        sim_->ClearLog();

        EXPECT_EQ(Api().Connect(device, 0), c.answer);
        EXPECT_THAT(ProbeTargets(), ElementsAreArray(c.probe));

        const DeviceInfo info = Info(device);
        // The trigger row is not among these: its Connect answers 5, but the device information
        // was read before the restart, so the fields are filled.
        if (c.answer == 11 || c.model == kMegaJpeg) {
            EXPECT_EQ(info.vendor, "");
            EXPECT_EQ(info.model, "");
            EXPECT_EQ(info.description, "");
        } else {
            EXPECT_EQ(info.vendor, "Axis");
            EXPECT_EQ(info.model, facts->model);
            EXPECT_EQ(info.firmware, facts->firmware);
            EXPECT_EQ(info.serial, facts->serial);
            EXPECT_EQ(info.description, Json(*facts, c.motionBoxes ? "true" : "false"));
        }
        if (c.model != kMegaJpeg) {
            // Event mode and a running stream are separate: after the trigger row's answer 5
            // nothing runs, yet ForceKeyFrame still answers 0.
            const bool started = module_->Instance(module_->LiveHandle(0))->running;
            EXPECT_EQ(started, c.answer == 0);
            // In event mode the key-frame request travels through the stream.
            EXPECT_EQ(Api().ForceKeyFrame(device, 0), c.eventMode ? 0 : 3);
        }
        Quit(device);
        sim_->Stop();
    }
}

// The persona table checks only the requests of this fallback; here the size from the older path
// must also reach the host's getters.
TEST_F(PersonaProbe, OlderFirmwareFillsTheSizeFromTheOtherImageSizePath) {
    StartDevice();
    sim_->LoadPersona(*devicesim::FindPersona(devicesim::persona::kImageSize404));
    const devicesim::PersonaFacts* facts = devicesim::FindPersonaFacts(devicesim::persona::kImageSize404);
    NCDeviceHandle device = Create(kCamera);
    Api().SetVideoChannel(0, 0, device);
    SetStream(device, 0, NC_CODEC_H264, "RTSP");
    ASSERT_EQ(Api().Connect(device, 0), 0);
    EXPECT_EQ(Api().GetWidth(0, device), facts->width);
    EXPECT_EQ(Api().GetHeight(0, device), facts->height);
}

// A refused probe does not count as done. No Disconnect comes between the two Connects, so the new
// requests are due to the failure itself.
TEST_F(PersonaProbe, A401PersonaIsProbedAgainAtTheNextConnect) {
    StartDevice();
    sim_->LoadPersona(*devicesim::FindPersona(devicesim::persona::kDeviceInfo401));
    NCDeviceHandle device = Create(kCamera);
    Api().SetVideoChannel(0, 0, device);
    ASSERT_EQ(Api().Connect(device, 0), 11);
    sim_->ClearLog();
    EXPECT_EQ(Api().Connect(device, 0), 11);
    EXPECT_THAT(ProbeTargets(), Not(IsEmpty()));
}

// Unlike the 401 case, answer 5 comes from a probe that ran to its end, so the second Connect
// streams straight away. A Disconnect between the two would make the probe due again.
TEST_F(PersonaProbe, TriggerDataOffRestartsAndTheNextConnectStreams) {
    StartDevice();
    sim_->LoadPersona(*devicesim::FindPersona(devicesim::persona::kTriggerOff));
    NCDeviceHandle device = Create(kCamera);
    Api().SetVideoChannel(0, 0, device);
    SetStream(device, 0, NC_CODEC_H264, "RTSP");
    Api().UpdateData(device);
    ASSERT_EQ(Api().Connect(device, 0), 5);
    sim_->ClearLog();
    EXPECT_EQ(Api().Connect(device, 0), 0);
    EXPECT_THAT(ProbeTargets(), IsEmpty()) << "the probe is over; the device only restarted";
    EXPECT_TRUE(module_->Instance(module_->LiveHandle(0))->running);
}

}  // namespace
}  // namespace axistest

namespace axistest {
namespace {

// The host may read the device information from its own thread while a Connect probe rewrites it
// (GetDeviceInformation is not one of the locked exports): every read must be whole, never torn.
TEST_F(PersonaProbe, DeviceInformationReadsWhileProbesRunAreWhole) {
    StartDevice();
    sim_->LoadPersona(*devicesim::FindPersona(devicesim::persona::kCamera980));
    const devicesim::PersonaFacts* facts = devicesim::FindPersonaFacts(devicesim::persona::kCamera980);
    NCDeviceHandle device = Create(kCamera);
    Api().SetVideoChannel(0, 0, device);
    SetStream(device, 0, NC_CODEC_H264, "RTSP");

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const DeviceInfo info = Info(device);
            // Disconnect forgets the firmware (the next Connect probes again) and keeps the rest.
            const bool firmware = info.firmware.empty() || info.firmware == facts->firmware;
            // An empty serial is allowed because the reader may run before the first probe has
            // stored one.
            const bool serial = info.serial.empty() || info.serial == facts->serial;
            if (!firmware || !serial) ++torn;
        }
    });
    // Disconnect makes the probe due again, so each round rewrites the information under the
    // reader; repeated Connects alone would not.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(Api().Connect(device, 0), 0);
        ASSERT_EQ(Api().Disconnect(device, 0), 0);
    }
    // The order matters: the flag ends the reader's loop, join waits for its last read, and only
    // then is the count final.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace axistest
