// A host that tears a device down from inside a notice, through the exported interface of the Axis
// driver (its monitor thread on the fake time) against the simulated device: nothing is destroyed
// while its own callback is still on the stack, no teardown waits for a thread that waits for a lock
// the calling thread holds, a stream instance is destroyed by the thread that takes it out of its slot
// (inside a locked export, once the device mutex is released), and the passes of one device never overlap when a monitor thread is stopped from its own notice and
// the host connects again meanwhile. A call that hangs ends the program with a message naming it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MotionStreamFixture.h"
#include "NCTimedCall.h"

namespace axistest {
namespace {

using devicesim::MakeAnswer;
using nchost::CallKind;
using nchost::RecordedCall;
namespace persona = devicesim::persona;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLimit = 2s;   // what each export may take here
constexpr auto kHang = 15s;   // taken as never returning

using nchost::Eventually;
using nchost::Seconds;

// A call on another thread that never comes back cannot be failed and torn down like a test.
template <typename Pred>
void AwaitOrDie(const std::string& what, Pred pred) {
    if (Eventually(pred, kHang)) return;
    std::fprintf(stderr, "%s did not return within %lld s\n", what.c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kHang).count()));
    std::fflush(stderr);
    std::_Exit(1);
}

class TeardownUnderCallback : public MotionStream {
protected:
    void Forget(NCDeviceHandle device) {
        for (auto it = devices_.begin(); it != devices_.end(); ++it) {
            if (*it == device) {
                devices_.erase(it);
                return;
            }
        }
    }
};

// The motion-window state notice comes from inside the motion-data stream's own transfer callback.
// Quit and DeviceDisconnect stop that stream there: its client must outlive the poll it is in.
TEST_F(TeardownUnderCallback, QuitOrDeviceDisconnectFromAMotionWindowNoticeOfAPollingCamera) {
    struct Case {
        const char* name;
        bool quit;
    };
    for (const Case c : {Case{"Quit", true}, Case{"DeviceDisconnect", false}}) {
        SCOPED_TRACE(c.name);
        feed_ = std::make_shared<devicesim::CStreamFeed>();
        feed_->Push("group=0;level=60;threshold=20;\r\n");
        NCDeviceHandle device = StreamingDevice();
        const std::thread::id host = std::this_thread::get_id();
        std::atomic<bool> connected{false}, fired{false}, returned{false};
        std::atomic<int32_t> answer{-1};
        std::atomic<size_t> callsAtReturn{0};
        std::atomic<double> took{-1};
        recorder_.SetObserver([&, device](const RecordedCall& call) {
            if (std::this_thread::get_id() == host || call.kind != CallKind::AlarmState || call.key != 0 ||
                call.state != 1 || fired.exchange(true))
                return;
            if (!Eventually([&] { return connected.load(); }, kHang)) return;
            const auto t0 = Clock::now();
            if (c.quit) {
                Api().Quit(device);
            } else {
                answer = Api().DeviceDisconnect(device);
            }
            took = Seconds(Clock::now() - t0);
            callsAtReturn = recorder_.Calls().size();
            returned = true;
        });
        ASSERT_EQ(Api().Connect(device, 0), 0);
        connected = true;
        Time().FreeRun();
        AwaitOrDie(std::string(c.name) + " from the motion-window notice", [&] { return returned.load(); });
        EXPECT_LT(took.load(), Seconds(kLimit));
        std::printf("[ timing ] %s from the motion-window notice: %.3f s\n", c.name, took.load());
        if (c.quit) {
            Forget(device);
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(recorder_.Calls().size(), callsAtReturn.load()) << "the host heard of the device after its Quit";
        } else {
            EXPECT_EQ(answer.load(), ENC_SUCCESSFUL);
            AwaitOrDie("the monitor thread's end after DeviceDisconnect",
                       [&] { return Camera(device).MonitorThread() == nullptr; });
            EXPECT_EQ(Api().IsConnected(device, 0), 0);
            EXPECT_FALSE(Camera(device).MotionDataStreamRunning());
            recorder_.SetObserver(nullptr);
            // The device goes on: a new Connect starts the stream again.
            recorder_.Clear();
            ASSERT_EQ(Api().Connect(device, 0), 0);
            // The old transfer's answer on the device's side may still be waiting for data it can no longer
            // send, and take a record that is fed now: fed again until the new transfer has brought one.
            EXPECT_TRUE(Eventually([&] {
                feed_->Push("group=0;level=10;threshold=20;\r\n");
                std::this_thread::sleep_for(20ms);
                const std::vector<std::string> documents = ValuesDocuments();
                return !documents.empty() && HasLevel(documents.back(), 10);
            })) << "the new stream's data did not reach the host";
            Quit(device);
        }
        recorder_.SetObserver(nullptr);
        recorder_.Clear();
        sim_->ClearLog();
        Time().Install(Time().Now());
    }
}

// The input's state notice holds the alarm table's lock while a module's thread waits for it with an
// alarm of the stream. A Quit from that notice, or an UpdateData that rebuilds the stream, must not wait
// there for the module's deliveries: the instance goes once the pass has ended.
TEST_F(TeardownUnderCallback, TeardownFromAnInputNoticeWhileAModuleThreadDeliversAlarms) {
    struct Case {
        const char* name;
        bool quit;
    };
    for (const Case c : {Case{"Quit", true}, Case{"UpdateData rebuilding the stream", false}}) {
        SCOPED_TRACE(c.name);
        Play(persona::kCamera540);
        sim_->SetRoute("GET", "/axis-cgi/io/port.cgi?checkactive=1,2", MakeAnswer(200, "text/plain", "port1=active\n"));
        NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
        const std::thread::id host = std::this_thread::get_id();
        const uintptr_t handle = module_->LiveHandle(0);
        ASSERT_NE(handle, 0u);
        std::atomic<bool> connected{false}, fired{false}, returned{false}, stopDelivering{false};
        std::atomic<int32_t> answer{-1};
        std::atomic<size_t> callsAtReturn{0};
        std::thread moduleThread;
        recorder_.SetObserver([&, device](const RecordedCall& call) {
            if (std::this_thread::get_id() == host || call.kind != CallKind::AlarmState || call.key != 9 ||
                fired.exchange(true))
                return;
            if (!Eventually([&] { return connected.load(); }, kHang)) return;
            // The module's thread now delivers alarms of the stream; they wait for the lock this notice holds.
            moduleThread = std::thread([&] {
                for (uint32_t n = 0; !stopDelivering.load(); ++n) {
                    if (!module_->DeliverAlarm(handle, 700, 1, "Stream alarm", n % 2, 4)) break;
                }
            });
            std::this_thread::sleep_for(100ms);  // widens the window: the delivery is waiting for the lock
            if (c.quit) {
                Api().Quit(device);
            } else {
                Api().SetResolution("640x480", 0, device);
                answer = Api().UpdateData(device);
            }
            callsAtReturn = recorder_.Calls().size();
            returned = true;
        });
        ASSERT_EQ(Api().Connect(device, 0), 0);
        connected = true;
        AwaitOrDie(std::string(c.name) + " from the input's state notice while a module delivers alarms",
                   [&] { return returned.load(); });
        // The module's delivery under way finishes first, then the instance goes.
        AwaitOrDie("the stream instance's destruction after the pass",
                   [&] { return module_->Instance(handle).has_value() && module_->Instance(handle)->destroyed; });
        stopDelivering = true;
        if (moduleThread.joinable()) moduleThread.join();
        if (c.quit) {
            Forget(device);
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(recorder_.Calls().size(), callsAtReturn.load()) << "the host heard of the device after its Quit";
            EXPECT_EQ(module_->LiveCount(), 0u);
        } else {
            EXPECT_EQ(answer.load(), ENC_SUCCESSFUL);
            EXPECT_NE(module_->LiveHandle(0), 0u) << "no new instance in the slot";
            EXPECT_NE(module_->LiveHandle(0), handle);
            recorder_.SetObserver(nullptr);
            QuitGated(device);
        }
        recorder_.SetObserver(nullptr);
        recorder_.Clear();
        sim_->ClearLog();
    }
}

// A frame notice on a module's delivery thread asks IsConnected, which holds a copy of the channel's
// instance while the host's thread takes the instance out of its slot. The host's thread destroys it,
// once the copy is gone, and not the delivery thread inside its own delivery.
TEST_F(TeardownUnderCallback, IsConnectedFromAFrameNoticeWhileAnotherThreadRemovesThatChannel) {
    struct Case {
        const char* name;
        bool quit;
    };
    Play(persona::kCamera540);
    for (const Case c : {Case{"UpdateData rebuilding the channel", false}, Case{"Quit", true}}) {
        SCOPED_TRACE(c.name);
        // Not connected: no monitor thread asks the instance anything, so every IsConnected is the notice's.
        NCDeviceHandle device = Device(kCamera, kUser, 0, 0);
        const uintptr_t handle = module_->LiveHandle(0);
        ASSERT_NE(handle, 0u);
        module_->SetEntryDelay(nchost::kEntryIsConnected, std::chrono::microseconds(300000));
        const size_t asked = module_->Count(nchost::kEntryIsConnected);
        std::atomic<bool> inNotice{false}, delivered{false};
        std::atomic<int32_t> connected{-1};
        recorder_.SetObserver([&, device](const RecordedCall& call) {
            if (call.kind != CallKind::Video || inNotice.exchange(true)) return;
            connected = Api().IsConnected(device, 0);
        });
        std::thread moduleThread([&] {
            std::vector<uint8_t> frame = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
            NCFrameInfo info{};
            info.keyFlag = 0;
            (void)module_->DeliverVideo(handle, frame.data(), static_cast<uint32_t>(frame.size()), &info, 0);
            delivered = true;
        });
        // The notice's call into the module has begun: its copy of the instance is taken.
        ASSERT_TRUE(Eventually([&] { return module_->Count(nchost::kEntryIsConnected) > asked; }));
        double took = 0;
        if (c.quit) {
            took = nchost::TimeCall("Quit during the frame notice's IsConnected", [&] { Quit(device); }, kHang);
        } else {
            Api().SetResolution("640x480", 0, device);
            took = nchost::TimeCall("UpdateData during the frame notice's IsConnected",
                                    [&] { EXPECT_EQ(Api().UpdateData(device), 0); }, kHang);
            EXPECT_NE(module_->LiveHandle(0), handle) << "the channel was not rebuilt";
        }
        std::printf("[ timing ] %s during the frame notice's IsConnected: %.3f s\n", c.name, took);
        EXPECT_LT(took, Seconds(kLimit));
        // Destroyed by the remover, before its call returned.
        const auto old = module_->Instance(handle);
        ASSERT_TRUE(old.has_value());
        EXPECT_TRUE(old->destroyed) << "the instance outlived the call that removed it";
        AwaitOrDie("IsConnected from the frame notice", [&] { return delivered.load(); });
        moduleThread.join();
        EXPECT_EQ(connected.load(), 0);
        module_->SetEntryDelay(nchost::kEntryIsConnected, std::chrono::microseconds(0));
        recorder_.SetObserver(nullptr);
        if (!c.quit) Quit(device);
        recorder_.Clear();
    }
}

// A host rebuilds a stream from a notice of that stream's own module, on the module's delivery thread.
// The old instance's destroy waits for that very delivery, so it cannot run inside it: UpdateData
// returns at once and the instance goes as soon as the delivery has ended, and in any case before the
// device's Quit returns (a notice that lasts into Quit).
TEST_F(TeardownUnderCallback, UpdateDataFromANoticeOfTheStreamItRebuilds) {
    using Deliver = std::function<void(nchost::FakeProtocolModule&, uintptr_t)>;
    const Deliver frame = [](nchost::FakeProtocolModule& module, uintptr_t handle) {
        std::vector<uint8_t> bytes = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
        NCFrameInfo info{};
        info.keyFlag = 0;
        (void)module.DeliverVideo(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &info, 0);
    };
    const Deliver alarm = [](nchost::FakeProtocolModule& module, uintptr_t handle) {
        (void)module.DeliverAlarm(handle, 700, 1, "Stream alarm", 0, 4);
    };
    struct Case {
        const char* name;
        CallKind kind;
        Deliver deliver;
        bool lastsIntoQuit;
    };
    const Case cases[] = {
        {"a frame notice", CallKind::Video, frame, false},
        {"an alarm notice", CallKind::Alarm, alarm, false},
        {"a frame notice that lasts into Quit", CallKind::Video, frame, true},
    };
    Play(persona::kCamera540);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCDeviceHandle device = Device(kCamera, kUser, 0, 0);
        const uintptr_t handle = module_->LiveHandle(0);
        ASSERT_NE(handle, 0u);
        std::atomic<bool> fired{false}, returned{false}, delivered{false}, destroyedInNotice{true}, quitting{false};
        std::atomic<int32_t> answer{-1};
        std::atomic<double> took{-1};
        recorder_.SetObserver([&, device](const RecordedCall& call) {
            if (call.kind != c.kind || fired.exchange(true)) return;
            Api().SetResolution("640x480", 0, device);
            const auto t0 = Clock::now();
            answer = Api().UpdateData(device);
            took = std::chrono::duration<double>(Clock::now() - t0).count();
            const auto old = module_->Instance(handle);
            destroyedInNotice = old.has_value() && old->destroyed;
            returned = true;
            if (c.lastsIntoQuit && Eventually([&] { return quitting.load(); }, kHang))
                std::this_thread::sleep_for(300ms);  // Quit is under way meanwhile
        });
        std::thread moduleThread([&] {
            c.deliver(*module_, handle);
            delivered = true;
        });
        AwaitOrDie(std::string("UpdateData from ") + c.name + " of the stream it rebuilds",
                   [&] { return returned.load(); });
        std::printf("[ timing ] UpdateData from %s of its own stream: %.3f s\n", c.name, took.load());
        EXPECT_LT(took.load(), Seconds(kLimit));
        EXPECT_EQ(answer.load(), 0);
        EXPECT_FALSE(destroyedInNotice.load()) << "destroyed inside its own delivery";
        EXPECT_NE(module_->LiveHandle(0), handle) << "the channel was not rebuilt";
        const auto oldDestroyed = [&] {
            const auto old = module_->Instance(handle);
            return old.has_value() && old->destroyed;
        };
        if (!c.lastsIntoQuit) {
            AwaitOrDie(std::string(c.name) + " that called UpdateData", [&] { return delivered.load(); });
            // Gone soon after the delivery ended, on a thread of the plug-in's own.
            EXPECT_TRUE(Eventually(oldDestroyed, kLimit)) << "the old instance outlived its delivery";
        }
        recorder_.SetObserver(nullptr);
        quitting = true;
        (void)nchost::TimeCall(std::string("Quit after UpdateData from ") + c.name, [&] { Quit(device); }, kHang);
        EXPECT_TRUE(oldDestroyed()) << "the old instance outlived Quit";
        EXPECT_EQ(module_->LiveCount(), 0u) << "an instance outlived Quit";
        AwaitOrDie(std::string(c.name) + " that called UpdateData", [&] { return delivered.load(); });
        moduleThread.join();
        recorder_.Clear();
    }
    EXPECT_TRUE(module_->Faults().empty()) << module_->Faults().front();
}

// A module's thread is in a notice whose host callback calls a locked export of the device, while the
// host rebuilds that module's stream in UpdateData. The module's destroy waits for the delivery, the
// delivery for the device mutex: the old instance goes once UpdateData has released the mutex, still
// before it returns.
TEST_F(TeardownUnderCallback, AModuleNoticeCallsALockedExportWhileTheHostRebuildsItsStream) {
    struct Case {
        const char* name;
        std::function<int32_t(const nchost::PluginExports&, NCDeviceHandle)> call;
    };
    const Case cases[] = {
        {"UpdateData", [](const nchost::PluginExports& api, NCDeviceHandle d) { return api.UpdateData(d); }},
        {"Disconnect", [](const nchost::PluginExports& api, NCDeviceHandle d) { return api.Disconnect(d, 1); }},
    };
    Play(persona::kCamera540);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCDeviceHandle device = Device(kCamera, kUser, 0, 0);
        const uintptr_t handle = module_->LiveHandle(0);
        ASSERT_NE(handle, 0u);
        const size_t destroys = module_->Count(nchost::kEntryDestroy);
        std::atomic<bool> inNotice{false}, fired{false}, delivered{false};
        std::atomic<int32_t> answer{-1};
        recorder_.SetObserver([&, device](const RecordedCall& call) {
            if (call.kind != CallKind::Alarm || call.key != 700 || fired.exchange(true)) return;
            inNotice = true;
            // The host's UpdateData has come to the old instance's destruction.
            if (!Eventually([&] { return module_->Count(nchost::kEntryDestroy) > destroys; }, kHang)) return;
            answer = c.call(Api(), device);
        });
        std::thread moduleThread([&] {
            (void)module_->DeliverAlarm(handle, 700, 1, "Stream alarm", 0, 4);
            delivered = true;
        });
        AwaitOrDie("the module's alarm notice", [&] { return inNotice.load(); });
        Api().SetResolution("640x480", 0, device);
        const double took = nchost::TimeCall(
            std::string("UpdateData rebuilding the stream while the module's notice calls ") + c.name,
            [&] { EXPECT_EQ(Api().UpdateData(device), 0); }, kHang);
        std::printf("[ timing ] UpdateData while the module's notice calls %s: %.3f s\n", c.name, took);
        EXPECT_LT(took, Seconds(kLimit));
        const auto old = module_->Instance(handle);
        ASSERT_TRUE(old.has_value());
        EXPECT_TRUE(old->destroyed) << "the instance outlived the call that removed it";
        EXPECT_NE(module_->LiveHandle(0), handle) << "the channel was not rebuilt";
        AwaitOrDie(std::string(c.name) + " from the module's alarm notice", [&] { return delivered.load(); });
        moduleThread.join();
        EXPECT_EQ(answer.load(), ENC_SUCCESSFUL);
        recorder_.SetObserver(nullptr);
        Quit(device);
        recorder_.Clear();
    }
    EXPECT_TRUE(module_->Faults().empty()) << module_->Faults().front();
}

// A notice held back in the UpdateData that rebuilt a stream quits the device before the old instance's
// put-off destruction has come: the instance still goes before the device is freed.
TEST_F(TeardownUnderCallback, QuitFromANoticeHeldBackInTheUpdateDataThatRebuiltAStream) {
    Play(persona::kCamera540);
    NCDeviceHandle device = Device(kCamera, kUser, 0, 0);
    const uintptr_t handle = module_->LiveHandle(0);
    ASSERT_NE(handle, 0u);
    std::atomic<bool> armed{true}, quitReturned{false};
    std::atomic<bool> oldDestroyedAtReturn{false};
    std::atomic<size_t> liveAtReturn{99};
    // The new instance's creation comes before the old one leaves its slot: an alarm of the old one
    // made there, on the host's thread inside the locked export, is held back.
    module_->SetCreateHook([&](uint32_t streamIndex) {
        if (streamIndex == 0 && armed.exchange(false)) (void)module_->DeliverAlarm(handle, 701, 1, "Held back", 0, 4);
    });
    recorder_.SetObserver([&, device](const RecordedCall& call) {
        if (call.kind != CallKind::Alarm || call.key != 701) return;
        Api().Quit(device);
        const auto old = module_->Instance(handle);
        oldDestroyedAtReturn = old.has_value() && old->destroyed;
        liveAtReturn = module_->LiveCount();
        quitReturned = true;
    });
    Api().SetResolution("640x480", 0, device);
    nchost::TimeCall("UpdateData whose held-back notice quits the device", [&] { (void)Api().UpdateData(device); },
                     kHang);
    Forget(device);
    module_->SetCreateHook(nullptr);
    recorder_.SetObserver(nullptr);
    ASSERT_TRUE(quitReturned.load()) << "the held-back notice did not reach the host";
    EXPECT_TRUE(oldDestroyedAtReturn.load()) << "the old instance outlived the Quit that freed its device";
    EXPECT_EQ(liveAtReturn.load(), 0u);
    EXPECT_TRUE(module_->Faults().empty()) << module_->Faults().front();
}

// The first input notice of the monitor thread disconnects the device and stays in the notice until the
// host has connected it again, and a while longer. The new monitor thread's passes wait for the old
// pass: nothing reaches the device from a pass while the old notice waits, the host's Connect does not
// wait for the old thread, and the passes go on once the notice has returned.
TEST_F(TeardownUnderCallback, DisconnectFromAMonitorNoticeThatWaitsWhileTheHostConnectsAgain) {
    Play(persona::kCamera540);
    const char kPortStates[] = "/axis-cgi/io/port.cgi?checkactive=1,2";
    sim_->SetRoute("GET", kPortStates, MakeAnswer(200, "text/plain", "port1=active\n"));
    NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
    const std::thread::id host = std::this_thread::get_id();
    std::atomic<bool> fired{false}, disconnected{false}, hostConnected{false}, returned{false};
    std::atomic<int32_t> answer{-1};
    std::atomic<size_t> requestsAtConnect{0}, requestsBeforeReturn{0};
    recorder_.SetObserver([&, device](const RecordedCall& call) {
        if (std::this_thread::get_id() == host || call.kind != CallKind::AlarmState || call.key != 9 ||
            fired.exchange(true))
            return;
        answer = Api().Disconnect(device, 0);
        disconnected = true;
        // Waits for the host: a Connect that waited for this thread would never return.
        if (!Eventually([&] { return hostConnected.load(); }, kHang)) return;
        std::this_thread::sleep_for(600ms);
        requestsBeforeReturn = sim_->Requests().size();
        returned = true;
    });
    ASSERT_EQ(Api().Connect(device, 0), 0);
    AwaitOrDie("Disconnect from the monitor notice", [&] { return disconnected.load(); });
    EXPECT_EQ(answer.load(), ENC_SUCCESSFUL);
    Time().FreeRun();
    const double took = nchost::TimeCall("Connect while the old monitor notice waits",
                                         [&] { EXPECT_EQ(Api().Connect(device, 0), 0); }, kHang);
    EXPECT_LT(took, Seconds(kLimit));
    // The probe's requests have reached the device.
    ASSERT_TRUE(sim_->WaitForRequests(sim_->Requests().size(), 5s, true));
    requestsAtConnect = sim_->Requests().size();
    hostConnected = true;
    AwaitOrDie("the monitor notice's wait", [&] { return returned.load(); });
    EXPECT_EQ(requestsBeforeReturn.load(), requestsAtConnect.load())
        << "a pass of the new monitor thread ran while the old one was still in its notice";
    // The new thread's passes run now, and the old pass ended without asking the device anything more.
    EXPECT_TRUE(Eventually([&] { return sim_->Requests().size() > requestsAtConnect.load(); }));
    EXPECT_NE(Camera(device).MonitorThread(), nullptr);
    const double disconnectTook = nchost::TimeCall("Disconnect after the notice returned",
                                                   [&] { EXPECT_EQ(Api().Disconnect(device, 0), 0); }, kHang);
    EXPECT_LT(disconnectTook, Seconds(kLimit));
    EXPECT_EQ(Camera(device).MonitorThread(), nullptr);
    recorder_.SetObserver(nullptr);
    QuitGated(device);
}

// The port discovery of an older device asks port by port and stops between two requests once its
// thread was told to. Stopped from the notice of the first input it found, while the host connects
// again and a newer monitor thread is published: the stopped pass still sees its own stop, so the next
// port request after the notice is the newer pass's first.
TEST_F(TeardownUnderCallback, AStoppedPassSeesItsOwnStopWhenANewerThreadIsPublished) {
    Play(persona::kCamera440);
    NCDeviceHandle device = Device(kCamera, kUser, 1, 0);
    const std::thread::id host = std::this_thread::get_id();
    std::atomic<bool> fired{false}, disconnected{false}, hostConnected{false}, returned{false};
    std::atomic<size_t> targetsAtReturn{0};
    recorder_.SetObserver([&, device](const RecordedCall& call) {
        if (std::this_thread::get_id() == host || call.kind != CallKind::Alarm || call.key != 9 ||
            call.present != 1 || fired.exchange(true))
            return;
        EXPECT_EQ(Api().Disconnect(device, 0), ENC_SUCCESSFUL);
        disconnected = true;
        if (!Eventually([&] { return hostConnected.load(); }, kHang)) return;
        targetsAtReturn = Targets().size();
        returned = true;
    });
    ASSERT_EQ(Api().Connect(device, 0), 0);
    AwaitOrDie("Disconnect from the first input's presence notice", [&] { return disconnected.load(); });
    Time().FreeRun();
    nchost::TimeCall("Connect while the stopped pass is in its notice", [&] { EXPECT_EQ(Api().Connect(device, 0), 0); },
                     kHang);
    hostConnected = true;
    AwaitOrDie("the presence notice's wait", [&] { return returned.load(); });
    const std::string kCheck = "/axis-cgi/io/input.cgi?check=";
    std::string next;
    ASSERT_TRUE(Eventually([&] {
        const std::vector<std::string> targets = Targets();
        for (size_t n = targetsAtReturn.load(); n < targets.size(); ++n) {
            if (targets[n].rfind(kCheck, 0) == 0) {
                next = targets[n];
                return true;
            }
        }
        return false;
    })) << "the newer pass asked for no port";
    EXPECT_EQ(next, kCheck + "1") << "the stopped pass went on with its discovery";
    recorder_.SetObserver(nullptr);
    QuitGated(device);
}

}  // namespace
}  // namespace axistest
