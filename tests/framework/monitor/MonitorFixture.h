// A monitor-model device behind the exported interface, with the substitute host's protocol modules and
// callback recorder. The fake time is installed before the device is created, so the real monitor
// thread runs one pass per AllowSleeps; host callbacks are noted into the model's journal, so model
// operations and what the host heard appear in one sequence.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MonitorModelControl.h"
#include "NCCallbackRecorder.h"
#include "NCFakeProtocolModule.h"
#include "NCPluginLibrary.h"

namespace monitortest {

// FILETIME units.
constexpr int64_t kSecond = 10000000;
constexpr uint64_t kEpoch = 116444736000000000ull;        // 1970-01-01
constexpr uint64_t kStart = 133000000000000000ull;        // the fake clock's start

class MonitorLibrary {
public:
    static nchost::PluginLibrary& Get() {
        static nchost::PluginLibrary library(NC_MONITORMODEL_PATH);
        return library;
    }
    template <typename Fn>
    static Fn Hook(const char* name) {
        return reinterpret_cast<Fn>(Get().Symbol(name));
    }
};

inline IMonitorTime& Time() {
    static IMonitorTime* time = MonitorLibrary::Hook<IMonitorTime* (*)()>("MonitorModel_Time")();
    return *time;
}

// The text of a hand-written document under tests/metadata/golden, without its comment line.
inline std::string LoadGolden(const std::string& name) {
    std::ifstream in(std::string(NC_SOURCE_DIR) + "/tests/metadata/golden/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    if (text.rfind("# ", 0) == 0) text.erase(0, text.find('\n') + 1);
    return text;
}

// Waits until pred holds (polling); false after the time-out.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class MonitorDevice : public ::testing::Test {
public:
    static const nchost::PluginExports& api() { return MonitorLibrary::Get().Api(); }

protected:
    // Fake time unless a test says otherwise before SetUp (the real-time test).
    virtual bool UseFakeTime() const { return true; }

    void SetUp() override {
        if (UseFakeTime()) Time().Install(kStart);
        modules_.Install(api());
        device_ = NewDevice(recorder_);
        model_ = Control(device_);
    }

    void TearDown() override {
        modules_.StopThreads();
        // Hooks may refer to the test's locals; a gated monitor thread waits in its sleep, outside them.
        for (NCDeviceHandle d : devices_) ClearHooks(Control(d));
        Time().FreeRun();  // a gated monitor thread must be able to see its stop
        for (NCDeviceHandle d : devices_) api().Quit(d);
        devices_.clear();
        Time().Uninstall();
        EXPECT_EQ(modules_.Faults(), std::vector<std::string>{});
    }

    static IMonitorModel* Control(NCDeviceHandle device) {
        static auto control = MonitorLibrary::Hook<IMonitorModel* (*)(NCDeviceHandle)>("MonitorModel_Control");
        return control(device);
    }

    // A further device (Quit in TearDown) whose host callbacks go to recorder and into its journal.
    NCDeviceHandle NewDevice(nchost::CallbackRecorder& recorder) {
        static auto create = MonitorLibrary::Hook<NCDeviceHandle (*)(uint32_t, const char*, const char*, uint32_t,
                                                                     const char*)>("MonitorModel_Create");
        NCDeviceHandle device = create(7, "root", "secret", 80, "10.0.0.5");
        devices_.push_back(device);
        IMonitorModel* model = Control(device);
        recorder.SetObserver([model](const nchost::RecordedCall& call) { NoteCall(model, call); });
        recorder.Register(api(), device);
        return device;
    }

    static void ClearHooks(IMonitorModel* model) {
        for (MonitorOp op : {MonitorOp::ReadIOConfiguration, MonitorOp::SetupMotionDetection,
                             MonitorOp::PollMotionStatus, MonitorOp::PollIOStates, MonitorOp::GetConfigSignature}) {
            model->SetHook(op, {});
        }
    }

    // TearDown leaves device alone (one that the test quits some other way).
    void ForgetDevice(NCDeviceHandle device) {
        for (auto it = devices_.begin(); it != devices_.end(); ++it) {
            if (*it == device) {
                devices_.erase(it);
                break;
            }
        }
    }

    // Quits one device now.
    void QuitDevice(NCDeviceHandle device) {
        ForgetDevice(device);
        api().Quit(device);
    }

    // Stream entries 0..count-1 get an RTSP instance of the fake module.
    void OpenStreams(NCDeviceHandle device, uint32_t count) {
        for (uint32_t n = 0; n < count; ++n) api().SetProtocol("RTSP", n, device);
        ASSERT_EQ(api().UpdateData(device), ENC_SUCCESSFUL);
    }

    // Connects channel 0 and waits for the monitor's first pass to end.
    void ConnectAndRunFirstPass() {
        OpenStreams(device_, 1);
        const size_t sleeps = Time().SleepCount();
        ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
        ASSERT_TRUE(Time().WaitForSleeps(sleeps + 1, std::chrono::seconds(10)));
    }

    // Lets the monitor run n more passes (each ending in a sleep) and waits for them.
    void RunPasses(size_t n) {
        const size_t sleeps = Time().SleepCount();
        Time().AllowSleeps(n);
        ASSERT_TRUE(Time().WaitForSleeps(sleeps + n, std::chrono::seconds(10))) << "monitor passes did not run";
    }

    // Pass number of a journal time: pass k (from 0) runs at kStart + k seconds while no pass is slow.
    static int64_t PassOf(const JournalEntry& entry) {
        return (static_cast<int64_t>(entry.time) - static_cast<int64_t>(kStart)) / kSecond;
    }

    // Pass numbers at which the journal holds what.
    std::vector<int64_t> PassesOf(const std::string& what) {
        std::vector<int64_t> passes;
        for (const JournalEntry& e : model_->Journal()) {
            if (e.what == what) passes.push_back(PassOf(e));
        }
        return passes;
    }

    // Quits a device whose monitor thread may wait in a gated sleep, then closes the gate again for
    // the next device (the clock goes on from where it stands).
    void QuitGated(NCDeviceHandle device) {
        Time().FreeRun();
        QuitDevice(device);
        Time().Install(Time().Now());
    }

    // Notes a host callback into the model's journal (metadata documents are left out).
    static void NoteCall(IMonitorModel* model, const nchost::RecordedCall& call) {
        const std::string text = Describe(call);
        if (!text.empty()) model->Note(text);
    }

    // How a host callback appears in the journal.
    static std::string Describe(const nchost::RecordedCall& call) {
        using nchost::CallKind;
        switch (call.kind) {
            case CallKind::Alarm:
                return (call.present != 0 ? "alarm+ " : "alarm- ") + std::to_string(call.key);
            case CallKind::AlarmState:
                return "alarm-state " + std::to_string(call.key) + "=" + std::to_string(call.state);
            case CallKind::AuxEvent:
                return (call.present != 0 ? "aux+ " : "aux- ") + std::to_string(call.key);
            case CallKind::ConfigChanged:
                return "config-changed " + call.text;
            case CallKind::Metadata:
                return "";
            default:
                return nchost::CallKindName(call.kind);
        }
    }

    nchost::FakeProtocolModule modules_;
    nchost::CallbackRecorder recorder_;
    NCDeviceHandle device_ = nullptr;
    IMonitorModel* model_ = nullptr;

private:
    std::vector<NCDeviceHandle> devices_;
};

}  // namespace monitortest
