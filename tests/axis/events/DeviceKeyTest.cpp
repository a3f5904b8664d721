// The I/O discovery's keys come from the device's port numbers: an input port whose alarm key an alarm
// of another kind holds registers nothing there, and an output port removes only an input alarm under
// its key. On a device class linked directly against the simulated device, because the other kinds of
// alarm under those keys come from other parts (learnt event topics) that no export sets up.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>
#include <string>

#include "AxisPersonas.h"
#include "CAxisModels.h"
#include "CDeviceSim.h"

namespace {

const char kIoPortList[] = "/axis-cgi/param.cgi?action=list&group=root.IOPort";

class DeviceKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override {
        ASSERT_TRUE(sim_.Start());
        sim_.LoadPersona(*devicesim::FindPersona(devicesim::persona::kCamera540));
        camera_ = std::make_unique<CAxisGenericCamera>(1, "root", "pass", sim_.Port(), "127.0.0.1");
        camera_->SetVideoChannel(0, 0);
    }
    void TearDown() override {
        camera_->DeviceDisconnect();
        camera_.reset();
    }

    // The probe, then five housekeeping checks, one of which reads the port list.
    void Discover(const std::string& list) {
        sim_.SetRoute("GET", kIoPortList, devicesim::MakeAnswer(200, "text/plain", list));
        for (int i = 0; i < 5; ++i) ASSERT_EQ(camera_->ReadIOConfiguration(), 0);
    }

    CNC_PluginAlarms::NCAlarmsInfo Alarm(uint32_t key) {
        CNC_PluginAlarms::NCAlarmsInfo info;
        EXPECT_TRUE(camera_->GetAlarm(key, &info)) << "no alarm under key " << key;
        return info;
    }

    devicesim::CDeviceSim sim_;
    std::unique_ptr<CAxisGenericCamera> camera_;
};

TEST_F(DeviceKeys, PortsLeaveTheAlarmsOfOtherKindsUnderTheirKeys) {
    ASSERT_EQ(camera_->Connect(0), 0);
    ASSERT_FALSE(camera_->EventMode()) << "inputs are discovered in polling mode";
    // Learnt alarms (type 4) under the keys of ports 0 and 1.
    camera_->UpdateAlarm(9, "Learnt 9", ENC_ALARM_EVENT_TOPIC, 0);
    camera_->UpdateAlarm(10, "Learnt 10", ENC_ALARM_EVENT_TOPIC, 0);
    camera_->SetAlarmStateByKey(9, 1, 0, 0, 0);
    Discover("root.IOPort.I0.Direction=input\nroot.IOPort.I0.Input.Name=Door\n"
             "root.IOPort.I1.Direction=output\n"
             "root.IOPort.I2.Direction=input\nroot.IOPort.I2.Input.Name=Hall\n");
    for (uint32_t key : {9u, 10u}) {
        SCOPED_TRACE(key);
        const CNC_PluginAlarms::NCAlarmsInfo info = Alarm(key);
        EXPECT_EQ(info.text, "Learnt " + std::to_string(key));
        EXPECT_EQ(info.type, uint32_t{ENC_ALARM_EVENT_TOPIC});
    }
    EXPECT_EQ(Alarm(9).state, 1);
    EXPECT_EQ(Alarm(11).text, "Physical connector 2 Hall") << "the port whose key is free registers";
    EXPECT_TRUE(camera_->GetAuxEvent(2, nullptr)) << "the output registers";

    // An input turned output still leaves the alarm table.
    Discover("root.IOPort.I0.Direction=input\nroot.IOPort.I0.Input.Name=Door\n"
             "root.IOPort.I1.Direction=output\n"
             "root.IOPort.I2.Direction=output\n");
    EXPECT_FALSE(camera_->GetAlarm(11, nullptr));
}

}  // namespace
