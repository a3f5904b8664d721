// The monitor thread's rhythm (on the fake time, and once on the real clock) and its stop and join
// through Disconnect, DeviceDisconnect and Quit, also while other threads use the same device.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MonitorFixture.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NC_UNDER_TSAN 1
#endif
#endif
#ifndef NC_UNDER_TSAN
#define NC_UNDER_TSAN 0
#endif

namespace monitortest {
namespace {

using nchost::CallKind;
using namespace std::chrono_literals;

using MonitorThread = MonitorDevice;

TEST_F(MonitorThread, SleepIsOneSecondMinusThePassTime) {
    api().SetMotionEnabled(1, device_);
    // How long each pass takes on the clock, in FILETIME units.
    std::mutex mutex;
    std::deque<int64_t> durations = {
        0,                   // sleeps 1000 ms
        300 * 10000,         // 700 ms
        kSecond - 1,         // 999.9999 ms: 1 ms (whole milliseconds, rounded down)
        kSecond,             // a full second: the next pass follows at once
        3 * kSecond,         // likewise
        -5 * kSecond,        // clock set back during the pass: counts as 0, a full sleep
        12345,               // 1.2345 ms: 999 ms
    };
    model_->SetHook(MonitorOp::PollMotionStatus, [&] {
        std::lock_guard<std::mutex> lock(mutex);
        if (durations.empty()) return;
        Time().Advance(durations.front());
        durations.pop_front();
    });
    ConnectAndRunFirstPass();
    RunPasses(4);
    EXPECT_EQ(Time().Sleeps(), (std::vector<uint32_t>{1000, 700, 1, 1000, 999}));
    EXPECT_EQ(model_->JournalCount("PollMotionStatus"), 7u) << "two passes ran without a sleep before them";
}

TEST_F(MonitorThread, RunsOnA256KiBStack) {
#if defined(__SANITIZE_THREAD__) || NC_UNDER_TSAN
    GTEST_SKIP() << "ThreadSanitizer enlarges every thread's stack";
#endif
    api().SetMotionEnabled(1, device_);
    std::atomic<size_t> stackSize{0};
    model_->SetHook(MonitorOp::PollMotionStatus, [&stackSize] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
        size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
        stackSize = size;
    });
    ConnectAndRunFirstPass();
    EXPECT_EQ(stackSize.load(), 0x40000u);
}

TEST_F(MonitorThread, DisconnectOfTheLastStreamJoinsTheThread) {
    api().SetMotionEnabled(1, device_);
    OpenStreams(device_, 2);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    ASSERT_EQ(api().Connect(device_, 1), ENC_SUCCESSFUL);
    ASSERT_TRUE(Time().WaitForSleeps(1, 10s));
    EXPECT_EQ(api().Disconnect(device_, 0), ENC_SUCCESSFUL);
    EXPECT_TRUE(model_->HasMonitorThread()) << "channel 1 still streams";
    RunPasses(2);
    EXPECT_EQ(model_->JournalCount("PollMotionStatus"), 3u) << "the thread goes on";

    Time().FreeRun();
    EXPECT_EQ(api().Disconnect(device_, 1), ENC_SUCCESSFUL);
    EXPECT_FALSE(model_->HasMonitorThread());
    // Joined: no pass runs after Disconnect returned.
    const size_t polls = model_->JournalCount("PollMotionStatus");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(model_->JournalCount("PollMotionStatus"), polls);

    // The next first stream starts a new thread, which again runs the block twice.
    Time().Install(Time().Now());
    model_->ClearJournal();
    ASSERT_EQ(api().Connect(device_, 1), ENC_SUCCESSFUL);
    EXPECT_TRUE(model_->HasMonitorThread());
    ASSERT_TRUE(Time().WaitForSleeps(1, 10s));
    RunPasses(2);
    EXPECT_EQ(model_->JournalCount("SetupMotionDetection"), 2u);
}

TEST_F(MonitorThread, DisconnectWaitsForTheStepUnderWay) {
    api().SetMotionEnabled(1, device_);
    api().SetIOEnabled(1, device_);
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    model_->SetHook(MonitorOp::PollMotionStatus, [&] {
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    OpenStreams(device_, 1);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return inside; }));
    }
    auto disconnect = std::async(std::launch::async, [&] { return api().Disconnect(device_, 0); });
    EXPECT_EQ(disconnect.wait_for(200ms), std::future_status::timeout) << "must wait for the poll";
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        cv.notify_all();
    }
    ASSERT_EQ(disconnect.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(disconnect.get(), ENC_SUCCESSFUL);
    EXPECT_EQ(model_->JournalCount("PollIOStates"), 0u) << "the stop is seen right after the motion poll";
    EXPECT_EQ(Time().SleepCount(), 0u);
}

// The driver's steps look the thread up through the device to check the stop flag between their
// requests: the thread must be found from its first pass until it has ended.
TEST_F(MonitorThread, PassFindsItsThreadThroughTheDeviceFromStartToStop) {
    api().SetIOEnabled(1, device_);
    api().SetMotionEnabled(1, device_);
    std::atomic<bool> foundAtStart{false};
    std::atomic<bool> inside{false};
    std::atomic<bool> stopSeen{false};
    IMonitorModel* model = model_;
    model_->SetHook(MonitorOp::ReadIOConfiguration, [&, model] {
        foundAtStart = model->HasMonitorThread();
        inside = true;
        // As the driver would between two requests: wait for the stop, or give up after 5 s.
        stopSeen = Eventually([model] { return model->MonitorStopRequested(); });
    });
    OpenStreams(device_, 1);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    ASSERT_TRUE(Eventually([&] { return inside.load(); }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(api().Disconnect(device_, 0), ENC_SUCCESSFUL);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "the step should have seen the stop at once";
    EXPECT_TRUE(foundAtStart) << "published before the first pass";
    EXPECT_TRUE(stopSeen);
    EXPECT_EQ(model_->JournalCount("SetupMotionDetection"), 0u);
    EXPECT_FALSE(model_->HasMonitorThread());
}

// Presence notices come without the table's lock so that the host may call back into the device; a
// host that disconnects from inside a notice made on the monitor thread stops that very thread.
TEST_F(MonitorThread, DisconnectFromANoticeOnTheMonitorThread) {
    api().SetSecureConn(device_, 1, "/etc/ssl/device-ca.pem");
    api().SetIOEnabled(1, device_);
    NCDeviceHandle device = device_;
    IMonitorModel* model = model_;
    std::atomic<int32_t> result{-1};
    recorder_.SetObserver([device, model, &result](const nchost::RecordedCall& call) {
        NoteCall(model, call);
        if (call.kind == CallKind::Alarm && call.key == 1008 && call.present == 1) {
            result = api().Disconnect(device, 0);
        }
    });
    OpenStreams(device_, 1);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    ASSERT_TRUE(Eventually([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), ENC_SUCCESSFUL);
    EXPECT_FALSE(model_->HasMonitorThread());
    EXPECT_EQ(model_->JournalCount("PollIOStates"), 0u) << "the pass ends at its next stop check";
    // The device goes on: the next first stream starts a new thread.
    Time().FreeRun();
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    EXPECT_TRUE(model_->HasMonitorThread());
    EXPECT_TRUE(Eventually([&] { return model_->JournalCount("PollIOStates") > 0; }));
    recorder_.SetObserver([model](const nchost::RecordedCall& call) { NoteCall(model, call); });
}

// A thread stopped from inside its own pass still finishes that pass on the device: a Quit from another
// thread meanwhile must wait for it instead of freeing the device under it.
TEST_F(MonitorThread, QuitAfterADisconnectFromANoticeWaitsForThePassToEnd) {
    api().SetSecureConn(device_, 1, "/etc/ssl/device-ca.pem");
    NCDeviceHandle device = device_;
    IMonitorModel* model = model_;
    std::promise<void> disconnected;
    std::atomic<bool> quitReturned{false};
    std::atomic<bool> quitReturnedBeforeNoticeEnded{false};
    std::atomic<bool> noticeEnded{false};
    recorder_.SetObserver([&, device, model](const nchost::RecordedCall& call) {
        NoteCall(model, call);
        if (call.kind == CallKind::Alarm && call.key == 1008 && call.present == 1) {
            api().Disconnect(device, 0);
            disconnected.set_value();
            // The host's thread quits meanwhile; the rest of this pass still uses the device.
            Eventually([&] { return quitReturned.load(); }, 300ms);
            quitReturnedBeforeNoticeEnded = quitReturned.load();
            noticeEnded = true;
        }
    });
    OpenStreams(device_, 1);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    disconnected.get_future().wait();
    QuitDevice(device_);
    quitReturned = true;
    device_ = nullptr;
    ASSERT_TRUE(Eventually([&] { return noticeEnded.load(); }));
    EXPECT_FALSE(quitReturnedBeforeNoticeEnded.load()) << "Quit freed the device while its monitor pass ran";
}

// A Quit from a notice of the monitor thread leaves the device to that thread: it must end its pass
// and then itself (freeing the device), not run on for a device the host has let go of.
TEST_F(MonitorThread, QuitFromANoticeOnTheMonitorThreadEndsTheThread) {
    api().SetSecureConn(device_, 1, "/etc/ssl/device-ca.pem");
    NCDeviceHandle device = device_;
    std::atomic<bool> connected{false};
    std::atomic<bool> quitReturned{false};
    recorder_.SetObserver([&, device](const nchost::RecordedCall& call) {
        if (call.kind != CallKind::Alarm || call.key != 1008 || call.present != 1) return;
        // No other call of the device may run during Quit: the host's Connect returns first.
        if (!Eventually([&] { return connected.load(); })) return;
        api().Quit(device);
        quitReturned = true;
    });
    OpenStreams(device_, 1);
    // The notice quits it: TearDown must not.
    ForgetDevice(device);
    device_ = nullptr;
    model_ = nullptr;
    ASSERT_EQ(api().Connect(device, 0), ENC_SUCCESSFUL);
    connected = true;
    ASSERT_TRUE(Eventually([&] { return quitReturned.load(); }));
    // In free run a thread that went on would start one sleep after another.
    Time().FreeRun();
    const size_t sleeps = Time().SleepCount();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Time().SleepCount(), sleeps) << "the monitor thread went on after the Quit from its notice";
    recorder_.SetObserver(nullptr);
}

TEST_F(MonitorThread, QuitWithTwoStreamsStopsEverything) {
    api().SetMotionEnabled(1, device_);
    api().SetIOEnabled(1, device_);
    api().SetSecureConn(device_, 1, "/etc/ssl/device-ca.pem");
    OpenStreams(device_, 2);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    ASSERT_EQ(api().Connect(device_, 1), ENC_SUCCESSFUL);
    ASSERT_TRUE(Time().WaitForSleeps(1, 10s));
    Time().FreeRun();  // the thread runs flat out while Quit comes in
    ASSERT_TRUE(Time().WaitForSleeps(20, 10s));
    QuitDevice(device_);
    device_ = nullptr;
    const size_t calls = recorder_.Calls().size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder_.Calls().size(), calls) << "nothing reaches the host after Quit";
    EXPECT_EQ(modules_.LiveCount(), 0u);
}

TEST_F(MonitorThread, DeviceDisconnectStopsTheThreadAndConnectStartsAnother) {
    OpenStreams(device_, 2);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    ASSERT_EQ(api().Connect(device_, 1), ENC_SUCCESSFUL);
    ASSERT_TRUE(Time().WaitForSleeps(1, 10s));
    Time().FreeRun();
    EXPECT_EQ(api().DeviceDisconnect(device_), ENC_SUCCESSFUL);
    EXPECT_FALSE(model_->HasMonitorThread());
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    EXPECT_TRUE(model_->HasMonitorThread());
}

TEST_F(MonitorThread, ModelWithoutMonitorThreadNeverStartsOne) {
    model_->SetMonitorThreadWanted(false);
    api().SetMotionEnabled(1, device_);
    OpenStreams(device_, 1);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    EXPECT_FALSE(model_->HasMonitorThread());
    EXPECT_FALSE(Time().WaitForSleeps(1, 100ms));
    EXPECT_EQ(model_->JournalCount("PollMotionStatus"), 0u);
}

// Host calls, module threads and the monitor on one device at once; the sanitizer builds check that
// what they share is guarded, and that every stop joins.
TEST_F(MonitorThread, MonitorRunsAlongsideHostAndModuleThreads) {
    api().SetMotionEnabled(1, device_);
    api().SetIOEnabled(1, device_);
    api().SetCapabilities(0, 0x3, 0, device_);
    model_->SetMotionBoxesAvailable(true);
    model_->SetConfigSignaturePeriod(1);
    model_->SetConfigSignature(true, "sig");
    OpenStreams(device_, 2);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    ASSERT_TRUE(Time().WaitForSleeps(1, 10s));
    Time().FreeRun();
    // Each second of fake time passes in a millisecond: blocks run every few milliseconds.
    const uintptr_t stream = modules_.LiveHandle(0);
    IMonitorModel* model = model_;
    modules_.StartThreads(2, [&, stream, model](unsigned thread, uint64_t i) {
        const uint32_t key = 9 + (thread * 16) + static_cast<uint32_t>(i % 16);
        modules_.DeliverAlarm(stream, key, 1, "input", 0, ENC_ALARM_DIGITAL_INPUT);
        modules_.DeliverAlarmState(stream, static_cast<uint32_t>(i & 1), key);
        modules_.DeliverAuxEvent(stream, key, 1, "relay", 0);
        model->UpdateMotionBoxes({kolvane_mtd::MotionBox{1, 2, 3, 4}}, static_cast<int32_t>(i % 100));
        model->SendMotionLevel(-1);
        if (i % 64 == 0) model->StartMetaDataOutput(100, 100);
        std::this_thread::sleep_for(100us);
    });
    const auto end = std::chrono::steady_clock::now() + 300ms;
    uint32_t round = 0;
    while (std::chrono::steady_clock::now() < end) {
        api().SetSecureConn(device_, 1, (round & 1) != 0 ? "/etc/ssl/device-ca.pem" : "");
        model_->SetCertificateInvalid((round & 2) != 0);
        ASSERT_EQ(api().Connect(device_, 1), ENC_SUCCESSFUL);
        EXPECT_EQ(api().Disconnect(device_, 1), ENC_SUCCESSFUL);
        EXPECT_TRUE(model_->HasMonitorThread()) << "channel 0 keeps the thread";
        ++round;
        std::this_thread::sleep_for(1ms);
    }
    modules_.StopThreads();
    EXPECT_GT(model_->JournalCount("SetupMotionDetection"), 2u);
    EXPECT_GT(recorder_.Count(CallKind::Metadata), 0u);
    QuitDevice(device_);
    device_ = nullptr;
}

// Real time, no seams: passes about a second apart, a 3-second pass followed at once by the next,
// and a stop during the sleep that ends within about a second.
class MonitorRhythm : public MonitorDevice {
protected:
    bool UseFakeTime() const override { return false; }
};

TEST_F(MonitorRhythm, PassesRunAboutOnceASecond) {
    using Clock = std::chrono::steady_clock;
    api().SetMotionEnabled(1, device_);
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Clock::time_point> starts;
    model_->SetHook(MonitorOp::PollMotionStatus, [&] {
        size_t n;
        {
            std::lock_guard<std::mutex> lock(mutex);
            starts.push_back(Clock::now());
            n = starts.size();
            cv.notify_all();
        }
        if (n == 3) std::this_thread::sleep_for(3s);  // the third pass takes 3 seconds
    });
    OpenStreams(device_, 1);
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 15s, [&] { return starts.size() >= 4; }));
    }
    // Stop during the sleep that follows pass 4.
    std::this_thread::sleep_for(200ms);
    const auto before = Clock::now();
    ASSERT_EQ(api().Disconnect(device_, 0), ENC_SUCCESSFUL);
    const auto stopped = Clock::now();

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(starts.size(), 4u) << "no pass after the stop";
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    EXPECT_GE(ms(starts[1] - starts[0]), 950);
    // Upper bounds leave room for a loaded machine and still tell one second from two.
    EXPECT_LE(ms(starts[1] - starts[0]), 1800);
    EXPECT_GE(ms(starts[2] - starts[1]), 950);
    EXPECT_LE(ms(starts[2] - starts[1]), 1800);
    // The long pass is followed at once.
    EXPECT_GE(ms(starts[3] - starts[2]), 3000);
    EXPECT_LE(ms(starts[3] - starts[2]), 3800);
    // The stop waits for the rest of the sleep that began with pass 4, and not much longer.
    EXPECT_GE(ms(stopped - starts[3]), 950) << "the sleep is not cut short";
    EXPECT_LE(ms(stopped - before), 1600);
}

}  // namespace
}  // namespace monitortest
