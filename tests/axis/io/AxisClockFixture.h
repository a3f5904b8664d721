// A device of the real Axis driver behind the exported interface (libncaxisclock.so, loaded with dlopen
// as the host loads the plug-in), its monitor thread on the library's fake time so that a test runs
// the housekeeping passes one at a time, the substitute host's protocol modules and callback
// recorder, and the simulated device playing a persona.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AxisDriverFixture.h"
#include "AxisPersonas.h"
#include "CAxisCamera.h"
#include "MonitorModelControl.h"
#include "NCCallbackRecorder.h"

namespace axistest {

// FILETIME units.
constexpr int64_t kSecond = 10000000;
constexpr uint64_t kStart = 133000000000000000ull;  // the fake clock's start

inline constexpr char kIoPortList[] = "/axis-cgi/param.cgi?action=list&group=root.IOPort";

inline monitortest::IMonitorTime& Time() {
    static auto* time = reinterpret_cast<monitortest::IMonitorTime* (*)()>(Library().Symbol("AxisClock_Time"))();
    return *time;
}

class AxisClock : public AxisDriver {
protected:
    void SetUp() override {
        AxisDriver::SetUp();
        Time().Install(kStart);
        StartDevice();
    }

    void TearDown() override {
        module_->StopThreads();
        Time().FreeRun();  // a gated monitor thread must see its stop
        AxisDriver::TearDown();
        Time().Uninstall();
    }

    void Play(const char* name) {
        const devicesim::DevicePersona* persona = devicesim::FindPersona(name);
        ASSERT_NE(persona, nullptr) << name;
        sim_->LoadPersona(*persona);
    }

    // A device of model with the recorder on its callbacks and stream entry 0 on the fake RTSP module.
    NCDeviceHandle Device(int model = kCamera, const char* user = kUser, uint32_t io = 1, uint32_t motion = 1) {
        NCDeviceHandle device = Create(model, user);
        recorder_.Register(Api(), device);
        Api().SetIOEnabled(io, device);
        Api().SetMotionEnabled(motion, device);
        Api().SetVideoChannel(0, 0, device);
        SetStream(device, 0, NC_CODEC_H264, "RTSP");
        EXPECT_EQ(Api().UpdateData(device), 0);
        return device;
    }

    // Connects channel 0 and waits for the monitor's first pass to end in its sleep.
    void ConnectAndRunFirstPass(NCDeviceHandle device) {
        const size_t sleeps = Time().SleepCount();
        ASSERT_EQ(Api().Connect(device, 0), 0);
        ASSERT_TRUE(Time().WaitForSleeps(sleeps + 1, std::chrono::seconds(20)));
    }

    // Disconnect and Quit join a monitor thread that may wait in a gated sleep: let it run free for
    // that, then close the gate again (the clock goes on from where it stands).
    void DisconnectGated(NCDeviceHandle device) {
        Time().FreeRun();
        EXPECT_EQ(Api().Disconnect(device, 0), 0);
        Time().Install(Time().Now());
    }
    void QuitGated(NCDeviceHandle device) {
        Time().FreeRun();
        Quit(device);
        Time().Install(Time().Now());
    }

    // Lets the monitor run n more passes and waits for them.
    void RunPasses(size_t n) {
        const size_t sleeps = Time().SleepCount();
        Time().AllowSleeps(n);
        ASSERT_TRUE(Time().WaitForSleeps(sleeps + n, std::chrono::seconds(30))) << "monitor passes did not run";
    }

    // Runs passes until pred holds (at most limit passes); true when it held.
    template <typename Pred>
    bool RunPassesUntil(Pred pred, size_t limit = 20) {
        for (size_t n = 0; n < limit && !pred(); ++n) RunPasses(1);
        return pred();
    }

    // Read-outs of driver state that no export shows (inline members only: no symbol crosses).
    static CAxisCamera& Camera(NCDeviceHandle device) {
        return *static_cast<CAxisCamera*>(reinterpret_cast<CNetworkCamera*>(device));
    }

    // How many requests the device got for target (path with query), and in total.
    size_t RequestsFor(const std::string& target) const {
        size_t n = 0;
        for (const std::string& t : Targets()) n += t == target ? 1 : 0;
        return n;
    }
    // Waits until the device has received n requests for target (answered or not); requests reach it
    // a little after the pass that made them.
    bool WaitForRequests(const std::string& target, size_t n, std::chrono::seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (RequestsFor(target) < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Last state the host heard for an alarm key (-1: none), and whether the key is present.
    int LastAlarmState(uint32_t key) const {
        int state = -1;
        for (const nchost::RecordedCall& c : recorder_.Calls(nchost::CallKind::AlarmState))
            if (c.key == key) state = static_cast<int>(c.state);
        return state;
    }
    // The state the host last heard for an alarm key, 0 when it never changed.
    int HeardState(uint32_t key) const { return LastAlarmState(key) < 0 ? 0 : LastAlarmState(key); }
    // key -> (present, text) of the last presence notice per key.
    bool AlarmPresent(uint32_t key, std::string* text = nullptr, uint32_t* type = nullptr) const {
        bool present = false;
        for (const nchost::RecordedCall& c : recorder_.Calls(nchost::CallKind::Alarm)) {
            if (c.key != key) continue;
            present = c.present != 0;
            if (text != nullptr) *text = c.text;
            if (type != nullptr) *type = c.type;
        }
        return present;
    }
    // The alarm of key is present with that text and type.
    void ExpectAlarm(uint32_t key, const std::string& text, uint32_t type) const {
        std::string seen;
        uint32_t seenType = 0xFFFF;
        EXPECT_TRUE(AlarmPresent(key, &seen, &seenType)) << "alarm " << key;
        EXPECT_EQ(seen, text) << "alarm " << key;
        EXPECT_EQ(seenType, type) << "alarm " << key;
    }
    bool AuxPresent(uint32_t key) const {
        bool present = false;
        for (const nchost::RecordedCall& c : recorder_.Calls(nchost::CallKind::AuxEvent))
            if (c.key == key) present = c.present != 0;
        return present;
    }

    // Runs the port discovery again, on the next probing Connect, against the parameter list list.
    void RediscoverPorts(NCDeviceHandle device, const char* list) {
        DisconnectGated(device);
        sim_->SetRoute("GET", kIoPortList, devicesim::MakeAnswer(200, "text/plain", list));
        ConnectAndRunFirstPass(device);
    }
    // The alarm (input) and aux (relay) keys present and absent, and the input ports of the driver.
    void ExpectPortTables(NCDeviceHandle device, const std::vector<uint32_t>& alarms,
                          const std::vector<uint32_t>& auxes, const std::vector<uint32_t>& absentAlarms,
                          const std::vector<uint32_t>& absentAuxes, const char* inputPorts) const {
        for (uint32_t key : alarms) EXPECT_TRUE(AlarmPresent(key)) << "alarm " << key;
        for (uint32_t key : auxes) EXPECT_TRUE(AuxPresent(key)) << "aux " << key;
        for (uint32_t key : absentAlarms) EXPECT_FALSE(AlarmPresent(key)) << "alarm " << key;
        for (uint32_t key : absentAuxes) EXPECT_FALSE(AuxPresent(key)) << "aux " << key;
        EXPECT_EQ(Camera(device).InputPorts(), inputPorts);
    }

    nchost::CallbackRecorder recorder_;
};

}  // namespace axistest
