// A host that switches relays from its state notices, through the exported interface of the Axis
// driver (loaded with dlopen, its monitor thread on the fake time) against the simulated device: "input
// on: switch relay 701" and "relay 701 switched: mirror it on relay 702", with the first notice told on
// the host's own thread, on the monitor thread, on a module's thread and held back inside a locked
// export; and a pulse made inside a locked export, which must reach the host whole.
// Every call made from a notice must return; one that does not ends the program naming it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AxisClockFixture.h"
#include "NCTimedCall.h"

namespace axistest {
namespace {

using devicesim::MakeAnswer;
using nchost::CallKind;
using nchost::RecordedCall;
namespace persona = devicesim::persona;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kHang = 15s;  // taken as never returning
constexpr uint32_t kInputKey = 9;     // input 1 of the polling camera
constexpr uint32_t kModuleAlarm = 700;
constexpr uint32_t kRelay = 701;
constexpr uint32_t kMirror = 702;
const char kPortStates[] = "/axis-cgi/io/port.cgi?checkactive=1,2";

class HostSwitchesStates : public AxisClock {
protected:
    // The host's rules, run from its notices on the thread that told them: an input that goes on or
    // off switches relay 701 the same way, and relay 701's state is mirrored on relay 702. The name of
    // the call under way is kept for the watchdog.
    void SwitchRelaysFromNotices(NCDeviceHandle device) {
        recorder_.SetObserver([this, device](const RecordedCall& c) {
            if (c.kind == CallKind::AlarmState && (c.key == kInputKey || c.key == kModuleAlarm)) {
                Switch("SetAuxValue(701) from an input's state notice", device, kRelay, c.state);
            } else if (c.kind == CallKind::AuxState && c.key == kRelay) {
                Switch("SetAuxValue(702) from the state notice of relay 701", device, kMirror, c.state);
            }
        });
    }

    void Switch(const char* what, NCDeviceHandle device, uint32_t relay, uint32_t state) {
        const char* outer = inFlight_.exchange(what);  // calls nest: relay 702 inside relay 701's notice
        const int32_t answer = Api().SetAuxValue(relay, state, device);
        inFlight_ = outer;
        std::lock_guard<std::mutex> lock(answersMutex_);
        answers_.push_back(answer);
    }

    // Waits for pred; when it does not come, a call from a notice hangs: the program ends naming it.
    template <typename Pred>
    void WaitOrDie(const char* what, Pred pred) {
        const auto end = Clock::now() + kHang;
        while (!pred()) {
            if (Clock::now() > end) {
                const char* call = inFlight_.load();
                std::fprintf(stderr, "%s: no end; hung in %s\n", what, call != nullptr ? call : "(no call)");
                std::fflush(stderr);
                std::_Exit(1);
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    // The state notices of the keys in order: (alarm or aux, key, state).
    std::vector<std::tuple<CallKind, uint32_t, uint32_t>> StateNotices(const std::vector<uint32_t>& keys) const {
        std::vector<std::tuple<CallKind, uint32_t, uint32_t>> out;
        for (const RecordedCall& c : recorder_.Calls()) {
            if (c.kind != CallKind::AlarmState && c.kind != CallKind::AuxState) continue;
            for (uint32_t k : keys)
                if (c.key == k) out.emplace_back(c.kind, c.key, c.state);
        }
        return out;
    }
    size_t Heard(CallKind kind, uint32_t key, uint32_t state) const {
        size_t n = 0;
        for (const RecordedCall& c : recorder_.Calls(kind)) n += c.key == key && c.state == state ? 1 : 0;
        return n;
    }
    std::vector<int32_t> Answers() {
        std::lock_guard<std::mutex> lock(answersMutex_);
        return answers_;
    }

    // Relays 701 and 702 and the input alarm 700, filed by the stream's module.
    void FileRelaysAndInput(uintptr_t handle) {
        ASSERT_TRUE(module_->DeliverAuxEvent(handle, kRelay, 1, "Siren", 0).has_value());
        ASSERT_TRUE(module_->DeliverAuxEvent(handle, kMirror, 1, "Light", 0).has_value());
        ASSERT_TRUE(module_->DeliverAlarm(handle, kModuleAlarm, 1, "Door", 0, 2).has_value());
    }

    std::atomic<const char*> inFlight_{nullptr};
    std::mutex answersMutex_;
    std::vector<int32_t> answers_;
};

// Whether the first notice is told on the host's thread, the monitor thread, a module's thread or held
// back inside a locked export, the calls it leads to return and the host hears every switch in order.
TEST_F(HostSwitchesStates, SetAuxValueFromStateNotices) {
    enum class From { HostCall, MonitorThread, ModuleThread, HeldBack };
    struct Case {
        const char* name;
        From from;
        bool input;  // the first notice is an input's (else relay 701's)
    };
    const Case cases[] = {
        {"relay state, SetAuxValue on the host's thread", From::HostCall, false},
        {"relay state, from a module's thread", From::ModuleThread, false},
        {"relay state, held back inside Connect", From::HeldBack, false},
        {"input state, polled on the monitor thread", From::MonitorThread, true},
        {"input state, from a module's thread", From::ModuleThread, true},
        {"input state, held back inside Connect", From::HeldBack, true},
    };
    Play(persona::kCamera540);
    sim_->SetRoute("GET", kPortStates, MakeAnswer(200, "text/plain", "port1=active\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCDeviceHandle device = Device(kCamera, kUser, c.from == From::MonitorThread ? 1 : 0, 0);
        const uintptr_t handle = module_->LiveHandle(0);
        ASSERT_NE(handle, 0u);
        FileRelaysAndInput(handle);
        recorder_.Clear();
        {
            std::lock_guard<std::mutex> lock(answersMutex_);
            answers_.clear();
        }
        SwitchRelaysFromNotices(device);
        const uint32_t inputKey = c.from == From::MonitorThread ? kInputKey : kModuleAlarm;
        bool connected = false;
        std::thread moduleThread;
        switch (c.from) {
            case From::HostCall:
                nchost::TimeCall("SetAuxValue(701) on the host's thread",
                                 [&] { EXPECT_EQ(Api().SetAuxValue(kRelay, 1, device), ENC_SUCCESSFUL); }, kHang);
                break;
            case From::MonitorThread:
                ASSERT_EQ(Api().Connect(device, 0), 0);
                connected = true;
                break;
            case From::ModuleThread:
                // Joined once the notices are in: the watchdog names a delivery that never ends.
                moduleThread = std::thread([&] {
                    if (c.input)
                        module_->DeliverAlarmState(handle, 1, kModuleAlarm);
                    else
                        module_->DeliverAuxState(handle, 1, kRelay);
                });
                break;
            case From::HeldBack:
                module_->SetEntryHook(nchost::kEntryStart, [&](uintptr_t h) {
                    if (c.input)
                        module_->DeliverAlarmState(h, 1, kModuleAlarm);
                    else
                        module_->DeliverAuxState(h, 1, kRelay);
                });
                nchost::TimeCall("Connect whose Start switches a state",
                                 [&] { EXPECT_EQ(Api().Connect(device, 0), 0); }, kHang);
                module_->SetEntryHook(nchost::kEntryStart, nullptr);
                connected = true;
                break;
        }
        const size_t switches = c.input ? 2 : 1;  // made from the notices
        WaitOrDie(c.name, [&] { return Answers().size() >= switches; });
        if (moduleThread.joinable()) moduleThread.join();
        std::vector<std::tuple<CallKind, uint32_t, uint32_t>> expected;
        if (c.input) expected.emplace_back(CallKind::AlarmState, inputKey, 1);
        expected.emplace_back(CallKind::AuxState, kRelay, 1);
        expected.emplace_back(CallKind::AuxState, kMirror, 1);
        EXPECT_EQ(StateNotices({inputKey, kRelay, kMirror}), expected);
        // Each switch went to the device and answered.
        EXPECT_EQ(Answers(), std::vector<int32_t>(switches, ENC_SUCCESSFUL));
        EXPECT_TRUE(WaitForRequests("/axis-cgi/io/output.cgi?action=702:/", 1, std::chrono::seconds(5)));
        recorder_.SetObserver(nullptr);
        if (connected) DisconnectGated(device);
        QuitGated(device);
        recorder_.Clear();
        sim_->ClearLog();
    }
}

// A pulse made inside a locked export (alarm 700 on and off, relay 701 off and on, an event message
// without a state, which sets its alarm on and straight back off) reaches the host whole and in order
// once the export has released the device mutex, before it returns.
TEST_F(HostSwitchesStates, APulseInsideALockedExportArrivesWhole) {
    Play(persona::kCamera540);
    NCDeviceHandle device = Device(kCamera, kUser, 0, 0);
    const uintptr_t handle = module_->LiveHandle(0);
    ASSERT_NE(handle, 0u);
    const std::string alpr =
        "<tt:MetadataStream xmlns:tt=\"x\"><tt:Event><wsnt:NotificationMessage><wsnt:Topic Dialect=\"d\">"
        "tnsaxis:CameraApplicationPlatform/Analysis/ALPR</wsnt:Topic><wsnt:Message><tt:Message><tt:Source/>"
        "<tt:Data><tt:SimpleItem Name=\"plate\" Value=\"ABC123\"/></tt:Data></tt:Message></wsnt:Message>"
        "</wsnt:NotificationMessage></tt:Event></tt:MetadataStream>";
    ASSERT_TRUE(module_->DeliverAlarm(handle, kModuleAlarm, 1, "Door", 0, 2).has_value());
    ASSERT_TRUE(module_->DeliverAuxEvent(handle, kRelay, 1, "Siren", 1).has_value());
    ASSERT_TRUE(module_->DeliverAlarm(handle, 508, 1, "Plate", 0, 4).has_value());
    recorder_.Clear();
    std::atomic<bool> pulsed{false};
    module_->SetEntryHook(nchost::kEntryStart, [&](uintptr_t h) {
        if (pulsed.exchange(true)) return;
        module_->DeliverAlarmState(h, 1, kModuleAlarm);
        module_->DeliverAlarmState(h, 0, kModuleAlarm);
        module_->DeliverAuxState(h, 0, kRelay);
        module_->DeliverAuxState(h, 1, kRelay);
        module_->DeliverMetadata(h, reinterpret_cast<const uint8_t*>(alpr.data()), static_cast<uint32_t>(alpr.size()),
                                 7, 0, 3);
    });
    size_t heardAtReturn = 0;
    nchost::TimeCall("Connect whose Start makes the pulses", [&] {
        EXPECT_EQ(Api().Connect(device, 0), 0);
        heardAtReturn = StateNotices({kModuleAlarm, kRelay, 508}).size();
    }, kHang);
    module_->SetEntryHook(nchost::kEntryStart, nullptr);
    ASSERT_TRUE(pulsed.load());
    const std::vector<std::tuple<CallKind, uint32_t, uint32_t>> expected = {
        {CallKind::AlarmState, kModuleAlarm, 1}, {CallKind::AlarmState, kModuleAlarm, 0},
        {CallKind::AuxState, kRelay, 0},         {CallKind::AuxState, kRelay, 1},
        {CallKind::AlarmState, 508, 1},          {CallKind::AlarmState, 508, 0},
    };
    EXPECT_EQ(StateNotices({kModuleAlarm, kRelay, 508}), expected);
    EXPECT_EQ(heardAtReturn, expected.size()) << "told after Connect returned";
    DisconnectGated(device);
    QuitGated(device);
}

}  // namespace
}  // namespace axistest
