// Rules of the polling-mode motion detection that only show with the right data: the bound of the
// undecoded motion data, the level 100 of an active VMD3 area while the stream is off, which of two
// records of a window wins and when it counts as triggered, the report times that decide what a record
// may set, the reports that hold the stream back, and the wait of each pass's poll. Through the exports
// and the real monitor thread against the simulated device.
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

class MotionRules : public MotionStream {
protected:
    // Trigger data of the stream (window states "M0:1;", levels "ML0:9;") through the stream instance.
    void DeliverTriggerData(const std::string& records) {
        const uintptr_t handle = module_->LiveHandle(0);
        ASSERT_NE(handle, 0u);
        std::vector<uint8_t> block(16, 0xAA);
        const size_t length = records.size() + 2;  // the record: 0x0A 0x03 and the text
        block.push_back(static_cast<uint8_t>(length >> 8));
        block.push_back(static_cast<uint8_t>(length & 0xFF));
        block.push_back(0x0A);
        block.push_back(0x03);
        block.insert(block.end(), records.begin(), records.end());
        block.insert(block.end(), 6, 0);
        ASSERT_TRUE(module_->DeliverMetadata(handle, block.data(), static_cast<uint32_t>(block.size()), 7, 0, 1));
    }

    // The stream is read: the device has sent the answer's head to the driver's client.
    void WaitUntilStreaming(NCDeviceHandle device) {
        ASSERT_TRUE(RunPassesUntil([&] { return Camera(device).MotionDataStreamRunning() && feed_->Readers() == 1; }));
    }
};

// The text is emptied before a chunk is added once it holds more than 10000 bytes: the size after a
// short chunk shows whether it was.
TEST_F(MotionRules, UndecodedTextIsEmptiedOnlyWhenItHoldsMoreThan10000Bytes) {
    struct Step {
        std::string chunk;
        size_t size;  // motion-data text afterwards
    };
    const Step steps[] = {
        {std::string(10000, 'x'), 10000},
        {"ab", 10002},  // 10000 is within the bound
        {"cd", 2},
        {std::string(9999, 'x'), 10001},
        {"ef", 2},
    };
    NCDeviceHandle device = StreamingDevice();
    ConnectAndRunFirstPass(device);
    WaitUntilStreaming(device);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.chunk.substr(0, 8) + " (" + std::to_string(s.chunk.size()) + " bytes)");
        const size_t before = Camera(device).MotionDataTextSize();
        feed_->Push(s.chunk);
        // A long chunk may come in pieces; the last piece brings the text to its size.
        ASSERT_TRUE(RunPassesUntil([&] {
            const size_t now = Camera(device).MotionDataTextSize();
            return now != before && (now == s.size || now < before || now >= before + s.chunk.size());
        }));
        EXPECT_EQ(Camera(device).MotionDataTextSize(), s.size);
    }
}

// An active VMD3 area is the motion level 100 on every pass that does not run the stream: without
// motion windows and while the device's refusal holds the stream back.
TEST_F(MotionRules, ActiveVmd3AreaSendsLevel100OnEveryPassWithoutTheStream) {
    struct Case {
        const char* name;
        bool windows;   // the camera has motion window M0
        bool busy;      // the motion-data stream is refused (503) and held back
        const char* active;  // the VMD3 area's last state
        size_t documents;    // level-100 documents over three passes
    };
    const Case cases[] = {
        {"no windows, area active", false, false, "1", 3},
        {"held back, area active", true, true, "1", 3},
        {"no windows, area inactive", false, false, "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCDeviceHandle device = StreamingDevice(c.busy ? 503 : 200);
        if (!c.windows) {
            sim_->SetRoute("GET", kMotionList, MakeAnswer(200, "text/plain", "root.Motion.NbrOfWindows=0\n"));
        }
        ConnectAndRunFirstPass(device);
        ASSERT_EQ(Camera(device).MotionWindowCount(), c.windows ? 1u : 0u);
        if (c.busy) {
            ASSERT_TRUE(RunPassesUntil([&] { return Camera(device).MotionBackoffCount() > 90; }));
        }

        const std::string message =
            "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tt:Event><wsnt:NotificationMessage "
            "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"><wsnt:Topic "
            "Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
            "tns1:RuleEngine/tnsaxis:VMD3/vmd3_video_1</wsnt:Topic><wsnt:Message><tt:Message "
            "UtcTime=\"2019-03-12T23:48:28.425164Z\"><tt:Source><tt:SimpleItem Name=\"areaid\" Value=\"0\"/>"
            "</tt:Source><tt:Key></tt:Key><tt:Data><tt:SimpleItem Name=\"active\" Value=\"" +
            std::string(c.active) + "\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>"
                                    "</tt:Event></tt:MetadataStream>";
        ASSERT_TRUE(module_->DeliverMetadata(module_->LiveHandle(0), reinterpret_cast<const uint8_t*>(message.data()),
                                             static_cast<uint32_t>(message.size()), 7, 0, 3));
        const size_t before = ValuesDocuments().size();
        RunPasses(3);
        const std::vector<std::string> documents = ValuesDocuments();
        size_t level100 = 0;
        for (size_t i = before; i < documents.size(); ++i) level100 += HasLevel(documents[i], 100) ? 1 : 0;
        EXPECT_EQ(documents.size() - before, c.documents);
        EXPECT_EQ(level100, c.documents);
        QuitGated(device);
        recorder_.Clear();
        sim_->ClearLog();
    }
}

// Of two records of a window in one chunk the higher level wins and an equal one does not replace it;
// a window is triggered only when its level is above its threshold.
TEST_F(MotionRules, FirstOfEqualLevelsWinsAndTriggeredNeedsALevelAboveTheThreshold) {
    struct Step {
        const char* chunk;
        int state;  // window 0 afterwards
    };
    const Step steps[] = {
        {"group=0;level=30;threshold=30;\r\n", 0},
        {"group=0;level=31;threshold=30;\r\n", 1},
        {"group=0;level=30;threshold=40;\r\ngroup=0;level=30;threshold=20;\r\n", 0},
        {"group=0;level=30;threshold=20;\r\ngroup=0;level=30;threshold=40;\r\n", 1},
        {"group=0;level=30;threshold=20;\r\ngroup=0;level=29;threshold=40;\r\n", 1},
    };
    NCDeviceHandle device = StreamingDevice();
    ConnectAndRunFirstPass(device);
    WaitUntilStreaming(device);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.chunk);
        const size_t before = ValuesDocuments().size();
        feed_->Push(s.chunk);
        // Each decoded chunk sends one values document.
        ASSERT_TRUE(RunPassesUntil([&] { return ValuesDocuments().size() > before; }));
        EXPECT_EQ(ValuesDocuments().size(), before + 1);
        EXPECT_EQ(HeardState(0), s.state);
    }
}

// For 5 seconds after the stream reported a window state, the motion data does not set window states;
// after a level report it stores no level (and sends no document). Each report time gates its own half.
TEST_F(MotionRules, EachReportTimeGatesItsOwnHalfOfARecord) {
    struct Case {
        const char* name;
        const char* early;  // reported at the first pass: 10 seconds old when the record comes
        const char* late;   // reported 7 seconds later: 3 seconds old
        bool stateSet, levelStored;
    };
    const Case cases[] = {
        {"level report 3 s, window report 10 s", "M0:0;", "ML0:5;", true, false},
        {"window report 3 s, level report 10 s", "ML0:5;", "M0:0;", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NCDeviceHandle device = StreamingDevice();
        const uint64_t start = Time().Now();
        const auto seconds = [&] { return static_cast<int64_t>(Time().Now() - start) / kSecond; };
        DeliverTriggerData(c.early);
        ConnectAndRunFirstPass(device);
        // One report is always old: the motion-data stream runs.
        WaitUntilStreaming(device);
        ASSERT_LE(seconds(), 7);
        RunPasses(static_cast<size_t>(7 - seconds()));
        DeliverTriggerData(c.late);
        RunPasses(3);
        ASSERT_EQ(seconds(), 10);
        ASSERT_EQ(HeardState(0), 0);

        const size_t documents = ValuesDocuments().size();
        feed_->Push("group=0;level=70;threshold=10;\r\n");
        // Decoded: the text keeps the record's last ";" and its line end. Within two passes the two
        // report ages stay on their sides of 5 seconds.
        ASSERT_TRUE(RunPassesUntil([&] { return Camera(device).MotionDataTextSize() == 3; }, 2));
        EXPECT_EQ(HeardState(0), c.stateSet ? 1 : 0);
        const std::vector<std::string> after = ValuesDocuments();
        EXPECT_EQ(after.size(), documents + (c.levelStored ? 1 : 0));
        if (c.levelStored && after.size() > documents) {
            EXPECT_TRUE(HasLevel(after[documents], 70));
        }
        QuitGated(device);
        recorder_.Clear();
        sim_->ClearLog();
        feed_ = std::make_shared<devicesim::CStreamFeed>();
    }
}

// The stream is held back only while both reports of the stream are fresh.
TEST_F(MotionRules, OnlyTwoFreshReportsHoldTheStreamBack) {
    struct Case {
        const char* reports;  // delivered just before the first pass
        bool started;
    };
    const Case cases[] = {
        {"M0:0;", true},
        {"ML0:9;", true},
        {"M0:0;ML0:9;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reports);
        NCDeviceHandle device = StreamingDevice();
        DeliverTriggerData(c.reports);
        ConnectAndRunFirstPass(device);
        EXPECT_EQ(Camera(device).MotionDataStreamRunning(), c.started);
        QuitGated(device);
        sim_->ClearLog();
        feed_ = std::make_shared<devicesim::CStreamFeed>();
    }
}

// Each pass waits up to 800 ms for the motion data: an idle stream keeps a pass that long, and data
// that comes while the pass waits is decoded in that pass.
TEST_F(MotionRules, EachPassWaitsForTheMotionData) {
    NCDeviceHandle device = StreamingDevice();
    ConnectAndRunFirstPass(device);
    WaitUntilStreaming(device);

    // While the transfer starts up each step finds something to do; then an idle pass waits out its poll.
    std::chrono::steady_clock::duration idle{};
    for (int pass = 0; pass < 10 && idle < std::chrono::milliseconds(700); ++pass) {
        const auto start = std::chrono::steady_clock::now();
        RunPasses(1);
        idle = std::chrono::steady_clock::now() - start;
    }
    EXPECT_GE(idle, std::chrono::milliseconds(700));
    EXPECT_LT(idle, std::chrono::seconds(5));

    const size_t documents = ValuesDocuments().size();
    const size_t sleeps = Time().SleepCount();
    Time().AllowSleeps(1);
    // Into the pass's wait (a pass that starts late still finds the data when it polls).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    feed_->Push("group=0;level=40;threshold=10;\r\n");
    ASSERT_TRUE(Time().WaitForSleeps(sleeps + 1, std::chrono::seconds(30)));
    EXPECT_EQ(ValuesDocuments().size(), documents + 1);
}

}  // namespace
}  // namespace axistest
