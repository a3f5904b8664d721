// Port discovery and the housekeeping schedule that the discovery counter sets, through the exports
// and the real monitor thread: which checks discover ports and set motion up, parameter lists with
// names, gaps and missing names, event mode registering outputs only, the older port checks, and the
// tampering alarm of polling mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AxisClockFixture.h"

namespace axistest {
namespace {

using devicesim::MakeAnswer;
namespace persona = devicesim::persona;

const char kMotionList[] = "/axis-cgi/operator/param.cgi?action=list&group=Motion";
const char kVmdControl[] = "/local/vmd/control.cgi";

class IoDiscovery : public AxisClock {
protected:
    // Connects, runs passes passes (the first one included) and answers the pass numbers at which the
    // device got requests for each target; requests of the probe count for pass 0.
    std::vector<std::vector<int>> PassesAsking(NCDeviceHandle device, const std::vector<std::string>& targets,
                                               int passes) {
        std::vector<std::vector<int>> out(targets.size());
        std::vector<size_t> counts;
        for (const std::string& t : targets) counts.push_back(RequestsFor(t));
        for (int pass = 0; pass < passes; ++pass) {
            if (pass == 0) {
                ConnectAndRunFirstPass(device);
            } else {
                RunPasses(1);
            }
            for (size_t i = 0; i < targets.size(); ++i) {
                const size_t now = RequestsFor(targets[i]);
                if (now > counts[i]) out[i].push_back(pass);
                counts[i] = now;
            }
        }
        return out;
    }
};

TEST_F(IoDiscovery, CounterSchedulesDiscoveryAndMotionSetUpInBothModes) {
    struct Case {
        const char* persona;
        uint32_t io;
        const char* motionTarget;
        std::vector<int> discovery, motion;  // passes at which the device was asked
    };
    // Housekeeping runs at passes 0, 1, 7, 13, 19 and 25; with I/O on the counter reads 0 1 2 3 4 0 there.
    const Case cases[] = {
        {persona::kCamera540, 1, kMotionList, {0, 25}, {0, 7, 19, 25}},
        // Event mode acts at counter 4 only: in the probe (pass 0 here) and at pass 19. The device's
        // topic set names no relay, so the discovery goes on.
        {persona::kEventServiceNoTopics, 1, kVmdControl, {0, 25}, {0, 19}},
        // I/O off: the counter stays at the probe's 4 and the set-up acts on every check.
        {persona::kCamera540, 0, kMotionList, {}, {0, 1, 7, 13, 19, 25}},
        {persona::kEventServiceNoTopics, 0, kVmdControl, {}, {0, 1, 7, 13, 19, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.persona) + " io " + std::to_string(c.io));
        Play(c.persona);
        // No motion window: the motion poll stays off the motion-data stream.
        sim_->SetRoute("GET", kMotionList, MakeAnswer(200, "text/plain", "root.Motion.NbrOfWindows=0\n"));
        NCDeviceHandle device = Device(kCamera, kUser, c.io, 1);
        const auto passes = PassesAsking(device, {kIoPortList, c.motionTarget}, 26);
        EXPECT_EQ(passes[0], c.discovery);
        EXPECT_EQ(passes[1], c.motion);
        QuitGated(device);
        sim_->ClearLog();
    }
}

TEST_F(IoDiscovery, ParameterListRegistersInputsAndOutputsUpToTheFirstGap) {
    // Door, a nameless input, the Siren output, then port 3 left out: port 4 (Hall) is never found.
    Play(persona::kCameraIo);
    NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
    ConnectAndRunFirstPass(device);

    ExpectAlarm(9, "Physical connector 0 Door", 2);
    ExpectAlarm(10, "Physical connector 1 ", 2);
    EXPECT_TRUE(AuxPresent(3));
    EXPECT_FALSE(AlarmPresent(11));
    EXPECT_FALSE(AlarmPresent(13));
    EXPECT_EQ(Camera(device).InputPorts(), "1,2");
    // Polled with the list of the inputs found.
    EXPECT_EQ(RequestsFor("/axis-cgi/io/port.cgi?checkactive=1,2"), 1u);
}

TEST_F(IoDiscovery, ParameterListCases) {
    struct Case {
        const char* name;
        const char* list;
        std::vector<uint32_t> alarms, auxes;  // present afterwards
        std::vector<uint32_t> absentAlarms, absentAuxes;
        const char* inputPorts;
    };
    // Before each case port 1 is an input and port 2 an output, so removals show.
    const char kBefore[] =
        "root.IOPort.I0.Direction=input\nroot.IOPort.I0.Input.Name=A\n"
        "root.IOPort.I1.Direction=input\nroot.IOPort.I1.Input.Name=B\n"
        "root.IOPort.I2.Direction=output\nroot.IOPort.I2.Input.Name=\n";
    const Case cases[] = {
        {"input, output, no third port",
         "root.IOPort.I0.Direction=input\nroot.IOPort.I0.Input.Name=Door\n"
         "root.IOPort.I1.Direction=output\nroot.IOPort.I1.Input.Name=\n",
         {9}, {2}, {10}, {1}, "1"},
        {"a missing input name ends the list",
         "root.IOPort.I0.Direction=input\nroot.IOPort.I0.Input.Name=Door\n"
         "root.IOPort.I1.Direction=input\nroot.IOPort.I2.Direction=output\n",
         {9, 10}, {3}, {}, {}, "1"},
        {"a gap after port 0", "root.IOPort.I0.Direction=input\nroot.IOPort.I0.Input.Name=Door\n"
                               "root.IOPort.I2.Direction=output\n",
         {9, 10}, {3}, {}, {}, "1"},
        {"a name without a line end is empty", "root.IOPort.I0.Direction=input\nroot.IOPort.I0.Input.Name=Door",
         {9}, {3}, {}, {1}, "1"},
        {"neither input nor output", "root.IOPort.I0.Direction=both\nroot.IOPort.I1.Direction=input\n"
                                     "root.IOPort.I1.Input.Name=B\n",
         {9, 10}, {3}, {}, {}, "2"},
        {"an empty list", "", {9, 10}, {3}, {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Play(persona::kCamera540);
        NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
        sim_->SetRoute("GET", kIoPortList, MakeAnswer(200, "text/plain", kBefore));
        ConnectAndRunFirstPass(device);
        ASSERT_TRUE(AlarmPresent(10));
        ASSERT_TRUE(AuxPresent(3));
        RediscoverPorts(device, c.list);
        ExpectPortTables(device, c.alarms, c.auxes, c.absentAlarms, c.absentAuxes, c.inputPorts);
        QuitGated(device);
        recorder_.Clear();
    }
}

TEST_F(IoDiscovery, EventModeRegistersOutputsOnlyAndPollsNothing) {
    Play(persona::kEventServiceNoTopics);  // Door input, Siren output; a topic set without them
    NCDeviceHandle device = Device();
    ConnectAndRunFirstPass(device);
    RunPasses(2);
    EXPECT_EQ(RequestsFor(kIoPortList), 1u);
    EXPECT_TRUE(AuxPresent(2));
    EXPECT_FALSE(AlarmPresent(9));
    EXPECT_EQ(Camera(device).InputPorts(), "");
    for (const std::string& t : Targets()) {
        EXPECT_EQ(t.find("/axis-cgi/io/"), std::string::npos) << t;
        EXPECT_EQ(t.find("TriggerData"), std::string::npos) << t;  // no tampering read either
    }
}

TEST_F(IoDiscovery, OutputsLearntFromTheTopicSetStopTheDiscovery) {
    Play(persona::kCamera980);  // the recorded topic set names relay output 1
    NCDeviceHandle device = Device();
    ConnectAndRunFirstPass(device);
    RunPasses(25);  // passes 0 and 25 would discover
    EXPECT_EQ(RequestsFor(kIoPortList), 0u);
    EXPECT_TRUE(AuxPresent(2));
}

TEST_F(IoDiscovery, OlderFirmwareIsAskedPortByPortAndPolledInputByInput) {
    Play(persona::kCamera440);  // API 200: input1=0, input2=1, one output
    NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
    ConnectAndRunFirstPass(device);
    EXPECT_EQ(Camera(device).ApiLevel(), 200u);
    ExpectAlarm(9, "Physical connector 0", 2);
    ExpectAlarm(10, "Physical connector 1", 2);
    EXPECT_FALSE(AlarmPresent(11));
    EXPECT_TRUE(AuxPresent(1));
    EXPECT_FALSE(AuxPresent(2));
    EXPECT_EQ(Camera(device).InputPorts(), "1,2");
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(RequestsFor("/axis-cgi/io/output.cgi?check=" + std::to_string(i)), 1u) << i;
    }
    // The first pass polled each input alarm once after the discovery: input 2 is active.
    EXPECT_EQ(RequestsFor("/axis-cgi/io/input.cgi?check=1"), 2u);
    EXPECT_EQ(RequestsFor("/axis-cgi/io/input.cgi?check=2"), 2u);
    EXPECT_EQ(LastAlarmState(10), 1);
    EXPECT_EQ(LastAlarmState(9), -1);  // stays 0
    for (const std::string& t : Targets()) EXPECT_EQ(t.find("port.cgi"), std::string::npos) << t;
}

TEST_F(IoDiscovery, CheckDiscoveryStopsAtARefusedInputAndARefusedOutput) {
    Play(persona::kCamera440);
    sim_->SetRoute("GET", "/axis-cgi/io/input.cgi?check=2", MakeAnswer(404, "text/plain", "input2=1\n"));
    sim_->SetRoute("GET", "/axis-cgi/io/output.cgi?check=1", MakeAnswer(500, "text/plain", "output1=0\n"));
    NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
    ConnectAndRunFirstPass(device);
    EXPECT_TRUE(AlarmPresent(9));
    EXPECT_FALSE(AlarmPresent(10));
    EXPECT_EQ(RequestsFor("/axis-cgi/io/input.cgi?check=3"), 0u);
    EXPECT_EQ(RequestsFor("/axis-cgi/io/output.cgi?check=2"), 0u);
    EXPECT_FALSE(AuxPresent(1));
    EXPECT_EQ(Camera(device).InputPorts(), "1");
}

TEST_F(IoDiscovery, TamperingParameterRegistersOrRemovesTheAlarm) {
    struct Case {
        const char* value;
        bool present;
    };
    // A value without a line end changes nothing.
    const Case cases[] = {{"no\n", false}, {"maybe yes\n", true}, {"neither\n", true}, {"no", true}};
    Play(persona::kCamera540);
    NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
    const std::string target = "/axis-cgi/param.cgi?action=list&group=root.Image.I0.TriggerData";
    sim_->SetRoute("GET", target, MakeAnswer(200, "text/plain", "root.Image.I0.TriggerData.TamperingEnabled=yes\n"));
    ConnectAndRunFirstPass(device);
    ExpectAlarm(88, "Tampering ", 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        DisconnectGated(device);
        sim_->SetRoute("GET", target,
                       MakeAnswer(200, "text/plain", std::string("root.Image.I0.TriggerData.TamperingEnabled=") + c.value));
        ConnectAndRunFirstPass(device);
        EXPECT_EQ(AlarmPresent(88), c.present);
    }
}

}  // namespace
}  // namespace axistest
