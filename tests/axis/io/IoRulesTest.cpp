// Rules of the port discovery, the input polling and the relay switch that only show with the right
// answers: a later port behind a nameless input, a port that changes direction, a stop request while a
// port check or an input check is under way, the shortest port-state answer that counts, the relay
// state that the table takes before the device has answered, and a certificate rejected while the
// device runs. Through the exports and the real monitor thread against the simulated device; every
// input that a state is expected for was discovered.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AxisClockFixture.h"
#include "CTestCertificates.h"

namespace axistest {
namespace {

using devicesim::MakeAnswer;
using devicesim::SimAnswer;
namespace persona = devicesim::persona;

const char kPortStates[] = "/axis-cgi/io/port.cgi?checkactive=1,2";

class IoRules : public AxisClock {
protected:
    static SimAnswer Slow(const std::string& body) {
        SimAnswer answer = MakeAnswer(200, "text/plain", body);
        answer.delayMs = 1500;  // long enough for Disconnect to raise the stop before the answer
        return answer;
    }
};

TEST_F(IoRules, ParameterListWalkEndsAtANamelessInputAndMovesPortsBetweenTheTables) {
    struct Case {
        const char* name;
        const char* before;  // the list of the first discovery
        const char* after;   // the list of the discovery after the next probing Connect
        std::vector<uint32_t> alarms, auxes, absentAlarms, absentAuxes;
        const char* inputPorts;
    };
    const Case cases[] = {
        // The later ports are new to the tables, so a walk that went on past port 1 would show.
        {"a nameless input ends the walk", "",
         "root.IOPort.I0.Direction=input\nroot.IOPort.I0.Input.Name=Door\n"
         "root.IOPort.I1.Direction=input\n"
         "root.IOPort.I2.Direction=input\nroot.IOPort.I2.Input.Name=Hall\n"
         "root.IOPort.I3.Direction=output\n",
         {9}, {}, {10, 11}, {4}, "1"},
        {"an output turned input leaves the relay table",
         "root.IOPort.I0.Direction=output\nroot.IOPort.I1.Direction=output\n",
         "root.IOPort.I0.Direction=input\nroot.IOPort.I0.Input.Name=Door\nroot.IOPort.I1.Direction=output\n",
         {9}, {2}, {}, {1}, "1"},
        {"an input turned output leaves the alarm table",
         "root.IOPort.I0.Direction=input\nroot.IOPort.I0.Input.Name=Door\n"
         "root.IOPort.I1.Direction=input\nroot.IOPort.I1.Input.Name=Hall\n",
         "root.IOPort.I0.Direction=input\nroot.IOPort.I0.Input.Name=Door\nroot.IOPort.I1.Direction=output\n",
         {9}, {2}, {10}, {}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Play(persona::kCamera540);
        sim_->SetRoute("GET", kIoPortList, MakeAnswer(200, "text/plain", c.before));
        NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
        ConnectAndRunFirstPass(device);
        RediscoverPorts(device, c.after);
        ExpectPortTables(device, c.alarms, c.auxes, c.absentAlarms, c.absentAuxes, c.inputPorts);
        QuitGated(device);
        recorder_.Clear();
        sim_->ClearLog();
    }
}

// A stop raised while one input is being asked ends the walk before the next input: the check
// discovery of older firmware on the first pass, the input polling on a later one.
TEST_F(IoRules, StopDuringAnInputCheckEndsTheWalkBeforeTheNextRequest) {
    struct Case {
        const char* name;
        bool afterFirstPass;   // the slow answer is armed once the first pass has ended
        size_t arrivalsOfSlow; // requests for input 1 once the slow one has arrived
    };
    const Case cases[] = {
        {"check discovery", false, 1},
        {"input polling", true, 3},  // the first pass's discovery and poll asked input 1 already
    };
    const std::string slow = "/axis-cgi/io/input.cgi?check=1";
    const std::string next = "/axis-cgi/io/input.cgi?check=2";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Play(persona::kCamera440);  // API 200: input1=0, input2=1, one output
        NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
        if (c.afterFirstPass) {
            ConnectAndRunFirstPass(device);
            sim_->SetRoute("GET", slow, Slow("input1=0\n"));
            Time().AllowSleeps(1);
        } else {
            sim_->SetRoute("GET", slow, Slow("input1=0\n"));
            ASSERT_EQ(Api().Connect(device, 0), 0);
        }
        const size_t nextBefore = RequestsFor(next);
        ASSERT_TRUE(WaitForRequests(slow, c.arrivalsOfSlow, std::chrono::seconds(20)));
        DisconnectGated(device);  // raises the stop while input 1 is being answered, then joins
        EXPECT_EQ(RequestsFor(next), nextBefore);
        EXPECT_EQ(RequestsFor("/axis-cgi/io/output.cgi?check=1"), c.afterFirstPass ? 1u : 0u);
        QuitGated(device);
        sim_->ClearLog();
    }
}

// Twelve characters are the shortest answer that counts: a shorter one leaves the inputs as they are,
// even when it would switch one off.
TEST_F(IoRules, PortStateAnswerShorterThanTwelveCharactersChangesNothing) {
    struct Case {
        const char* answer;
        int input1;  // state of alarm key 9 afterwards; it is 1 before each case
    };
    const Case cases[] = {
        {"port1=inac\n", 1},   // 11 characters
        {"port1=\n", 1},
        {"port1=inact\n", 0},  // 12 characters
    };
    Play(persona::kCamera540);  // inputs 1 and 2
    sim_->SetRoute("GET", kPortStates, MakeAnswer(200, "text/plain", "port1=active\n"));
    NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
    ConnectAndRunFirstPass(device);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        sim_->SetRoute("GET", kPortStates, MakeAnswer(200, "text/plain", "port1=active\n"));
        RunPasses(1);
        ASSERT_EQ(HeardState(9), 1);
        sim_->SetRoute("GET", kPortStates, MakeAnswer(200, "text/plain", c.answer));
        const size_t asked = RequestsFor(kPortStates);
        RunPasses(1);
        ASSERT_EQ(RequestsFor(kPortStates), asked + 1);
        EXPECT_EQ(HeardState(9), c.input1);
    }
}

// The table follows the host's wish before the device is asked, and also when it cannot be reached.
TEST_F(IoRules, SetAuxValueSetsTheRelayStateBeforeTheDeviceAnswers) {
    Play(persona::kCamera540);  // output 3
    NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
    ConnectAndRunFirstPass(device);
    ASSERT_TRUE(AuxPresent(3));

    const std::string path = "/axis-cgi/io/output.cgi?action=3:/";
    sim_->SetRoute("GET", path, Slow("OK\n"));
    recorder_.Clear();
    int answer = -1;
    std::thread host([&] { answer = static_cast<int>(Api().SetAuxValue(3, 1, device)); });
    const bool arrived = WaitForRequests(path, 1, std::chrono::seconds(20));
    // The request is still unanswered here.
    const std::vector<nchost::RecordedCall> early = recorder_.Calls(nchost::CallKind::AuxState);
    host.join();
    ASSERT_TRUE(arrived);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].key, 3u);
    EXPECT_EQ(early[0].state, 1u);
    EXPECT_EQ(answer, 0);

    sim_->Stop();
    for (uint32_t on : {0u, 1u}) {
        SCOPED_TRACE(on);
        recorder_.Clear();
        EXPECT_EQ(Api().SetAuxValue(3, on, device), 7);
        const std::vector<nchost::RecordedCall> states = recorder_.Calls(nchost::CallKind::AuxState);
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].key, 3u);
        EXPECT_EQ(states[0].state, on);
    }
}

// A certificate that the device's clients start to reject while the device runs raises the certificate
// alarm at the next discovery check, without a new Connect.
TEST_F(IoRules, CertificateRejectedWhileRunningRaisesTheAlarmAtTheNextDiscovery) {
    devicesim::CTestCertificates certificates(::testing::TempDir());
    ASSERT_TRUE(certificates.Make());
    StartDevice(devicesim::AuthMode::None, certificates.Device().cert, certificates.Device().key);
    Play(persona::kCamera540);
    NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
    ASSERT_EQ(Api().SetSecureConn(device, 1, certificates.CaFile().c_str()), 0);
    ConnectAndRunFirstPass(device);
    ExpectAlarm(1008, "Invalid Camera Certificate", 21);
    ASSERT_EQ(LastAlarmState(1008), -1);

    // From now on every poll of the inputs meets a certificate that the file does not vouch for.
    ASSERT_EQ(Api().SetSecureConn(device, 1, certificates.OtherCaFile().c_str()), 0);
    ASSERT_EQ(Api().UpdateData(device), 0);
    // The settings rebuilt the stream; the host connects it again (no new probe: the flag stays clear).
    ASSERT_EQ(Api().Connect(device, 0), 0);
    // The discovery checks come every fifth housekeeping check (passes 25 and 55 here).
    EXPECT_TRUE(RunPassesUntil([&] { return LastAlarmState(1008) == 1; }, 30));
}

}  // namespace
}  // namespace axistest
