// The housekeeping pass as the real monitor thread runs it, one pass at a time on the fake time: the
// schedule of the 5-second block, its order, expiry, the certificate alarm and the configuration
// signature, the stop checks between the steps, and what happens while no stream is connected.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MonitorFixture.h"

namespace monitortest {
namespace {

using nchost::CallKind;
using nchost::RecordedCall;
using Passes = std::vector<int64_t>;

Passes Range(int64_t from, int64_t to) {
    Passes p;
    for (int64_t k = from; k <= to; ++k) p.push_back(k);
    return p;
}

class MonitorPass : public MonitorDevice {
protected:
    void EnableAll() {
        api().SetMotionEnabled(1, device_);
        api().SetIOEnabled(1, device_);
    }
};

TEST_F(MonitorPass, BlockRunsOnTheFirstTwoConnectedPassesThenEverySixth) {
    EnableAll();
    ConnectAndRunFirstPass();
    RunPasses(19);  // passes 0..19

    const Passes blocks = {0, 1, 7, 13, 19};
    EXPECT_EQ(PassesOf("ReadIOConfiguration"), blocks);
    EXPECT_EQ(PassesOf("SetupMotionDetection"), blocks);
    EXPECT_EQ(PassesOf("PollMotionStatus"), Range(0, 19)) << "polled on every pass";
    EXPECT_EQ(PassesOf("PollIOStates"), Range(0, 19));
    // A pass that takes no time sleeps the full second.
    for (uint32_t ms : Time().Sleeps()) EXPECT_EQ(ms, 1000u);
}

TEST_F(MonitorPass, OperationsFollowTheFeatureSwitches) {
    struct Case {
        uint32_t motion, io;
        std::vector<std::string> blockPass;
        std::vector<std::string> otherPass;
    };
    const Case cases[] = {
        {1, 1,
         {"ReadIOConfiguration", "SetupMotionDetection", "PollMotionStatus", "PollIOStates"},
         {"PollMotionStatus", "PollIOStates"}},
        {1, 0, {"SetupMotionDetection", "PollMotionStatus"}, {"PollMotionStatus"}},
        {0, 1, {"ReadIOConfiguration", "PollIOStates"}, {"PollIOStates"}},
        {0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("motion " + std::to_string(c.motion) + " io " + std::to_string(c.io));
        nchost::CallbackRecorder recorder;
        NCDeviceHandle device = NewDevice(recorder);
        IMonitorModel* model = Control(device);
        api().SetMotionEnabled(c.motion, device);
        api().SetIOEnabled(c.io, device);
        OpenStreams(device, 1);
        const size_t sleeps = Time().SleepCount();
        const uint64_t start = Time().Now();
        ASSERT_EQ(api().Connect(device, 0), ENC_SUCCESSFUL);
        ASSERT_TRUE(Time().WaitForSleeps(sleeps + 1, std::chrono::seconds(10)));
        RunPasses(2);  // passes 0 (block), 1 (block), 2 (none)
        std::vector<std::string> pass0, pass2;
        for (const JournalEntry& e : model->Journal()) {
            if (e.time == start) pass0.push_back(e.what);
            if (e.time == start + 2 * kSecond) pass2.push_back(e.what);
        }
        EXPECT_EQ(pass0, c.blockPass);
        EXPECT_EQ(pass2, c.otherPass);
        QuitGated(device);
    }
}

TEST_F(MonitorPass, NothingRunsWhileNoStreamReportsAConnection) {
    EnableAll();
    ConnectAndRunFirstPass();
    RunPasses(3);  // 0..3: blocks at 0 and 1
    modules_.SetAnswer(nchost::kEntryIsConnected, 0);
    RunPasses(3);  // 4..6: nothing
    modules_.ClearAnswers();
    RunPasses(8);  // 7..14: reconnected: blocks at 7 and 8, then 14

    EXPECT_EQ(PassesOf("SetupMotionDetection"), (Passes{0, 1, 7, 8, 14}));
    Passes polls = Range(0, 3);
    for (int64_t k : Range(7, 14)) polls.push_back(k);
    EXPECT_EQ(PassesOf("PollMotionStatus"), polls);
    EXPECT_EQ(PassesOf("PollIOStates"), polls);
}

TEST_F(MonitorPass, ChannelWithoutStreamInstanceRunsTheThreadButNoPass) {
    EnableAll();
    api().SetSecureConn(device_, 1, "/etc/ssl/device-ca.pem");
    ASSERT_EQ(api().Connect(device_, 2), ENC_SUCCESSFUL) << "no stream instance on channel 2";
    ASSERT_TRUE(model_->HasMonitorThread());
    ASSERT_TRUE(Time().WaitForSleeps(1, std::chrono::seconds(10)));
    RunPasses(8);
    EXPECT_EQ(model_->Journal().size(), 0u) << "no model operation, no expiry notice";
    EXPECT_EQ(recorder_.Count(CallKind::Alarm), 0u) << "no certificate alarm without a connection";
}

TEST_F(MonitorPass, BlockRunsItsStepsInOrder) {
    EnableAll();
    model_->SetConfigSignaturePeriod(1);
    model_->SetConfigSignature(true, "sig-1");
    api().SetSecureConn(device_, 1, "/etc/ssl/device-ca.pem");
    OpenStreams(device_, 1);
    const uintptr_t stream = modules_.LiveHandle(0);
    // Both entries are stale by the first block.
    modules_.DeliverAlarm(stream, 9, 1, "Input 1", 0, ENC_ALARM_DIGITAL_INPUT);
    modules_.DeliverAuxEvent(stream, 2, 1, "Relay 1", 0);
    Time().Advance(241 * kSecond);
    const size_t sleeps = Time().SleepCount();
    ASSERT_EQ(api().Connect(device_, 0), ENC_SUCCESSFUL);
    ASSERT_TRUE(Time().WaitForSleeps(sleeps + 1, std::chrono::seconds(10)));

    std::vector<std::string> texts;
    for (const JournalEntry& e : model_->Journal()) texts.push_back(e.what);
    const std::vector<std::string> expected = {
        "alarm+ 9", "aux+ 2",  // delivered before the clock moved on
        "ReadIOConfiguration", "SetupMotionDetection", "alarm- 9", "aux- 2", "GetConfigSignature",
        "config-changed sig-1", "alarm+ 1008", "PollMotionStatus", "PollIOStates"};
    EXPECT_EQ(texts, expected);
}

TEST_F(MonitorPass, AlarmsAndAuxEventsExpireAfter240Seconds) {
    ConnectAndRunFirstPass();
    RunPasses(1);  // blocks at 0 and 1; the next block comes 5 s after pass 1
    const uintptr_t stream = modules_.LiveHandle(0);
    const uint64_t t = Time().Now();  // pass 2 is due
    modules_.DeliverAlarm(stream, 9, 1, "old input", 0, ENC_ALARM_DIGITAL_INPUT);
    model_->AddAlarm(3, "old window", ENC_ALARM_MOTION);  // key 3
    model_->UpdateAuxEvent(2, "old relay", 0);
    Time().Advance(2 * kSecond);
    modules_.DeliverAlarm(stream, 10, 1, "young input", 0, ENC_ALARM_DIGITAL_INPUT);
    model_->UpdateAuxEvent(5, "young relay", 0);
    // Refreshing keeps an entry alive; a state change does not.
    Time().Advance(100 * kSecond);
    modules_.DeliverAlarm(stream, 9, 1, "old input", 0, ENC_ALARM_DIGITAL_INPUT);
    model_->UpdateAuxEvent(2, "old relay", 1);
    modules_.DeliverAlarmState(stream, 1, 3);
    modules_.DeliverAuxState(stream, 1, 5);

    // The next block runs at t + 241 s: 241 s after the first entries, 239 s after the second.
    Time().Set(t + 241 * kSecond);
    RunPasses(1);
    EXPECT_TRUE(model_->HasAlarm(9)) << "refreshed 139 s ago";
    EXPECT_FALSE(model_->HasAlarm(3)) << "a state change does not keep it alive";
    EXPECT_TRUE(model_->HasAlarm(10)) << "239 s old";
    EXPECT_TRUE(model_->HasAuxEvent(2)) << "refreshed 139 s ago";
    EXPECT_TRUE(model_->HasAuxEvent(5)) << "239 s old";

    // Removal notices: key, present 0, the stored text, state and flag 0, the stored type.
    std::vector<RecordedCall> removed;
    for (const RecordedCall& c : recorder_.Calls(CallKind::Alarm)) {
        if (c.present == 0) removed.push_back(c);
    }
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].key, 3u);
    EXPECT_EQ(removed[0].text, "old window");
    EXPECT_EQ(removed[0].state, 0u);
    EXPECT_EQ(removed[0].type, static_cast<uint32_t>(ENC_ALARM_MOTION));

    // Two seconds later only the block is missing: nothing expires between blocks.
    Time().Advance(2 * kSecond);
    RunPasses(1);
    EXPECT_TRUE(model_->HasAlarm(10));
    // The next block, 7 s after the last one, removes the 246-second-old ones.
    Time().Advance(3 * kSecond);
    RunPasses(1);
    EXPECT_FALSE(model_->HasAlarm(10));
    EXPECT_FALSE(model_->HasAuxEvent(5));
    EXPECT_TRUE(model_->HasAlarm(9));
    bool auxRemoved = false;
    for (const RecordedCall& c : recorder_.Calls(CallKind::AuxEvent)) {
        if (c.present == 0) {
            EXPECT_EQ(c.key, 5u);
            EXPECT_EQ(c.text, "young relay");
            EXPECT_EQ(c.flag, 0u);
            auxRemoved = true;
        }
    }
    EXPECT_TRUE(auxRemoved);
}

TEST_F(MonitorPass, CertificateAlarmIsInsertedOnceAndFollowsTheFailureRecord) {
    api().SetSecureConn(device_, 1, "/etc/ssl/device-ca.pem");
    ConnectAndRunFirstPass();
    RunPasses(1);  // blocks at 0 and 1

    auto alarms = recorder_.Calls(CallKind::Alarm);
    ASSERT_EQ(alarms.size(), 1u) << "inserted once, refreshed silently";
    EXPECT_EQ(alarms[0].key, 1008u);
    EXPECT_EQ(alarms[0].present, 1u);
    EXPECT_EQ(alarms[0].text, "Invalid Camera Certificate");
    EXPECT_EQ(alarms[0].type, static_cast<uint32_t>(ENC_ALARM_INVALID_CERTIFICATE));
    EXPECT_EQ(alarms[0].state, 0u);
    EXPECT_EQ(recorder_.Count(CallKind::AlarmState), 0u) << "no failure recorded: state stays 0";

    model_->SetCertificateInvalid(true);
    RunPasses(5);  // passes 2..6: no block
    EXPECT_EQ(recorder_.Count(CallKind::AlarmState), 0u) << "switched only by the block";
    RunPasses(1);  // pass 7
    auto states = recorder_.Calls(CallKind::AlarmState);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].key, 1008u);
    EXPECT_EQ(states[0].state, 1u);
    EXPECT_EQ(states[0].type, static_cast<uint32_t>(ENC_ALARM_INVALID_CERTIFICATE));
    EXPECT_EQ(states[0].words[0], 0u);
    EXPECT_EQ(states[0].words[1], 0u);
    ASSERT_NE(states[0].words[2], 0u) << "the last word is an empty text";
    EXPECT_STREQ(reinterpret_cast<const char*>(states[0].words[2]), "");

    RunPasses(6);  // pass 13: still failing, no new notice
    EXPECT_EQ(recorder_.Count(CallKind::AlarmState), 1u);
    model_->SetCertificateInvalid(false);
    RunPasses(6);  // pass 19
    states = recorder_.Calls(CallKind::AlarmState);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].state, 0u);
    EXPECT_EQ(recorder_.Count(CallKind::Alarm), 1u) << "kept alive on every block, never re-inserted";

    // Without the certificate file it is no longer refreshed and expires.
    api().SetSecureConn(device_, 1, "");
    Time().Advance(235 * kSecond);
    RunPasses(1);
    EXPECT_TRUE(model_->HasAlarm(1008)) << "last refreshed 236 s ago";
    Time().Advance(5 * kSecond);
    RunPasses(1);
    EXPECT_FALSE(model_->HasAlarm(1008));
    alarms = recorder_.Calls(CallKind::Alarm);
    ASSERT_EQ(alarms.size(), 2u);
    EXPECT_EQ(alarms[1].key, 1008u);
    EXPECT_EQ(alarms[1].present, 0u);
}

TEST_F(MonitorPass, NoCertificateAlarmWithoutACertificateFile) {
    api().SetSecureConn(device_, 1, nullptr);
    model_->SetCertificateInvalid(true);
    ConnectAndRunFirstPass();
    RunPasses(7);
    EXPECT_EQ(recorder_.Count(CallKind::Alarm), 0u);
    EXPECT_EQ(recorder_.Count(CallKind::AlarmState), 0u);
    EXPECT_FALSE(model_->HasAlarm(1008));
}

TEST_F(MonitorPass, ConfigurationSignatureIsCheckedEveryPeriodAndReportedWhenItChanges) {
    model_->SetConfigSignaturePeriod(2);
    model_->SetConfigSignature(true, "sig-A");
    ConnectAndRunFirstPass();
    // Blocks at passes 0, 1, 7, 13, 19, 25, 31, 37: the check runs on every second block.
    RunPasses(7);  // blocks 0, 1, 7
    EXPECT_EQ(PassesOf("GetConfigSignature"), (Passes{1}));
    EXPECT_EQ(PassesOf("config-changed sig-A"), (Passes{1}));
    RunPasses(12);  // blocks 13, 19: same text, not reported again
    EXPECT_EQ(PassesOf("GetConfigSignature"), (Passes{1, 13}));
    model_->SetConfigSignature(false, "sig-B");
    RunPasses(12);  // blocks 25, 31: no answer, no report, the counter starts again
    EXPECT_EQ(PassesOf("GetConfigSignature"), (Passes{1, 13, 25}));
    model_->SetConfigSignature(true, "sig-B");
    RunPasses(12);  // blocks 37, 43
    EXPECT_EQ(PassesOf("GetConfigSignature"), (Passes{1, 13, 25, 37}));
    EXPECT_EQ(PassesOf("config-changed sig-B"), (Passes{37}));
    EXPECT_EQ(recorder_.Count(CallKind::ConfigChanged), 2u);
}

TEST_F(MonitorPass, ConfigurationSignatureIsNotAskedWithoutAPeriod) {
    model_->SetConfigSignature(true, "sig");
    ConnectAndRunFirstPass();
    RunPasses(13);
    EXPECT_EQ(model_->JournalCount("GetConfigSignature"), 0u);
}

TEST_F(MonitorPass, ConfigurationSignatureIsNotAskedWithoutAHostCallback) {
    api().SetConfigChangedClbk(nullptr, 0, 0, device_);
    model_->SetConfigSignaturePeriod(1);
    model_->SetConfigSignature(true, "sig");
    ConnectAndRunFirstPass();
    RunPasses(13);
    EXPECT_EQ(model_->JournalCount("GetConfigSignature"), 0u);
}

// A stop requested inside a step ends the pass at the next check; the thread then ends at once,
// without sleeping.
TEST_F(MonitorPass, StopRequestedDuringAStepEndsThePassAtTheNextCheck) {
    struct Case {
        const char* name;
        MonitorOp stopIn;  // the step that requests the stop (unless stopOnExpiry)
        bool stopOnExpiry;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"I/O configuration", MonitorOp::ReadIOConfiguration, false, {"ReadIOConfiguration"}},
        {"motion set-up", MonitorOp::SetupMotionDetection, false,
         {"ReadIOConfiguration", "SetupMotionDetection"}},
        {"expiry", MonitorOp::ReadIOConfiguration, true,
         {"ReadIOConfiguration", "SetupMotionDetection", "alarm- 9"}},
        {"motion poll", MonitorOp::PollMotionStatus, false,
         {"ReadIOConfiguration", "SetupMotionDetection", "alarm- 9", "GetConfigSignature", "alarm+ 1008",
          "PollMotionStatus"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nchost::CallbackRecorder recorder;
        NCDeviceHandle device = NewDevice(recorder);
        IMonitorModel* model = Control(device);
        api().SetMotionEnabled(1, device);
        api().SetIOEnabled(1, device);
        api().SetSecureConn(device, 1, "/etc/ssl/device-ca.pem");
        model->SetConfigSignaturePeriod(1);
        model->SetConfigSignature(false, "");
        if (c.stopOnExpiry) {
            recorder.SetObserver([model](const RecordedCall& call) {
                NoteCall(model, call);
                if (call.kind == CallKind::Alarm && call.present == 0) model->RequestMonitorStop();
            });
        } else {
            model->SetHook(c.stopIn, [model] { model->RequestMonitorStop(); });
        }
        OpenStreams(device, 1);
        model->AddAlarm(1, "stale input", ENC_ALARM_DIGITAL_INPUT);  // key 9
        model->ClearJournal();
        Time().Advance(300 * kSecond);
        const size_t sleeps = Time().SleepCount();
        ASSERT_EQ(api().Connect(device, 0), ENC_SUCCESSFUL);
        ASSERT_TRUE(Eventually([&] { return model->MonitorFinished(); })) << "the thread should end";
        std::vector<std::string> texts;
        for (const JournalEntry& e : model->Journal()) texts.push_back(e.what);
        EXPECT_EQ(texts, c.expected);
        EXPECT_EQ(Time().SleepCount(), sleeps) << "no sleep after a stop";
        EXPECT_TRUE(model->HasMonitorThread()) << "the owner still holds the finished thread";
        EXPECT_EQ(api().Disconnect(device, 0), ENC_SUCCESSFUL);
        EXPECT_FALSE(model->HasMonitorThread());
        QuitGated(device);
    }
}

TEST_F(MonitorPass, DisconnectDuringALongExpiryEndsItAtTheNextRemoval) {
    // A table of a few thousand stale alarms: the host disconnects from another thread while their
    // removal notices come in. The pass must end at the next removal, not after the last one.
    constexpr int32_t kStale = 3000;
    ConnectAndRunFirstPass();
    RunPasses(1);  // the next block is the first one that can expire
    for (int32_t id = 1; id <= kStale; ++id) model_->AddAlarm(id, "stale " + std::to_string(id), ENC_ALARM_DIGITAL_INPUT);
    Time().Advance(300 * kSecond);

    std::atomic<int> removals{0};
    std::atomic<bool> disconnected{false};
    std::atomic<int64_t> disconnectMs{-1};
    std::thread host;
    IMonitorModel* model = model_;
    recorder_.SetObserver([&, model](const RecordedCall& call) {
        if (call.kind != CallKind::Alarm || call.present != 0) return;
        if (removals.fetch_add(1) != 0) return;
        host = std::thread([&] {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(api().Disconnect(device_, 0), ENC_SUCCESSFUL);
            disconnectMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 start).count();
            disconnected = true;
        });
        // The first notice returns once the stop is asked for, as a slow host's would.
        EXPECT_TRUE(Eventually([model] { return model->MonitorStopRequested(); }));
    });
    Time().AllowSleeps(1);
    ASSERT_TRUE(Eventually([&] { return disconnected.load(); }, std::chrono::seconds(60)));
    host.join();
    EXPECT_EQ(removals.load(), 1) << "the walk went on after the stop";
    EXPECT_EQ(model_->AlarmCount(), static_cast<size_t>(kStale - 1));
    EXPECT_LT(disconnectMs.load(), 5000);
    recorder_.SetObserver({});
}

TEST_F(MonitorPass, ExceptionEndsOnlyThatPass) {
    EnableAll();
    std::atomic<int> polls{0};
    model_->SetHook(MonitorOp::PollMotionStatus, [&polls] {
        if (++polls == 2) throw std::runtime_error("device answered nonsense");
    });
    ConnectAndRunFirstPass();
    RunPasses(3);
    EXPECT_EQ(PassesOf("PollMotionStatus"), Range(0, 3));
    EXPECT_EQ(PassesOf("PollIOStates"), (Passes{0, 2, 3})) << "pass 1 ended at the exception";
    EXPECT_EQ(Time().Sleeps(), (std::vector<uint32_t>{1000, 1000, 1000, 1000}));
}

}  // namespace
}  // namespace monitortest
