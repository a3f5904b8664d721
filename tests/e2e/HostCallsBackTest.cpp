// A host that calls the device's exports from the notices it receives, through the exported interface
// of the Axis driver (loaded with dlopen, its monitor thread on the fake time) against the simulated
// device: Quit from a notice of the monitor thread, Disconnect from the host's thread while such a
// notice waits for the device mutex, and locked exports called from the notices of a probing Connect.
// Every export made here must return within two seconds; one that never returns ends the program
// with a message instead of leaving the run to its time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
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

constexpr auto kLimit = 2s;              // what each export may take here
constexpr auto kHang = 15s;              // taken as never returning
const char kPortStates[] = "/axis-cgi/io/port.cgi?checkactive=1,2";

using nchost::Eventually;
using nchost::Seconds;

double TimeCall(const char* what, const std::function<void()>& fn) { return nchost::TimeCall(what, fn, kHang); }

// One observed notice: what, and on which thread.
struct Seen {
    CallKind kind;
    uint32_t key;
    uint32_t present;
    uint32_t value;  // metadata document kind
    std::thread::id thread;
};

class HostCallsBack : public AxisClock {
protected:
    // Forgets a device that a notice has quit: the fixture must not quit it again.
    void Forget(NCDeviceHandle device) {
        for (auto it = devices_.begin(); it != devices_.end(); ++it) {
            if (*it == device) {
                devices_.erase(it);
                return;
            }
        }
    }
    std::vector<Seen> SeenOn(std::thread::id thread) {
        std::lock_guard<std::mutex> lock(seenMutex_);
        std::vector<Seen> out;
        for (const Seen& s : seen_)
            if (s.thread == thread) out.push_back(s);
        return out;
    }
    void Note(const RecordedCall& call) {
        std::lock_guard<std::mutex> lock(seenMutex_);
        seen_.push_back(Seen{call.kind, call.key, call.present, call.value, std::this_thread::get_id()});
    }

    std::mutex seenMutex_;
    std::vector<Seen> seen_;
};

// The notices of the monitor thread's first pass that a host might quit the device from.
struct NoticeCase {
    const char* name;
    const char* persona;
    uint32_t io, motion;
    std::function<bool(const RecordedCall&)> trigger;
};

std::vector<NoticeCase> MonitorNotices() {
    return {
        // Delivered under the alarm table's notice-order lock.
        {"alarm state of input 1 (polling)", persona::kCamera540, 1, 0,
         [](const RecordedCall& c) { return c.kind == CallKind::AlarmState && c.key == 9 && c.state == 1; }},
        // A relay output found by the first I/O read.
        {"auxiliary presence (polling)", persona::kCamera540, 1, 0,
         [](const RecordedCall& c) { return c.kind == CallKind::AuxEvent && c.present == 1; }},
        // The motion set-up restarts the metadata output: its configuration document.
        {"metadata configuration document (event mode)", persona::kCamera980, 0, 1,
         [](const RecordedCall& c) { return c.kind == CallKind::Metadata && c.value == NC_METADATA_CONFIG_DOCUMENT; }},
    };
}

// The rest of the pass must neither use the freed device (the sanitizer builds see any access) nor
// reach the host; the device is freed once the notice has returned.
TEST_F(HostCallsBack, QuitFromANoticeOfTheMonitorThread) {
    for (const NoticeCase& c : MonitorNotices()) {
        SCOPED_TRACE(c.name);
        Play(c.persona);
        // Both inputs switch in one poll: the second state change comes after the Quit.
        sim_->SetRoute("GET", kPortStates, MakeAnswer(200, "text/plain", "port1=active\nport2=active\n"));
        NCDeviceHandle device = Device(kCamera, kUser, c.io, c.motion);
        const std::thread::id host = std::this_thread::get_id();
        std::atomic<bool> fired{false};
        std::atomic<bool> returned{false};
        std::atomic<double> took{-1};
        std::atomic<size_t> callsAtQuit{0};
        std::atomic<bool> connected{false};
        recorder_.SetObserver([&, device](const RecordedCall& call) {
            if (std::this_thread::get_id() == host || !c.trigger(call) || fired.exchange(true)) return;
            // No other call of the device may run during Quit: the host's Connect returns first (the
            // monitor thread's first notice may come before it has).
            if (!Eventually([&] { return connected.load(); }, kHang)) return;
            const auto t0 = Clock::now();
            Api().Quit(device);
            took = Seconds(Clock::now() - t0);
            callsAtQuit = recorder_.Calls().size();
            returned = true;
        });
        ASSERT_EQ(Api().Connect(device, 0), 0);
        connected = true;
        const bool quitReturned = Eventually([&] { return returned.load(); }, kHang);
        if (!quitReturned) {
            std::fprintf(stderr, "%s: Quit from the notice did not return\n", c.name);
            std::fflush(stderr);
            std::_Exit(1);
        }
        Forget(device);
        EXPECT_LT(took.load(), Seconds(kLimit));
        std::printf("[ timing ] Quit from %s: %.3f s\n", c.name, took.load());
        // Whatever the pass would still have told the host is dropped.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(recorder_.Calls().size(), callsAtQuit.load());
        recorder_.SetObserver(nullptr);
        recorder_.Clear();
        sim_->ClearLog();
    }
}

// The notice sleeps first, so that the host's Disconnect surely holds the device mutex and waits for
// the monitor thread when the notice asks for the mutex: the notice's call gives up instead, the
// thread ends, and nothing of it reaches the host after Disconnect has returned.
TEST_F(HostCallsBack, DisconnectWhileAMonitorNoticeIsInALockedExport) {
    using Export = std::function<int32_t(const nchost::PluginExports&, NCDeviceHandle)>;
    struct Case {
        const char* name;
        Export call;
    };
    const Case cases[] = {
        {"UpdateData", [](const nchost::PluginExports& api, NCDeviceHandle d) { return api.UpdateData(d); }},
        {"Connect", [](const nchost::PluginExports& api, NCDeviceHandle d) { return api.Connect(d, 0); }},
    };
    Play(persona::kCamera540);
    sim_->SetRoute("GET", kPortStates, MakeAnswer(200, "text/plain", "port1=active\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
        std::atomic<bool> inNotice{false};
        std::atomic<int32_t> answer{-1};
        recorder_.SetObserver([&, device](const RecordedCall& call) {
            if (call.kind != CallKind::AlarmState || call.key != 9 || inNotice.exchange(true)) return;
            std::this_thread::sleep_for(300ms);
            answer = c.call(Api(), device);
        });
        ASSERT_EQ(Api().Connect(device, 0), 0);
        ASSERT_TRUE(Eventually([&] { return inNotice.load(); }));
        int32_t disconnected = -1;
        const double took = TimeCall("Disconnect", [&] { disconnected = Api().Disconnect(device, 0); });
        std::printf("[ timing ] Disconnect while the notice is in %s: %.3f s\n", c.name, took);
        EXPECT_EQ(disconnected, 0);
        EXPECT_LT(took, Seconds(kLimit));
        // Given up at once: the thread has been told to stop (unless the call had the mutex first).
        EXPECT_TRUE(answer.load() == ENC_NOT_AVAILABLE || answer.load() == ENC_SUCCESSFUL) << answer.load();
        EXPECT_EQ(Camera(device).MonitorThread(), nullptr);
        const size_t calls = recorder_.Calls().size();
        Time().FreeRun();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(recorder_.Calls().size(), calls) << "a notice came after Disconnect returned";
        EXPECT_EQ(Api().IsConnected(device, 0), 0);
        recorder_.SetObserver(nullptr);
        QuitGated(device);
        recorder_.Clear();
    }
}

// The presence notices of the topic registration and the metadata configuration document come while
// the probing Connect runs on the host's thread; a host that calls a locked export from them gets its
// answer, Connect returns, and the host hears the same notices in the same order as a host that does
// not call back, all before Connect returns.
TEST_F(HostCallsBack, LockedExportsFromTheNoticesOfAProbingConnect) {
    Play(persona::kCamera980);
    auto connectOnce = [&](bool callBack, std::vector<int32_t>* answers) {
        {
            // A thread's id may come back on a later thread: each run counts only its own notices.
            std::lock_guard<std::mutex> lock(seenMutex_);
            seen_.clear();
        }
        NCDeviceHandle device = Device(kCamera, kUser, 0, 1);
        std::atomic<std::thread::id> connecting{};
        std::mutex answersMutex;
        recorder_.SetObserver([&, device](const RecordedCall& call) {
            Note(call);
            if (!callBack || std::this_thread::get_id() != connecting.load()) return;
            if (call.kind != CallKind::Alarm && call.kind != CallKind::Metadata) return;
            const int32_t answer = Api().UpdateData(device);
            std::lock_guard<std::mutex> lock(answersMutex);
            answers->push_back(answer);
        });
        int32_t connected = -1;
        std::thread::id thread;
        size_t seenAtReturn = 0;
        const double took = TimeCall(callBack ? "Connect of the calling-back host" : "Connect", [&] {
            thread = std::this_thread::get_id();
            connecting = thread;
            connected = Api().Connect(device, 0);
            seenAtReturn = SeenOn(thread).size();
        });
        std::printf("[ timing ] Connect%s: %.3f s\n", callBack ? " whose notices call UpdateData" : "", took);
        EXPECT_EQ(connected, 0);
        EXPECT_LT(took, Seconds(kLimit));
        std::vector<Seen> seen = SeenOn(thread);
        EXPECT_EQ(seen.size(), seenAtReturn) << "notices of the Connect came after it returned";
        // Later exports still take the mutex.
        EXPECT_LT(TimeCall("UpdateData after the Connect", [&] { EXPECT_EQ(Api().UpdateData(device), 0); }),
                  Seconds(kLimit));
        recorder_.SetObserver(nullptr);
        QuitGated(device);
        recorder_.Clear();
        return seen;
    };
    std::vector<int32_t> unused;
    const std::vector<Seen> quiet = connectOnce(false, &unused);
    std::vector<int32_t> answers;
    const std::vector<Seen> callingBack = connectOnce(true, &answers);

    auto shape = [](const std::vector<Seen>& seen) {
        std::vector<std::tuple<int, uint32_t, uint32_t, uint32_t>> out;
        for (const Seen& s : seen) out.emplace_back(static_cast<int>(s.kind), s.key, s.present, s.value);
        return out;
    };
    EXPECT_EQ(shape(callingBack), shape(quiet));
    size_t alarms = 0, documents = 0;
    for (const Seen& s : callingBack) {
        alarms += s.kind == CallKind::Alarm ? 1 : 0;
        documents += s.kind == CallKind::Metadata ? 1 : 0;
    }
    EXPECT_GT(alarms, 0u) << "the topic registration made no presence notice";
    EXPECT_GT(documents, 0u) << "no configuration document during Connect";
    EXPECT_EQ(answers.size(), alarms + documents);
    for (int32_t answer : answers) EXPECT_EQ(answer, ENC_SUCCESSFUL);
}

// A host that quits the device from the first notice of a probing Connect: Connect still answers, and
// what the Connect had made besides that notice never reaches the host.
TEST_F(HostCallsBack, QuitFromANoticeOfAProbingConnect) {
    Play(persona::kCamera980);
    NCDeviceHandle device = Device(kCamera, kUser, 0, 1);
    std::atomic<std::thread::id> connecting{};
    std::atomic<bool> quit{false};
    std::atomic<size_t> callsAtQuit{0};
    recorder_.SetObserver([&, device](const RecordedCall& call) {
        if (call.kind != CallKind::Alarm || std::this_thread::get_id() != connecting.load() || quit.exchange(true))
            return;
        Api().Quit(device);
        callsAtQuit = recorder_.Calls().size();
    });
    int32_t connected = -1;
    const double took = TimeCall("Connect whose first notice quits the device", [&] {
        connecting = std::this_thread::get_id();
        connected = Api().Connect(device, 0);
    });
    ASSERT_TRUE(quit.load()) << "no presence notice during Connect";
    Forget(device);
    EXPECT_EQ(connected, 0);
    EXPECT_LT(took, Seconds(kLimit));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder_.Calls().size(), callsAtQuit.load()) << "the host heard of the device after its Quit";
    recorder_.SetObserver(nullptr);
}

}  // namespace
}  // namespace axistest
