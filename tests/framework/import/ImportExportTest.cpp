// Recording import through the exported interface, on a model that offers it.
#include <atomic>
#include <chrono>
#include <thread>
#include <stdexcept>

#include "ImportFixture.h"

namespace importtest {
namespace {

using Statuses = std::vector<Status>;

// ---- Range checks ----

TEST_F(ImportDevice, RangeChecksEndTheImportBeforeAnythingIsOpened) {
    // Times here count in units of 100 ns, so 0.2 s is 2000000. All cases hang on the fixed kNow,
    // which makes the limits exact to one unit.
    const uint64_t now = kNow;
    struct Case {
        const char* name;
        uint64_t from;
        uint64_t to;
        const char* text;  // null: the range passes both checks
    };
    // With unsigned times, "to before from" would wrap to a huge interval if simply subtracted; it
    // must still count as too small. The limits themselves differ: exactly 0.2 s is accepted,
    // while a start exactly at now is refused.
    const Case cases[] = {
        {"one unit short of 0.2 s", now - 60 * kSecond, now - 60 * kSecond + 1999999, "Interval too small!"},
        {"exactly 0.2 s", now - 60 * kSecond, now - 60 * kSecond + 2000000, nullptr},
        {"to before from", now - 60 * kSecond, now - 61 * kSecond, "Interval too small!"},
        {"empty range", now - 60 * kSecond, now - 60 * kSecond, "Interval too small!"},
        {"starting now", now, now + 10 * kSecond, "Request of a video in the future!"},
        {"starting after now", now + kSecond, now + 10 * kSecond, "Request of a video in the future!"},
        {"starting just before now", now - 1, now + 10 * kSecond, nullptr},
    };
    uint32_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder and the model keep everything since the test began, so each case compares
        // against the counts taken just before it.
        const size_t before = recorder_.Statuses().size();
        const size_t opensBefore = model_->OpenCalls().size();
        // A bad range is not refused by the call itself: StartImport answers ENC_SUCCESSFUL and
        // the error arrives later, as a status through the callback.
        ASSERT_EQ(api().StartImport(++id, 0, c.from, c.to, 100, 0, device_), ENC_SUCCESSFUL);
        ASSERT_TRUE(recorder_.WaitFor(before + 1));
        ASSERT_TRUE(WaitIdle());
        const Statuses all = recorder_.Statuses();
        if (c.text != nullptr) {
            EXPECT_EQ(all.back(), (Status{id, 8, c.text}));
            // An unchanged number of opens shows that the range was turned down before the model
            // was asked for anything.
            EXPECT_EQ(model_->OpenCalls().size(), opensBefore);
        } else {
            // The default open answers 0, an error.
            EXPECT_EQ(all.back(), (Status{id, 0, "Import Start Error = 0"}));
            EXPECT_EQ(model_->OpenCalls().size(), opensBefore + 1);
        }
        // Checked after the worker is idle, so it also rules out a second status, such as "Import
        // started", behind the error.
        EXPECT_EQ(all.size(), before + 1);
    }
    EXPECT_TRUE(recorder_.FirstContextAlwaysPassed());
}

// ---- Opening ----

TEST_F(ImportDevice, TheBaseClassRecordingOperationsReportAStartError) {
    // No open hook is set here, so the default answer of 0 applies. For an open that is an error,
    // although 0 as the answer of a read means a finished import.
    ASSERT_EQ(Start(7), ENC_SUCCESSFUL);
    ASSERT_TRUE(recorder_.WaitFor(1));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(recorder_.Statuses(), (Statuses{{7, 0, "Import Start Error = 0"}}));
    EXPECT_TRUE(model_->ReadCalls().empty());
}

TEST_F(ImportDevice, TheRangeIsOpenedThreeSecondsEarlierInTheDeviceClock) {
    // With the device 5 s ahead, the range from now - 100 s to now - 50 s is opened as now - 98 s
    // to now - 45 s: 3 s earlier at the front, then 5 s added to both ends. With the device 2 s
    // behind it becomes now - 105 s to now - 52 s.
    const uint64_t from = kNow - 100 * kSecond;
    const uint64_t to = kNow - 50 * kSecond;
    struct Case {
        const char* name;
        uint64_t clock;
        uint64_t offset;
    };
    // The offset is the device's clock minus the host's. A clock of 0 stands for no clock and
    // gives offset 0, not minus now. A negative offset is kept as its unsigned wraparound, so
    // adding it to a time still subtracts 2 s.
    const Case cases[] = {
        {"no device clock", 0, 0},
        {"device ahead by 5 s", kNow + 5 * kSecond, 5 * kSecond},
        {"device behind by 2 s", kNow - 2 * kSecond, static_cast<uint64_t>(-2 * kSecond)},
    };
    uint32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t clock = c.clock;
        model_->SetClockHook([clock] { return clock; });
        // An open that answers 7 fails, so each case ends right after the call under test and no
        // read takes place.
        model_->SetOpenHook([](const OpenCall&) { return 7; });
        const size_t before = model_->OpenCalls().size();
        ASSERT_EQ(api().StartImport(++id, 0xdead, from, to, 256, 0x1234, device_), ENC_SUCCESSFUL);
        ASSERT_TRUE(Eventually([&] { return model_->OpenCalls().size() == before + 1; }));
        ASSERT_TRUE(WaitIdle());
        const OpenCall call = model_->OpenCalls().back();
        EXPECT_EQ(call.importId, id);
        EXPECT_EQ(call.word, 0u) << "the start's second word is not passed on";
        EXPECT_EQ(call.from, from - 3 * kSecond + c.offset);
        EXPECT_EQ(call.to, to + c.offset);
        EXPECT_EQ(call.clockOffset, c.offset);
        EXPECT_EQ(call.bandwidth, 256);
        EXPECT_EQ(call.extra, 0x1234u);
    }
}

TEST_F(ImportDevice, AnOpenErrorIsReportedWithItsCode) {
    // An open succeeds with 1. The 0 and the 2 on either side of it, and the negative code, must
    // all be taken as errors.
    for (int32_t code : {7, 0, 2, -3}) {
        SCOPED_TRACE(code);
        model_->SetOpenHook([code](const OpenCall&) { return code; });
        const size_t before = recorder_.Statuses().size();
        ASSERT_EQ(Start(5), ENC_SUCCESSFUL);
        ASSERT_TRUE(recorder_.WaitFor(before + 1));
        ASSERT_TRUE(WaitIdle());
        // The status word is the code cast to unsigned, while the text keeps the sign: -3 is
        // reported as 0xFFFFFFFD with "Import Start Error = -3".
        EXPECT_EQ(recorder_.Statuses().back(),
                  (Status{5, static_cast<uint32_t>(code), "Import Start Error = " + std::to_string(code)}));
        EXPECT_TRUE(model_->ReadCalls().empty());
    }
}

TEST_F(ImportDevice, ARangeStartingWithin3SecondsOf1601StartsAtZero) {
    model_->SetOpenHook([](const OpenCall&) { return 7; });
    // The start lies at 1 s, so taking off the 3 s lead would pass below zero and wrap to a time
    // far in the future. The start is held at 0 instead, and the end stays at 10 s.
    ASSERT_EQ(api().StartImport(1, 0, kSecond, 10 * kSecond, 100, 0, device_), ENC_SUCCESSFUL);
    ASSERT_TRUE(recorder_.WaitFor(1));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(model_->OpenCalls().size(), 1u);
    EXPECT_EQ(model_->OpenCalls()[0].from, 0u);
    EXPECT_EQ(model_->OpenCalls()[0].to, static_cast<uint64_t>(10 * kSecond));
}

// ---- Reading ----

TEST_F(ImportDevice, TheLastReadDecidesTheFinalStatus) {
    struct Case {
        int32_t last;
        Status final;
    };
    // Of the ending answers, 14 alone is translated, to status 9. An answer of 0 is success, and
    // the others are passed on as their own code, so -1 shows as 0xFFFFFFFF in the unsigned status
    // word.
    const Case cases[] = {
        {0, {3, 0, "Import finished!"}},
        {14, {3, 9, "Import finished, missing end"}},
        {1, {3, 1, "Import Error = 1"}},
        {5, {3, 5, "Import Error = 5"}},
        {-1, {3, 0xFFFFFFFFu, "Import Error = -1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        model_->SetOpenHook([](const OpenCall&) { return 1; });
        const int32_t last = c.last;
        // Two chunks of each kind, then the last answer.
        model_->SetReadHook([last](size_t n, uint32_t* bytes) {
            // The answers 12 and 13 both mean a chunk with more to come. Reads 0 to 3 thus give
            // 12, 13, 12, 13 and read 4 gives the final answer, five reads in all.
            if (n >= 4) return last;
            *bytes = 100;
            return n % 2 == 0 ? 12 : 13;
        });
        const size_t reads = model_->ReadCalls().size();
        const size_t before = recorder_.Statuses().size();
        // At this bandwidth a chunk of 100 bytes is due in far less than a millisecond, so pacing
        // plays no part in the result.
        ASSERT_EQ(Start(3, 10 * kSecond, 1000000, 9), ENC_SUCCESSFUL);
        // Two statuses per import: "Import started" once the open has succeeded, then the one
        // final status.
        ASSERT_TRUE(recorder_.WaitFor(before + 2));
        ASSERT_TRUE(WaitIdle());
        const Statuses all = recorder_.Statuses();
        ASSERT_EQ(all.size(), before + 2);
        EXPECT_EQ(all[before], (Status{3, 11, "Import started"}));
        EXPECT_EQ(all[before + 1], c.final);
        const std::vector<ReadCall> calls = model_->ReadCalls();
        ASSERT_EQ(calls.size(), reads + 5);
        // Every read gets the opened range, in the device's clock, and the extra word.
        const OpenCall open = model_->OpenCalls().back();
        for (size_t i = reads; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].importId, 3u);
            EXPECT_EQ(calls[i].word, 0u);
            EXPECT_EQ(calls[i].from, open.from);
            EXPECT_EQ(calls[i].to, open.to);
            EXPECT_EQ(calls[i].extra, 9u);
            EXPECT_EQ(calls[i].bandwidth, 1000000);
        }
        model_->SetReadHook({});
    }
}

TEST_F(ImportDevice, AnExceptionInsideTheWorkerIsReportedAndClearsRunning) {
    model_->SetOpenHook([](const OpenCall&) { return 1; });
    model_->SetReadHook([](size_t n, uint32_t* bytes) -> int32_t {
        // Thrown on the worker's thread, on the second read. The worker has to catch it there,
        // since an exception that leaves a thread's function ends the whole process. The host gets
        // a fixed text, not the exception's message.
        if (n == 1) throw std::runtime_error("device went away");
        *bytes = 10;
        return 12;
    });
    ASSERT_EQ(Start(4), ENC_SUCCESSFUL);
    ASSERT_TRUE(recorder_.WaitFor(2));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(recorder_.Statuses(), (Statuses{{4, 11, "Import started"}, {4, 6, "Internal Exception"}}));
    // The device takes the next import.
    model_->SetReadHook({});
    // Had the exception left the device marked as running, this start would answer
    // ENC_IMPORT_IN_PROGRESS.
    EXPECT_EQ(Start(5), ENC_SUCCESSFUL);
    ASSERT_TRUE(WaitIdle());
}

TEST_F(ImportDevice, WithoutACallbackTheWorkerStillEnds) {
    // A null callback takes the registration away. The worker must check for it before each report
    // and still read to the end: three chunks and the closing 0 make four reads.
    api().SetImportClbk(0, 0, 0, nullptr, 0, 0, device_);
    model_->SetOpenHook([](const OpenCall&) { return 1; });
    model_->SetReadHook([](size_t n, uint32_t* bytes) {
        *bytes = 1;
        return n < 3 ? 12 : 0;
    });
    ASSERT_EQ(Start(1), ENC_SUCCESSFUL);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(model_->ReadCalls().size(), 4u);
    EXPECT_TRUE(recorder_.Statuses().empty());
}

// ---- Pacing ----

TEST_F(ImportDevice, ReadingIsPacedToTheBandwidth) {
    struct Case {
        const char* name;
        uint32_t bytes;
        int32_t bandwidth;
        int64_t elapsed;  // between the start and the end of the read
        int64_t wait;     // what the standard output shows; -1: no line
        int64_t slept;    // -1: no sleep
    };
    // The bandwidth counts 1024 bits per kbit, so 128 bytes, or 1024 bits, at 1 kbit/s are due
    // after exactly 1 s. If the read took 0.2 s, 800 ms are left to wait. For 1280 bytes 10 s are
    // due and 9800 ms are left, which is printed in full but slept for just 1000. In the last case
    // 9999 units of 100 ns remain, which round down to 0 ms.
    const Case cases[] = {
        {"128 bytes at 1 kbit/s after 0.2 s", 128, 1, kSecond / 5, 800, 800},
        {"a wait over a second sleeps one second", 1280, 1, kSecond / 5, 9800, 1000},
        {"reading behind the bandwidth does not wait", 128, 1, 2 * kSecond, -1, -1},
        {"reading exactly on time does not wait", 128, 1, kSecond, -1, -1},
        {"a wait below a millisecond is none", 128, 1, kSecond - 9999, -1, -1},
    };
    model_->SetOpenHook([](const OpenCall&) { return 1; });
    uint32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also clears the recorded sleeps of the case before, because the checks below compare the
        // whole list.
        FakeTime::Reset();
        const uint32_t bytes = c.bytes;
        const int64_t elapsed = c.elapsed;
        model_->SetReadHook([bytes, elapsed](size_t n, uint32_t* count) {
            // The second read ends the import, so exactly one pass through the pacing is measured.
            if (n > 0) return 0;
            // The fake clock moves inside the read, on the worker's thread, so to the worker the
            // read seems to have taken this long.
            FakeTime::Now() += static_cast<uint64_t>(elapsed);
            *count = bytes;
            return 12;
        });
        const size_t reads = model_->ReadCalls().size();
        // Nothing may assert while the standard output is captured: the failure text would vanish.
        testing::internal::CaptureStdout();
        const int32_t started = Start(++id, 10 * kSecond, c.bandwidth);
        const bool bothRead = Eventually([&] { return model_->ReadCalls().size() == reads + 2; });
        const bool idle = WaitIdle();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(started, ENC_SUCCESSFUL);
        ASSERT_TRUE(bothRead);
        ASSERT_TRUE(idle);
        if (c.wait < 0) {
            EXPECT_EQ(out.find("Sleep = "), std::string::npos) << out;
            EXPECT_TRUE(FakeTime::RecordedSleeps().empty());
        } else {
            EXPECT_NE(out.find("Sleep = " + std::to_string(c.wait) + "\n"), std::string::npos) << out;
            // One entry even for the wait of 9800 ms: after the capped second the worker goes on
            // to the next read and does not sleep out the rest.
            EXPECT_EQ(FakeTime::RecordedSleeps(), std::vector<uint32_t>{static_cast<uint32_t>(c.slept)});
        }
        model_->SetReadHook({});
    }
}

TEST_F(ImportDevice, PacingCountsEveryChunkSinceTheStart) {
    model_->SetOpenHook([](const OpenCall&) { return 1; });
    // 128 bytes per read at 8 kbit/s: each chunk is due 0.125 s after the previous one; the reads take
    // no time, so every pass waits for the whole running total.
    model_->SetReadHook([](size_t n, uint32_t* count) {
        // Three chunks, then the end. Waits of 125, 250 and 375 ms show that the total since the
        // start counts, and that a recorded sleep does not move the fake clock; otherwise each
        // wait would be 125.
        if (n == 3) return 0;
        *count = 128;
        return 13;
    });
    ASSERT_EQ(Start(1, 10 * kSecond, 8), ENC_SUCCESSFUL);
    ASSERT_TRUE(recorder_.WaitFor(2));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(FakeTime::RecordedSleeps(), (std::vector<uint32_t>{125, 250, 375}));
}

TEST_F(ImportDevice, SetImportBandwidthTakesEffectOnTheNextRead) {
    model_->SetOpenHook([](const OpenCall&) { return 1; });
    std::atomic<bool> proceed{false};
    model_->SetReadHook([&proceed](size_t n, uint32_t* count) {
        // Holds the first read inside the model, so that the import is surely running while the
        // bandwidth is changed. The hook refers to a local of the test, which is why the test
        // waits for the worker to be idle before it returns.
        if (n == 0) {
            while (!proceed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        *count = 0;
        return n < 5 ? 12 : 0;
    });
    ASSERT_EQ(Start(9, 10 * kSecond, 500), ENC_SUCCESSFUL);
    ASSERT_TRUE(Eventually([&] { return model_->ReadCalls().size() == 1; }));
    // The worker reads the bandwidth anew for each read; the first read is held until all are set.
    EXPECT_EQ(api().SetImportBandwidth(10, 64, device_), ENC_INVALID_DATA) << "another import id";
    // The first read was given its bandwidth on entry, so a later change can first show in the
    // second read.
    EXPECT_EQ(model_->ReadCalls()[0].bandwidth, 500);
    // A bandwidth of 0 is accepted and raised to 1. As the hook reports 0 bytes per chunk, even
    // this lowest rate leads to no waiting.
    EXPECT_EQ(api().SetImportBandwidth(9, 0, device_), ENC_SUCCESSFUL);
    proceed = true;
    ASSERT_TRUE(Eventually([&] { return model_->ReadCalls().size() >= 2; }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(model_->ReadCalls()[1].bandwidth, 1) << "a bandwidth of 0 is stored as 1";
    EXPECT_EQ(api().SetImportBandwidth(9, 64, device_), ENC_INVALID_DATA) << "the import has ended";
}

TEST_F(ImportDevice, BandwidthBelowOneCountsAsOne) {
    model_->SetOpenHook([](const OpenCall&) { return 7; });
    uint32_t id = 0;
    // StartImport corrects the value itself instead of refusing it, so neither the pacing nor the
    // model meets a zero or negative bandwidth.
    for (int32_t bandwidth : {0, -5, INT32_MIN}) {
        SCOPED_TRACE(bandwidth);
        ASSERT_EQ(Start(++id, 10 * kSecond, bandwidth), ENC_SUCCESSFUL);
        // Each import opens once and the ids count up from 1, so the id is also the number of
        // opens expected so far.
        ASSERT_TRUE(Eventually([&] { return model_->OpenCalls().size() == id; }));
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(model_->OpenCalls().back().bandwidth, 1);
    }
}

// Holds every read inside the model until the test lets one go.
class HeldReads {
public:
    // Answers code (with bytes) for each read let go.
    ReadHook Hook(int32_t code, uint32_t bytes) {
        // The hook keeps a pointer to this object and runs on the worker's thread, so the object
        // must live until the last read has returned. The tests wait for the worker to be idle
        // before it goes out of scope.
        return [this, code, bytes](size_t, uint32_t* count) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_entered;
            // Held reads and WaitEntered share one condition variable, so all waiters are woken
            // and each checks its own condition.
            m_changed.notify_all();
            // Allowances are counted, so an Allow that comes before its read is not lost. The wait
            // has no time limit: a read that is not let go keeps the worker here.
            m_changed.wait(lock, [&] { return m_allowed > 0; });
            --m_allowed;
            *count = bytes;
            return code;
        };
    }
    bool WaitEntered(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // False after 10 s, so a worker that does not get as far as reading fails the test instead
        // of hanging it. The count covers all reads since this object was made, over several
        // imports too.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entered >= n; });
    }
    void Allow(size_t n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_allowed += n;
        m_changed.notify_all();
    }

private:
    // Guards both counters, which the worker and the test's thread change.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_entered = 0;
    size_t m_allowed = 0;
};

// ---- Running import: a second start, abort ----

TEST_F(ImportDevice, OneImportAtATime) {
    HeldReads held;
    model_->SetOpenHook([](const OpenCall&) { return 1; });
    model_->SetReadHook(held.Hook(0, 0));
    ASSERT_EQ(Start(1), ENC_SUCCESSFUL);
    // From here the worker is known to sit inside a read, so the second start surely meets a
    // running import.
    ASSERT_TRUE(held.WaitEntered(1));
    EXPECT_EQ(Start(2), ENC_IMPORT_IN_PROGRESS);
    // Refusing the second start must leave the first import's id in place; id 2 has nothing to
    // abort.
    EXPECT_EQ(api().AbortImport(2, device_), ENC_INVALID_DATA) << "the refused start left no worker";
    held.Allow(1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(recorder_.Statuses(), (Statuses{{1, 11, "Import started"}, {1, 0, "Import finished!"}}));
    // An ended import makes room for the next; its worker is replaced.
    held.Allow(1);
    EXPECT_EQ(Start(2), ENC_SUCCESSFUL);
    // Two statuses from each of the two imports.
    ASSERT_TRUE(recorder_.WaitFor(4));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(recorder_.Statuses().back(), (Status{2, 0, "Import finished!"}));
}

TEST_F(ImportDevice, AbortAnswersOnlyForTheRunningImport) {
    EXPECT_EQ(api().AbortImport(1, device_), ENC_INVALID_DATA) << "no worker yet";
    EXPECT_EQ(api().SetImportBandwidth(1, 10, device_), ENC_INVALID_DATA) << "no worker yet";
    HeldReads held;
    model_->SetOpenHook([](const OpenCall&) { return 1; });
    // The answer 12 always promises more, so nothing but the abort can end this import.
    model_->SetReadHook(held.Hook(12, 0));
    ASSERT_EQ(Start(1), ENC_SUCCESSFUL);
    ASSERT_TRUE(held.WaitEntered(1));
    EXPECT_EQ(api().AbortImport(2, device_), ENC_INVALID_DATA);
    // Answers while the read is still held, so an abort is a request that does not wait for the
    // worker. The worker acts on it once the read returns.
    EXPECT_EQ(api().AbortImport(1, device_), ENC_SUCCESSFUL);
    held.Allow(1);
    ASSERT_TRUE(WaitIdle());
    // The chunk that was under way is the last read.
    EXPECT_EQ(model_->ReadCalls().size(), 1u);
    EXPECT_EQ(recorder_.Statuses(), (Statuses{{1, 11, "Import started"}, {1, 4, "Abort requested"}}));
    EXPECT_EQ(api().AbortImport(1, device_), ENC_INVALID_DATA) << "the import has ended";
}

TEST_F(ImportDevice, AnAbortDuringTheLastReadFollowsTheFinalStatus) {
    struct Case {
        int32_t last;
        Status final;
    };
    const Case cases[] = {
        {0, {1, 0, "Import finished!"}},
        {14, {1, 9, "Import finished, missing end"}},
        {7, {1, 7, "Import Error = 7"}},
    };
    // An abort does not replace the outcome of a read that has already given the final answer. The
    // host hears both: the final status, then "Abort requested".
    model_->SetOpenHook([](const OpenCall&) { return 1; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        const int32_t last = c.last;
        NCDeviceHandle device = device_;
        // The host aborts while the device answers its last chunk (the hook runs on the worker).
        model_->SetReadHook([last, device](size_t, uint32_t*) {
            // This call comes from the worker's own thread, so an abort that waited for the worker
            // to end, or for a lock the worker holds during a read, would never return.
            EXPECT_EQ(ImportDevice::api().AbortImport(1, device), ENC_SUCCESSFUL);
            return last;
        });
        const size_t before = recorder_.Statuses().size();
        ASSERT_EQ(Start(1), ENC_SUCCESSFUL);
        // Three statuses: started, final and abort.
        ASSERT_TRUE(recorder_.WaitFor(before + 3));
        ASSERT_TRUE(WaitIdle());
        const Statuses all = recorder_.Statuses();
        ASSERT_EQ(all.size(), before + 3);
        EXPECT_EQ(all[before + 1], c.final);
        EXPECT_EQ(all[before + 2], (Status{1, 4, "Abort requested"}));
    }
}

// ---- Other import operations ----

TEST_F(ImportDevice, ImportCamRemoteRecordingStoresItsSecondWord) {
    // The value is -1 until the first call. Afterwards the second word, 42, is stored, and not the
    // 11 before it.
    EXPECT_EQ(model_->ImportExtraWord(), -1);
    EXPECT_EQ(api().ImportCamRemoteRecording(11, 42, device_), ENC_SUCCESSFUL);
    EXPECT_EQ(model_->ImportExtraWord(), 42);
}

TEST_F(ImportDevice, ANewRegistrationReachesARunningImport) {
    HeldReads held;
    model_->SetOpenHook([](const OpenCall&) { return 1; });
    model_->SetReadHook(held.Hook(0, 0));
    ASSERT_EQ(Start(1), ENC_SUCCESSFUL);
    ASSERT_TRUE(held.WaitEntered(1));
    // The worker looks up the registration for each status and keeps no copy from the start.
    // "Import started" therefore went to the first recorder, and the end, reported after the
    // change, goes to this one alone.
    StatusRecorder other;
    api().SetImportClbk(0, 0, 0, &StatusRecorder::Clbk, StatusRecorder::kFirstContext,
                        reinterpret_cast<uintptr_t>(&other), device_);
    held.Allow(1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(recorder_.Statuses(), (Statuses{{1, 11, "Import started"}}));
    EXPECT_EQ(other.Statuses(), (Statuses{{1, 0, "Import finished!"}}));
}

// ---- Real time: abort and Quit end a pacing sleep ----

class RealTimeImportDevice : public ImportDevice {
protected:
    // Fake time merely records a sleep, which leaves nothing for an abort to cut short. These
    // tests need the real clock.
    bool UseFakeTime() const override { return false; }
};

TEST_F(RealTimeImportDevice, AbortEndsAPacingSleepAtOnce) {
    model_->SetOpenHook([](const OpenCall&) { return 1; });
    // 1 MiB per read at 1 kbit/s: every pass would sleep the longest second.
    model_->SetReadHook([](size_t, uint32_t* count) {
        *count = 1u << 20;
        return 12;
    });
    // 1 MiB is 8192 kbit, due after 8192 s at 1 kbit/s, so the sleep is sure to reach its limit of
    // one second.
    ASSERT_EQ(Start(1, 10 * kSecond, 1), ENC_SUCCESSFUL);
    ASSERT_TRUE(Eventually([&] { return !model_->ReadCalls().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the sleep
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(api().AbortImport(1, device_), ENC_SUCCESSFUL);
    ASSERT_TRUE(WaitIdle());
    const auto took = std::chrono::steady_clock::now() - begin;
    // About 50 ms of the sleep are over when the abort comes. A sleep that ran on would take some
    // 950 ms more, well above this limit, which still leaves room for a slow machine.
    EXPECT_LT(took, std::chrono::milliseconds(700)) << "the sleep is a whole second";
    // The abort is checked after the sleep and before the next read, so no second chunk is
    // fetched.
    EXPECT_EQ(model_->ReadCalls().size(), 1u);
    EXPECT_EQ(recorder_.Statuses().back(), (Status{1, 4, "Abort requested"}));
}

TEST_F(ImportDevice, QuitStopsARunningImportBeforeTheDeviceGoes) {
    model_->SetOpenHook([](const OpenCall&) { return 1; });
    // Reads that never wait: the worker is inside the model all the time.
    model_->SetReadHook([](size_t, uint32_t* count) {
        *count = 16;
        return 12;
    });
    // With 16 bytes per read at the highest bandwidth, the time due stays below a millisecond, so
    // Quit meets a worker that is reading and not one asleep.
    ASSERT_EQ(Start(1, 10 * kSecond, INT32_MAX), ENC_SUCCESSFUL);
    ASSERT_TRUE(Eventually([&] { return model_->ReadCalls().size() > 100; }));
    api().Quit(device_);
    // The handle is dead once Quit has returned and must not be used again.
    device_ = nullptr;
    EXPECT_EQ(ImportLibrary::Hook<decltype(&ImportModel_LateReads)>("ImportModel_LateReads")(), 0u);
    // Quit waited for the worker: nothing is reported after it returned.
    const size_t heard = recorder_.Statuses().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder_.Statuses().size(), heard);
    // Quit from another thread ends the import like an abort, and the host still gets that status
    // before Quit returns.
    EXPECT_EQ(recorder_.Statuses().back(), (Status{1, 4, "Abort requested"}));
}

// ---- Host threads against a running worker (run under TSan) ----

TEST_F(ImportDevice, HostCallsRaceARunningImportSafely) {
    model_->SetOpenHook([](const OpenCall&) { return 1; });
    model_->SetReadHook([](size_t n, uint32_t* count) {
        *count = 64;
        // Every fiftieth read finishes an import, so imports end both by themselves and by an
        // abort.
        return n % 50 == 49 ? 0 : 12;
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            uint32_t i = 0;
            while (!stop.load()) {
                // The ids go round 1, 2, 3 on each thread, so calls sometimes match the running
                // import and sometimes name another. Both outcomes are fine here, which is why the
                // results are dropped.
                const uint32_t id = 1 + (i++ % 3);
                switch (t) {
                    case 0: (void)Start(id, 10 * kSecond, 1000000); break;
                    // Passes -1 to 3, so values that have to be raised to 1 are among them; the
                    // last check of the test looks for any that slipped through.
                    case 1: (void)api().SetImportBandwidth(id, static_cast<int32_t>(i % 5) - 1, device_); break;
                    default:
                        if (i % 7 == 0) (void)api().AbortImport(id, device_);
                        // Registers the same recorder again and again: the registration is
                        // rewritten while the worker reads it, yet no status goes elsewhere.
                        api().SetImportClbk(0, 0, 0, &StatusRecorder::Clbk, StatusRecorder::kFirstContext,
                                            reinterpret_cast<uintptr_t>(&recorder_), device_);
                        break;
                }
                std::this_thread::yield();
            }
        });
    }
    ASSERT_TRUE(recorder_.WaitFor(200));
    stop = true;
    // The threads must end before the wait for idle, or one of them could start another import
    // after it.
    for (auto& t : threads) t.join();
    ASSERT_TRUE(WaitIdle());
    // The statuses read as one import after another: started, one ending, perhaps an abort after it.
    enum { Idle, Running, Ended } state = Idle;
    uint32_t current = 0;
    // Statuses 11, 0, 4 go from Idle through Running and Ended back to Idle; 11, 4 skips Ended;
    // and 11, 0, 11 starts the next import from Ended. Statuses of two imports that overlapped
    // would break the order or the id.
    for (const Status& s : recorder_.Statuses()) {
        SCOPED_TRACE(::testing::PrintToString(s));
        if (s.status == 11) {
            EXPECT_NE(state, Running);
            state = Running;
            current = s.importId;
            continue;
        }
        EXPECT_NE(state, Idle);
        EXPECT_EQ(s.importId, current);
        // After Ended just an abort may follow. Any other status there also leads to Idle, where
        // the check below reports it.
        state = (s.status == 4 || state == Ended) ? Idle : Ended;
        if (state == Idle) {
            EXPECT_EQ(s.status, 4u);
        }
    }
    EXPECT_TRUE(recorder_.FirstContextAlwaysPassed());
    for (const ReadCall& call : model_->ReadCalls()) EXPECT_GE(call.bandwidth, 1);
}

// A host that quits the device from the import callback, on the worker's own thread: Quit returns, the
// worker ends at its next check, the device is freed on that thread after the callback (the sanitizer
// builds see any later access, and any leak), and the host hears nothing more.
struct QuittingHost {
    // Atomic because the test's thread sets it and the callback reads it on the worker's thread.
    std::atomic<NCDeviceHandle> device{nullptr};
    std::atomic<int> statuses{0};
    std::atomic<bool> quitReturned{false};
    static uint32_t NC_STDCALL Clbk(uintptr_t second, uint32_t, uint32_t status, const char*, uintptr_t) {
        auto* self = reinterpret_cast<QuittingHost*>(second);
        ++self->statuses;
        if (status == 11) {  // "Import started"
            // Quit cannot wait for the worker here, as it runs on that very thread and would wait
            // for itself.
            ImportDevice::api().Quit(self->device.load());
            self->quitReturned = true;
        }
        return 0;
    }
};

TEST_F(ImportDevice, QuitFromTheImportCallbackEndsTheWorker) {
    QuittingHost host;
    host.device = device_;
    // Counted in the test's own memory, so it can still be read when the device is gone.
    std::atomic<int> reads{0};
    model_->SetOpenHook([](const OpenCall&) { return 1; });
    model_->SetReadHook([&reads](size_t, uint32_t* bytes) {
        ++reads;
        *bytes = 10;
        return 12;  // a chunk, and more to come: only an abort ends the reading
    });
    // The host object travels as the last context, which the callback receives as its first
    // argument.
    api().SetImportClbk(1, 2, 3, &QuittingHost::Clbk, 0, reinterpret_cast<uintptr_t>(&host), device_);
    ASSERT_EQ(Start(4, 10 * kSecond, 1000000), ENC_SUCCESSFUL);
    // A Quit that waited for its own thread would not return; the limit turns that into a failure.
    ASSERT_TRUE(Eventually([&] { return host.quitReturned.load(); }, std::chrono::seconds(5)));
    device_ = nullptr;  // freed by the worker
    // The worker reads at most once more before it sees the abort.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Two counts 100 ms apart: with a hook that always promises more, a worker still alive would
    // have raised the number.
    const int readsAfter = reads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reads.load(), readsAfter) << "the worker went on reading for a freed device";
    // The single status is "Import started". Unlike after a Quit from another thread, no "Abort
    // requested" follows.
    EXPECT_EQ(host.statuses.load(), 1) << "the host heard of the device after its Quit";
}

}  // namespace
}  // namespace importtest
