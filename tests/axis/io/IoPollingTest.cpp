// Input polling and relay outputs through the exports: port-state answers and their line ends, the
// hold of a fresh input report from the stream, and SetAuxValue's paths and answers in both modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AxisClockFixture.h"

namespace axistest {
namespace {

using devicesim::MakeAnswer;
namespace persona = devicesim::persona;

// The query carries the list of discovered inputs, so a request counts under this target only when
// the discovery found exactly inputs 1 and 2.
const char kPortStates[] = "/axis-cgi/io/port.cgi?checkactive=1,2";

class IoPolling : public AxisClock {};

TEST_F(IoPolling, PortStateAnswersSetTheInputs) {
    struct Case {
        const char* name;
        const char* answer;
        // HeardState gives 0 both for an input reported inactive and for one never reported, so a
        // 0 here means the answer did not switch the input on.
        int input1, input2;  // alarm keys 9 and 10
    };
    // An input goes on only for the exact value "active" closed by LF. With CR LF the value read
    // is "active" plus CR, which does not match. "port1=active" alone has the 12 characters an
    // answer needs, so its 0 comes from the missing line end, not from its length.
    const Case cases[] = {
        {"lines ended by LF", "port1=active\nport2=inactive\n", 1, 0},
        {"lines ended by CR LF keep the CR in the value", "port1=active\r\nport2=active\r\n", 0, 0},
        {"mixed line ends", "port1=active\r\nport2=active\n", 0, 1},
        {"the last line without a line end", "port1=active", 0, 0},
        {"a port without = after it ends the walk", "port2=active\nport1 active\n", 0, 1},
        {"text before the first port", "# states\nport2=active\n", 0, 1},
        {"an exact value only", "port1=actively\nport2=Active\n", 0, 0},
        {"eleven characters", "port2=acti\n", 0, 0},
        {"unknown port numbers", "port7=active\nport99999999999=active\n", 0, 0},
    };
    Play(persona::kCamera540);  // inputs 1 and 2
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be set before the connect, because the first pass already makes the one poll that
        // the case judges.
        sim_->SetRoute("GET", kPortStates, MakeAnswer(200, "text/plain", c.answer));
        NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
        ConnectAndRunFirstPass(device);  // discovers the inputs, then polls them
        // Without this, the cases that expect 0 and 0 would also pass if the inputs had never been
        // polled.
        ASSERT_EQ(RequestsFor(kPortStates), 1u);
        EXPECT_EQ(HeardState(9), c.input1);
        EXPECT_EQ(HeardState(10), c.input2);
        // Quit joins the monitor thread before the records are cleared. Keys 9 and 10 return in
        // the next case, where a leftover state 1 or a leftover request would falsify the result.
        QuitGated(device);
        recorder_.Clear();
        sim_->ClearLog();
    }
}

TEST_F(IoPolling, RefusedPortStateChangesNothingAndTheNextPassAsksAgain) {
    Play(persona::kCamera540);
    // The body is one that would switch input 1 on, so only the status 500 can keep it at 0.
    sim_->SetRoute("GET", kPortStates, MakeAnswer(500, "text/plain", "port1=active\n"));
    NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
    ConnectAndRunFirstPass(device);
    EXPECT_EQ(HeardState(9), 0);
    sim_->SetRoute("GET", kPortStates, MakeAnswer(200, "text/plain", "port1=active\n"));
    RunPasses(1);
    EXPECT_EQ(RequestsFor(kPortStates), 2u);
    EXPECT_EQ(HeardState(9), 1);
}

TEST_F(IoPolling, FreshInputReportFromTheStreamHoldsPollingForFiveSeconds) {
    Play(persona::kCamera540);
    NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
    const uintptr_t handle = module_->LiveHandle(0);
    ASSERT_NE(handle, 0u);
    ConnectAndRunFirstPass(device);
    ASSERT_EQ(RequestsFor(kPortStates), 1u);

    // A trigger-data block reporting input 1, at the time of the next pass.
    std::vector<uint8_t> block = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                  0xAA, 0xAA, 0xAA, 0xAA, 0x00, 0x08, 0x0A, 0x03, 'I',  'O',  '0',  ':',
                                  '0',  ';',  0,    0,    0,    0,    0,    0};
    ASSERT_TRUE(module_->DeliverMetadata(handle, block.data(), static_cast<uint32_t>(block.size()), 7, 0, 1));

    // Passes are one second apart, so these five see the report at ages 0, 1, 2, 3 and 4 seconds
    // and the count stays at the first pass's single poll.
    RunPasses(5);  // the report is 0 to 4 seconds old
    EXPECT_EQ(RequestsFor(kPortStates), 1u);
    RunPasses(1);  // exactly 5 seconds old
    EXPECT_EQ(RequestsFor(kPortStates), 2u);
}

TEST_F(IoPolling, IoDisabledPollsNothing) {
    Play(persona::kCamera540);
    NCDeviceHandle device = Device(kCamera, kUser, 0, 0);
    ConnectAndRunFirstPass(device);
    RunPasses(2);
    for (const std::string& t : Targets()) {
        EXPECT_EQ(t.find("/axis-cgi/io/"), std::string::npos) << t;
        // The discovery's parameter list goes through param.cgi, which the check on the io path
        // above would not catch.
        EXPECT_EQ(t.find("IOPort"), std::string::npos) << t;
    }
}

TEST_F(IoPolling, SetAuxValueSwitchesTheRelayInEitherMode) {
    struct Case {
        const char* persona;
        uint32_t index, on;
        std::string target;
    };
    // The first persona's path is percent-encoded (%3A is a colon, %2F a slash, %5C a backslash),
    // the other's is sent plain. Any nonzero value switches on, as 7 does. 4000000000 exceeds a
    // signed 32-bit integer, so the index must be printed as unsigned.
    const Case cases[] = {
        {persona::kCamera980, 2, 1, "/axis-cgi/io/port.cgi?action=2%3A%2F"},
        {persona::kCamera980, 2, 0, "/axis-cgi/io/port.cgi?action=2%3A%5C"},
        {persona::kCamera540, 3, 1, "/axis-cgi/io/output.cgi?action=3:/"},
        {persona::kCamera540, 3, 7, "/axis-cgi/io/output.cgi?action=3:/"},
        {persona::kCamera540, 3, 0, "/axis-cgi/io/output.cgi?action=3:\\"},
        // An output the device does not have: its 404 still counts as sent.
        {persona::kCamera540, 9, 1, "/axis-cgi/io/output.cgi?action=9:/"},
        {persona::kCamera980, 4000000000u, 1, "/axis-cgi/io/port.cgi?action=4000000000%3A%2F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Play(c.persona);
        NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
        ConnectAndRunFirstPass(device);
        // The monitor now waits in its gated sleep, so after this the log can hold only what
        // SetAuxValue sends, and the exact comparison below works.
        sim_->ClearLog();
        recorder_.Clear();
        EXPECT_EQ(Api().SetAuxValue(c.index, c.on, device), 0);
        EXPECT_EQ(Targets(), std::vector<std::string>{c.target});
        const std::vector<nchost::RecordedCall> states = recorder_.Calls(nchost::CallKind::AuxState);
        if (c.index <= 3) {  // the outputs the discovery registered
            ASSERT_EQ(states.size(), 1u);
            EXPECT_EQ(states[0].key, c.index);
            EXPECT_EQ(states[0].state, c.on != 0 ? 1u : 0u);
        }
        QuitGated(device);
    }
}

TEST_F(IoPolling, SetAuxValueAnswers7WhenTheDeviceCannotBeReached) {
    // With no device listening there is no HTTP answer at all, which gives 7, whereas a 404 still
    // gives 0.
    sim_->Stop();
    NCDeviceHandle device = Create(kCamera);
    EXPECT_EQ(Api().SetAuxValue(3, 1, device), 7);
    EXPECT_EQ(Api().SetAuxValue(3, 0, device), 7);
}

}  // namespace
}  // namespace axistest
