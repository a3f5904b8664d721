// A port number from the device switches an alarm only when it names an input port of this device: the
// port-state answer and the input check, through the exports, with alarms of every other kind filed by
// the host's protocol module under the keys that such numbers reach.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "AxisClockFixture.h"

namespace axistest {
namespace {

using devicesim::MakeAnswer;
namespace persona = devicesim::persona;

class PortNumbers : public AxisClock {
protected:
    // Alarms of other kinds under the keys that input ids -8, 80, 1000, 5 and -6 reach (id + 8).
    void FileOtherKinds() {
        const uintptr_t stream = module_->LiveHandle(0);
        ASSERT_NE(stream, 0u);
        struct Other {
            uint32_t key;
            uint32_t type;
        };
        for (const Other& o : {Other{0, ENC_ALARM_MOTION}, Other{88, ENC_ALARM_TAMPERING},
                               Other{1008, ENC_ALARM_INVALID_CERTIFICATE}, Other{13, 4}, Other{2, ENC_ALARM_MOTION}}) {
            ASSERT_TRUE(module_->DeliverAlarm(stream, o.key, 1, "other", 0, o.type).has_value());
        }
    }
};

TEST_F(PortNumbers, PortStatesSwitchOnlyTheDevicesInputs) {
    Play(persona::kCamera540);  // API 300, inputs 1 and 2
    sim_->SetRoute("GET", "/axis-cgi/io/port.cgi?checkactive=1,2",
                   MakeAnswer(200, "text/plain",
                              "port1=active\nport80=active\nport-8=active\nport1000=active\nport5=active\n"
                              "port-6=active\n"));
    NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
    FileOtherKinds();
    ConnectAndRunFirstPass(device);
    ASSERT_EQ(RequestsFor("/axis-cgi/io/port.cgi?checkactive=1,2"), 1u);
    EXPECT_EQ(LastAlarmState(9), 1) << "input 1";
    for (uint32_t key : {0u, 2u, 13u, 88u, 1008u}) EXPECT_EQ(LastAlarmState(key), -1) << "key " << key;
}

TEST_F(PortNumbers, InputCheckLeavesAnAlarmThatIsNoLongerAnInput) {
    Play(persona::kCamera440);  // API 200: inputs 1 and 2 asked one by one; input 2 answers 1
    // The discovery asks input 2 first; while the poll after it waits for its answer, the host's module
    // files another kind of alarm under input 2's key.
    std::atomic<int> asked{0};
    uintptr_t stream = 0;
    devicesim::SimAnswer answer;
    answer.respond = [&](const devicesim::SimRequest&) {
        if (asked.fetch_add(1) == 1) (void)module_->DeliverAlarm(stream, 10, 1, "Tampering ", 0, ENC_ALARM_TAMPERING);
        return MakeAnswer(200, "text/plain", "input2=1\n");
    };
    sim_->SetRoute("GET", "/axis-cgi/io/input.cgi?check=2", answer);
    NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
    stream = module_->LiveHandle(0);
    ASSERT_NE(stream, 0u);
    ConnectAndRunFirstPass(device);
    ASSERT_EQ(asked.load(), 2) << "discovery and one poll";
    ExpectAlarm(10, "Tampering ", ENC_ALARM_TAMPERING);
    EXPECT_EQ(LastAlarmState(10), -1);
    // Input 1 is still polled and switched as before.
    EXPECT_EQ(RequestsFor("/axis-cgi/io/input.cgi?check=1"), 2u);
}

}  // namespace
}  // namespace axistest
