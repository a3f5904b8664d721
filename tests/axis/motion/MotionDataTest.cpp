// Polling-mode motion detection through the exports and the real monitor thread: motion windows per
// video channel, the motion-data stream end to end (levels as values documents, window alarms, records
// split across chunks), the drop after six ended polls, the 503 back-off and its log text, the hold
// while the stream reports motion itself, and Disconnect stopping the stream at once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MotionStreamFixture.h"

namespace axistest {
namespace {

using devicesim::MakeAnswer;
using nchost::CallKind;
using nchost::RecordedCall;
namespace persona = devicesim::persona;

class MotionData : public MotionStream {
protected:
    // States the host heard for an alarm key, in order.
    std::vector<uint32_t> AlarmStates(uint32_t key) const {
        std::vector<uint32_t> out;
        for (const RecordedCall& c : recorder_.Calls(CallKind::AlarmState))
            if (c.key == key) out.push_back(c.state);
        return out;
    }
    // The next pass opens stream number n, which reaches the device on the pass after.
    void ExpectStreamStartsOnTheNextPass(NCDeviceHandle device, size_t n) {
        RunPasses(1);
        EXPECT_TRUE(Camera(device).MotionDataStreamRunning());
        RunPasses(1);  // the first poll of a transfer only opens the connection
        EXPECT_TRUE(WaitForRequests(kMotionData, n, std::chrono::seconds(5)));
    }
};

TEST_F(MotionData, WindowsOfTheCurrentVideoChannelBecomeMotionAlarms) {
    const char kTwoSources[] =
        "root.Motion.M0.Name=Door\nroot.Motion.M0.ImageSource=0\nroot.Motion.M1.Name=Hall\nroot.Motion.M1.ImageSource=1\n";
    struct Case {
        const char* name;
        int model;
        const char* user;
        const char* list;
        std::vector<uint32_t> keys;  // motion alarms present afterwards
        uint32_t count;
    };
    const Case cases[] = {
        {"another source is skipped", kCamera, kUser, kTwoSources, {0}, 1},
        {"the 360 camera has one source", k360, "root:oldAPI", kTwoSources, {0, 1}, 2},
        {"a source that is no number belongs to every channel",
         kCamera, kUser, "root.Motion.M3.Name=Gate\nroot.Motion.M3.ImageSource=x\n", {3}, 1},
        {"a source beyond 31 too", kCamera, kUser, "root.Motion.M4.Name=A\nroot.Motion.M4.ImageSource=32\n", {4}, 1},
        {"a negative source too", kCamera, kUser, "root.Motion.M5.Name=A\nroot.Motion.M5.ImageSource=-1\n", {5}, 1},
        {"no source at all", kCamera, kUser, "root.Motion.M7.Name=Last", {7}, 1},
        {"windows beyond M7 are not read", kCamera, kUser, "root.Motion.M8.Name=A\n", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Play(persona::kCamera540);
        sim_->SetRoute("GET", kMotionList, MakeAnswer(200, "text/plain", c.list));
        // No stream: the windows are all this test looks at.
        sim_->SetRoute("GET", kMotionData, MakeAnswer(404, "text/plain", ""));
        NCDeviceHandle device = Device(c.model, c.user, 0, 1);
        ConnectAndRunFirstPass(device);
        for (uint32_t key = 0; key < 9; ++key) {
            const bool expected = std::find(c.keys.begin(), c.keys.end(), key) != c.keys.end();
            EXPECT_EQ(AlarmPresent(key), expected) << "key " << key;
        }
        EXPECT_EQ(Camera(device).MotionWindowCount(), c.count);
        QuitGated(device);
        recorder_.Clear();
    }
}

TEST_F(MotionData, WindowNamesAndTheRemovalOfWindowsGone) {
    Play(persona::kCamera440);  // M0 Door and M2 Yard on source 0, M1 Hall on source 1
    sim_->SetRoute("GET", kMotionData, MakeAnswer(404, "text/plain", ""));
    NCDeviceHandle device = Device(kCamera, kUser, 0, 1);
    ConnectAndRunFirstPass(device);
    ExpectAlarm(0, "Motion area 0 Door", 0);
    ExpectAlarm(2, "Motion area 2 Yard", 0);
    EXPECT_FALSE(AlarmPresent(1));
    EXPECT_EQ(Camera(device).MotionWindowCount(), 2u);

    // The next set-up finds M2 gone; a refused or empty list leaves everything as it is.
    sim_->SetRoute("GET", kMotionList, MakeAnswer(200, "text/plain", "root.Motion.M0.Name=Door\n"));
    RunPasses(1);
    EXPECT_FALSE(AlarmPresent(2));
    EXPECT_EQ(Camera(device).MotionWindowCount(), 1u);
    for (int status : {500, 200}) {
        DisconnectGated(device);
        sim_->SetRoute("GET", kMotionList, MakeAnswer(status, "text/plain", ""));
        ConnectAndRunFirstPass(device);
        EXPECT_TRUE(AlarmPresent(0));
        EXPECT_EQ(Camera(device).MotionWindowCount(), 1u);
    }
}

TEST_F(MotionData, LevelsReachTheHostAndASplitRecordDecodesOnce) {
    // The higher level of the window wins and brings its own threshold; the split record completes later.
    feed_->Push("group=0;level=30;threshold=20;\r\ngroup=0;level=25;threshold=10;\r\ngroup=8;level=90;threshold=1;\r\n"
                "group=0;level=50;thr");
    NCDeviceHandle device = StreamingDevice();
    ConnectAndRunFirstPass(device);
    ASSERT_TRUE(RunPassesUntil([&] { return !ValuesDocuments().empty(); }));
    ASSERT_EQ(ValuesDocuments().size(), 1u);
    EXPECT_TRUE(HasLevel(ValuesDocuments()[0], 30));
    EXPECT_EQ(AlarmStates(0), std::vector<uint32_t>{1});

    feed_->Push("eshold=60;\r\n");
    ASSERT_TRUE(RunPassesUntil([&] { return ValuesDocuments().size() >= 2; }));
    RunPasses(1);
    const std::vector<std::string> documents = ValuesDocuments();
    ASSERT_EQ(documents.size(), 2u) << "the completed record is decoded once";
    EXPECT_TRUE(HasLevel(documents[1], 50));
    EXPECT_EQ(AlarmStates(0), (std::vector<uint32_t>{1, 0}));
    EXPECT_LT(Camera(device).MotionDataTextSize(), 8u) << "decoded records are consumed";
    EXPECT_EQ(RequestsFor(kMotionData), 1u);
}

TEST_F(MotionData, TextWithoutARecordIsBoundedAndDropped) {
    NCDeviceHandle device = StreamingDevice();
    ConnectAndRunFirstPass(device);
    ASSERT_TRUE(RunPassesUntil([&] { return Camera(device).MotionDataStreamRunning(); }));
    feed_->Push(std::string(10001, 'x'));
    ASSERT_TRUE(RunPassesUntil([&] { return Camera(device).MotionDataTextSize() == 10001; }));
    feed_->Push("group=0;level=40;threshold=10;");
    ASSERT_TRUE(RunPassesUntil([&] { return !ValuesDocuments().empty(); }));
    EXPECT_TRUE(HasLevel(ValuesDocuments()[0], 40));
    EXPECT_LT(Camera(device).MotionDataTextSize(), 2u);
}

TEST_F(MotionData, SixEndedPollsDropTheStreamAndTheNextPassStartsANewOne) {
    NCDeviceHandle device = StreamingDevice();
    ConnectAndRunFirstPass(device);
    ASSERT_TRUE(RunPassesUntil([&] { return RequestsFor(kMotionData) == 1 && feed_->Readers() == 1; }));
    feed_->Close();
    // The end has reached the client before the passes are counted (a loaded machine may be slow to
    // deliver it, which would cost one more pass).
    ASSERT_TRUE(sim_->WaitForRequests(sim_->Requests().size(), std::chrono::seconds(5), true));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Each ended poll still waits out its 800 ms.
    int passes = 0;
    while (Camera(device).MotionDataStreamRunning() && passes < 10) {
        RunPasses(1);
        ++passes;
    }
    EXPECT_EQ(passes, 6);
    EXPECT_EQ(RequestsFor(kMotionData), 1u);
    ExpectStreamStartsOnTheNextPass(device, 2);
}

TEST_F(MotionData, BusyDeviceIsLoggedAndLeftAloneFor100Passes) {
    NCDeviceHandle device = StreamingDevice(503);
    ConnectAndRunFirstPass(device);
    ASSERT_TRUE(RunPassesUntil([&] { return recorder_.Count(CallKind::ErrorLog) > 0; }));
    const std::vector<RecordedCall> logs = recorder_.Calls(CallKind::ErrorLog);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].text, "TolvarinD - RetrieveMotionStatus too many users for 127.0.0.1");
    EXPECT_EQ(logs[0].level, 100);
    EXPECT_EQ(logs[0].text.find(kUser), std::string::npos);
    EXPECT_EQ(logs[0].text.find(kPassword), std::string::npos);
    EXPECT_FALSE(Camera(device).MotionDataStreamRunning());
    EXPECT_EQ(Camera(device).MotionBackoffCount(), 100u);

    RunPasses(100);
    EXPECT_FALSE(Camera(device).MotionDataStreamRunning());
    EXPECT_EQ(RequestsFor(kMotionData), 1u);
    ExpectStreamStartsOnTheNextPass(device, 2);
}

TEST_F(MotionData, BusyAnswerThatEndsAtOnceIsLoggedAndLeftAloneAsWell) {
    // A real device answers 503 with a short body and ends the answer; the poll sees the end at once.
    NCDeviceHandle device = StreamingDevice();
    sim_->SetRoute("GET", kMotionData, MakeAnswer(503, "text/plain", "Service Unavailable"));
    ConnectAndRunFirstPass(device);
    ASSERT_TRUE(RunPassesUntil([&] { return recorder_.Count(CallKind::ErrorLog) > 0; }));
    EXPECT_EQ(recorder_.Count(CallKind::ErrorLog), 1u);
    EXPECT_FALSE(Camera(device).MotionDataStreamRunning());
    EXPECT_EQ(Camera(device).MotionBackoffCount(), 100u);
    RunPasses(10);
    EXPECT_EQ(RequestsFor(kMotionData), 1u);
}

TEST_F(MotionData, FreshReportsOfTheStreamHoldTheMotionDataStreamBack) {
    Play(persona::kCamera540);
    NCDeviceHandle device = Device(kCamera, kUser, 0, 1);
    const uintptr_t handle = module_->LiveHandle(0);
    ASSERT_NE(handle, 0u);
    // Trigger data carrying a window state and a level, delivered before the first pass.
    const std::vector<uint8_t> block = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                        0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x00, 0x0D, 0x0A, 0x03, 'M',  '0',
                                        ':',  '1',  ';',  'M',  'L',  '0',  ':',  '9',  ';',  0,    0,
                                        0,    0,    0,    0};
    ASSERT_TRUE(module_->DeliverMetadata(handle, block.data(), static_cast<uint32_t>(block.size()), 7, 0, 1));
    ConnectAndRunFirstPass(device);
    RunPasses(4);  // reports 0 to 4 seconds old
    EXPECT_EQ(RequestsFor(kMotionData), 0u);
    ASSERT_TRUE(RunPassesUntil([&] { return RequestsFor(kMotionData) > 0; }, 3));
}

TEST_F(MotionData, DisconnectStopsTheRunningStreamAtOnce) {
    NCDeviceHandle device = StreamingDevice();
    ConnectAndRunFirstPass(device);
    ASSERT_TRUE(RunPassesUntil([&] { return feed_->Readers() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    DisconnectGated(device);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(Camera(device).MotionDataStreamRunning());
}

TEST_F(MotionData, TamperingMessageIsReleasedAfterFiveSecondsOfSilenceAlsoInEventMode) {
    Play(persona::kCamera980);  // event mode, no motion windows
    NCDeviceHandle device = Device(kCamera, kUser, 0, 1);
    const uintptr_t handle = module_->LiveHandle(0);
    ASSERT_NE(handle, 0u);
    ConnectAndRunFirstPass(device);
    // The module files the tampering alarm; the stream then reports tampering on channel 1 (video channel 0).
    ASSERT_TRUE(module_->DeliverAlarm(handle, 88, 1, "Tampering ", 0, 3).has_value());
    const std::string message =
        "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tt:Event><wsnt:NotificationMessage "
        "xmlns:tns1=\"http://www.onvif.org/ver10/topics\" xmlns:tnsaxis=\"http://www.axis.com/2009/event/topics\" "
        "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"><wsnt:Topic "
        "Dialect=\"http://docs.oasis-open.org/wsn/t-1/TopicExpression/Simple\">tns1:VideoSource/tnsaxis:Tampering"
        "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2019-03-12T23:48:28.425164Z\"><tt:Source><tt:SimpleItem "
        "Name=\"channel\" Value=\"1\"/></tt:Source><tt:Key></tt:Key><tt:Data><tt:SimpleItem Name=\"tampering\" "
        "Value=\"1\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage></tt:Event>"
        "</tt:MetadataStream>";
    ASSERT_TRUE(module_->DeliverMetadata(handle, reinterpret_cast<const uint8_t*>(message.data()),
                                         static_cast<uint32_t>(message.size()), 7, 0, 3));
    ASSERT_EQ(AlarmStates(88), std::vector<uint32_t>{1});
    RunPasses(6);  // the message is 0 to 5 seconds old
    EXPECT_EQ(AlarmStates(88), std::vector<uint32_t>{1});
    RunPasses(1);
    EXPECT_EQ(AlarmStates(88), (std::vector<uint32_t>{1, 0}));
}

}  // namespace
}  // namespace axistest
